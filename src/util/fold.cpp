#include "util/fold.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "util/text.hpp"

namespace corvane::util {

namespace {

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t len = 0;
  UBool err = false;
  U8_APPEND(buf, len, 4, c, err);
  if (!err) out.append(buf, static_cast<std::size_t>(len));
}

// The fold of one code point through ICU: its canonical decomposition with the
// marks dropped, each remaining character lowercased on its own. Folding a
// text is the concatenation of the folds of its code points: the canonical
// reordering of NFD only moves marks, and those are dropped anyway.
void fold_code_point_icu(UChar32 cp, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed;
  if (nfd == nullptr || !nfd->getDecomposition(cp, decomposed)) decomposed = icu::UnicodeString(cp);
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
    // Full lowercase mapping of the character alone (no context).
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar dst[8];
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = u_strToLower(dst, 8, src, src_len, "", &st);
    if (U_FAILURE(st)) {
      append_utf8(out, u_tolower(c));
      continue;
    }
    for (int32_t k = 0; k < n;) {
      UChar32 lc;
      U16_NEXT(dst, k, n, lc);
      append_utf8(out, lc);
    }
  }
}

// Folds of every two-byte code point (U+0080..U+07FF: Latin, IPA, spacing
// modifiers, combining marks, Greek, Cyrillic, ...), computed once. Each
// fold is at most a few bytes; longer ones go through ICU at run time.
constexpr UChar32 kFoldTableSize = 0x800;
struct FoldEntry {
  std::uint8_t len = 0;  // 0xFF: too long for the table
  char bytes[7] = {};
};

const std::array<FoldEntry, kFoldTableSize>& fold_table() {
  static const std::array<FoldEntry, kFoldTableSize> table = [] {
    std::array<FoldEntry, kFoldTableSize> t;
    std::string folded;
    for (UChar32 cp = 0x80; cp < kFoldTableSize; ++cp) {
      folded.clear();
      fold_code_point_icu(cp, folded);
      FoldEntry& e = t[static_cast<std::size_t>(cp)];
      if (folded.size() > sizeof e.bytes) {
        e.len = 0xFF;
        continue;
      }
      e.len = static_cast<std::uint8_t>(folded.size());
      std::memcpy(e.bytes, folded.data(), folded.size());
    }
    return t;
  }();
  return table;
}

// Decodes one code point of strict UTF-8 at `i`; -1 when the bytes are not.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

}  // namespace

bool fold_into(std::string_view text, std::string& out) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  const auto& table = fold_table();
  const auto* src = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  // Writes go straight into the buffer. A fold from the table is at most 7
  // bytes for an input of 2: room for 4 bytes per input byte is always
  // enough; the ICU path (3- and 4-byte input) makes room for itself.
  const std::size_t start = out.size();
  std::size_t at = start;
  out.resize(at + 4 * n + 8);
  char* d = out.data() + at;
  std::size_t i = 0;
  // Through ICU, making room for its result and for the rest of the input.
  auto fold_slow = [&](UChar32 cp) {
    std::string slow;
    fold_code_point_icu(cp, slow);
    at = static_cast<std::size_t>(d - out.data());
    out.resize(at + slow.size() + 4 * (n - i) + 8);
    d = out.data() + at;
    std::memcpy(d, slow.data(), slow.size());
    d += slow.size();
  };
  while (i < n) {
    const std::uint8_t b = src[i];
    if (b < 0x80) {
      *d++ = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (src[i + 1] & 0xC0) == 0x80) {
      const UChar32 cp = ((b & 0x1F) << 6) | (src[i + 1] & 0x3F);
      const FoldEntry& e = table[static_cast<std::size_t>(cp)];
      i += 2;
      if (e.len != 0xFF) {
        std::memcpy(d, e.bytes, sizeof e.bytes);
        d += e.len;
        continue;
      }
      fold_slow(cp);
      continue;
    }
    UChar32 cp = next_code_point(text, i);
    if (cp < 0) {
      out.resize(start);
      return false;
    }
    fold_slow(cp);
  }
  out.resize(static_cast<std::size_t>(d - out.data()));
  return true;
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (fold_into(text, out)) return out;
  // Bad bytes read as U+FFFD, which folds to itself.
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_next(text, i);
    if (c.valid) clean.append(text.substr(i, c.size)); else clean.append("\xEF\xBF\xBD");
    i += c.size;
  }
  out.clear();
  fold_into(clean, out);
  return out;
}

std::string nfd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  icu::UnicodeString out = n->normalize(src, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string s;
  out.toUTF8String(s);
  return s;
}

}  // namespace corvane::util
