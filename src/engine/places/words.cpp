/*
 * Cuts text into words and reduces words to forms that can be compared. text_pieces composes the
 * letters, then splits; place_words lowers each piece as well. phonetic_code rewrites a word by
 * sound, and name_key joins the codes of several words into one key, while fold and plain_fold
 * compare spelling instead. Two forms can be compared only if the same function made both, so a
 * changed sound rule affects every stored key.
 */
#include "engine/places/words.hpp"

#include <algorithm>
#include <array>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "db/functions.hpp"
#include "util/text.hpp"

namespace corvane::engine::places {
namespace {

// Expects a valid code point and does not check it. Example: 0x0219 (ș) becomes the bytes C8 99.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Full case mapping of one code point (lower or upper), as code points.
template <typename F>
void map_case(char32_t cp, bool upper, F&& emit) {
  if (cp < 0x80) {
    if (upper && cp >= 'a' && cp <= 'z') cp -= 32;
    if (!upper && cp >= 'A' && cp <= 'Z') cp += 32;
    emit(cp);
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
  // One character may map to several, for example ß to two capital S, so `emit` can be called more
  // than once.
  UChar dst[8];
  UErrorCode st = U_ZERO_ERROR;
  int32_t n = upper ? u_strToUpper(dst, 8, src, src_len, "", &st) : u_strToLower(dst, 8, src, src_len, "", &st);
  // If the full mapping fails, the simple mapping of one character to one is used, so `emit` still
  // gets a letter.
  if (U_FAILURE(st)) {
    emit(static_cast<char32_t>(upper ? u_toupper(static_cast<UChar32>(cp)) : u_tolower(static_cast<UChar32>(cp))));
    return;
  }
  for (int32_t k = 0; k < n;) {
    UChar32 c;
    U16_NEXT(dst, k, n, c);
    emit(static_cast<char32_t>(c));
  }
}

// Text may carry either form of these letters; bringing them to one form lets equal words compare
// equal.
char32_t comma_below(char32_t c) {
  if (c == 0x015F) return 0x0219;  // ş → ș
  if (c == 0x0163) return 0x021B;  // ţ → ț
  return c;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto ch = static_cast<UChar32>(c);
  // Combining marks count as part of the word, because some letter and mark pairs have no composed
  // form and would otherwise split it.
  return u_isalpha(ch) || u_isdigit(ch) || (U_GET_GC_MASK(ch) & U_GC_M_MASK) != 0;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text in NFC (spoken text may carry decomposed letters).
std::string nfc(std::string_view text) {
  // ASCII text is already in NFC. Every failure further down also returns the input unchanged, so
  // callers need no error path.
  if (is_ascii(text)) return std::string(text);
  UErrorCode st = U_ZERO_ERROR;
  static const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(st);
  if (norm == nullptr) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  st = U_ZERO_ERROR;
  if (norm->isNormalized(u, st) && U_SUCCESS(st)) return std::string(text);
  st = U_ZERO_ERROR;
  icu::UnicodeString n = norm->normalize(u, st);
  if (U_FAILURE(st)) return std::string(text);
  std::string out;
  n.toUTF8String(out);
  return out;
}

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

// First ASCII letter or digit of a character's canonical decomposition, or 0.
char decomposed_base(char32_t c) {
  UErrorCode st = U_ZERO_ERROR;
  static const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
  icu::UnicodeString d;
  // A character without a decomposition gives 0, and phonetic_code then drops it; é gives e.
  if (nfd == nullptr || !nfd->getDecomposition(static_cast<UChar32>(c), d)) return 0;
  for (int32_t i = 0; i < d.length(); ++i) {
    UChar u = d.charAt(i);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return static_cast<char>(u);
  }
  return 0;
}

// std::unique removes neighbouring repeats only: "alla" becomes "ala", but "ala" stays.
void collapse_runs(std::string& s) {
  s.erase(std::unique(s.begin(), s.end()), s.end());
}

}  // namespace

std::vector<TextPiece> text_pieces(std::string_view input) {
  const std::string text = nfc(input);
  std::vector<TextPiece> out;
  TextPiece cur;
  bool in_word = false;
  bool punct = false;
  for (std::size_t i = 0; i < text.size();) {
    util::Utf8Char ch = util::utf8_next(text, i);
    std::string_view bytes(text.data() + i, ch.size);
    i += ch.size;
    if (ch.valid && is_word_char(ch.code)) {
      if (!in_word) {
        cur = TextPiece{};
        // The punctuation flag waits through spaces until a word starts: in "Cluj, Dej" the second
        // piece has it set.
        cur.after_punct = punct;
        cur.capitalised = u_isupper(static_cast<UChar32>(ch.code));
        punct = false;
        in_word = true;
      }
      cur.text.append(bytes);
      continue;
    }
    if (in_word) {
      out.push_back(std::move(cur));
      in_word = false;
    }
    // Only these marks set the flag. A hyphen cuts as a space does, so "Cluj-Napoca" gives two
    // pieces and the second is not after punctuation.
    switch (ch.code) {
      case ',': case '.': case ';': case ':': case '!': case '?':
        punct = true;
        break;
      default:
        break;
    }
  }
  if (in_word) out.push_back(std::move(cur));
  return out;
}

std::string place_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    util::Utf8Char ch = util::utf8_next(text, i);
    if (!ch.valid) {
      // Bytes that are not valid UTF-8 are copied through unchanged.
      out.append(text.substr(i, ch.size));
    } else {
      // comma_below knows only the small letters, so it has to run after the lowering: Ş becomes
      // ş, then ș.
      map_case(ch.code, false, [&](char32_t c) { append_utf8(comma_below(c), out); });
    }
    i += ch.size;
  }
  return out;
}

std::vector<std::string> place_words(std::string_view text) {
  std::vector<std::string> out;
  for (TextPiece& p : text_pieces(text)) out.push_back(place_lower(p.text));
  return out;
}

std::string fold(std::string_view text) {
  // When ro_fold gives no result, only ASCII letters are lowered and the diacritics stay.
  if (auto f = db::ro_fold(text)) return std::move(*f);
  return util::ascii_lower(text);
}

std::string plain_fold(std::string_view text) {
  std::string with_a;
  with_a.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The vowel has two spellings, as in Tîrgu and Târgu; writing both with â before folding makes
    // them equal.
    if (text.compare(i, 2, "\xC3\x8E") == 0 || text.compare(i, 2, "\xC3\xAE") == 0) {  // Î, î
      with_a.append("\xC3\xA2");                                                        // â
      i += 2;
      continue;
    }
    with_a.push_back(text[i]);
    ++i;
  }
  std::string folded = fold(with_a);
  std::string out;
  out.reserve(folded.size());
  for (char c : folded) {
    // Spaces and hyphens go too, so "Cluj-Napoca" and "Cluj Napoca" compare equal.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// Works in passes whose order matters: the ending rule needs plain letters, and the c and g rules
// look at the letters that follow. Brașov becomes "brasov", then "brasou"; Bacău becomes "bacau",
// "bacou" and at last "bakou".
std::string phonetic_code(std::string_view word) {
  // 1. Letters to the ASCII alphabet of the code.
  std::string s;
  s.reserve(word.size());
  auto put = [&](char32_t c) {
    if (c < 0x80) {
      switch (c) {
        case 'q': s.push_back('k'); return;
        case 'w': s.push_back('v'); return;
        case 'x': s.append("ks"); return;
        case 'y': s.push_back('i'); return;
        default:
          if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) s.push_back(static_cast<char>(c));
          return;
      }
    }
    switch (c) {
      // A written y has already become i, so the code letter y is free to stand for this vowel
      // alone.
      case 0x00E2: case 0x00EE: s.push_back('y'); return;  // â î
      case 0x0103: s.push_back('a'); return;                // ă
      case 0x0219: case 0x015F: s.push_back('s'); return;   // ș ş
      case 0x021B: case 0x0163: s.push_back('t'); return;   // ț ţ
      default:
        if (char b = decomposed_base(c)) s.push_back(b);
        return;
    }
  };
  for (std::size_t i = 0; i < word.size();) {
    util::Utf8Char ch = util::utf8_next(word, i);
    i += ch.size;
    if (!ch.valid) continue;
    map_case(ch.code, false, put);
  }
  // 2. Final -au and -ov sound as -ou (Bacău, Brașov).
  if (s.size() >= 2) {
    std::string_view tail(s.data() + s.size() - 2, 2);
    if (tail == "au" || tail == "ov") s.replace(s.size() - 2, 2, "ou");
  }
  // 3. The soft and hard c and g.
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    // In the output, c is the soft c and k the hard one; G is the soft g and g the hard one.
    // Giurgiu becomes "GurGu", since each i between g and a vowel is skipped.
    const char c = s[i];
    // Past the end both letters read as '\0', which is no vowel, so the i of a final "ci" is kept.
    const char next = i + 1 < n ? s[i + 1] : '\0';
    const char after = i + 2 < n ? s[i + 2] : '\0';
    if (c == 'c') {
      if (next == 'h') {
        out.push_back('k');
        i += 2;
      } else if (next == 'e' || next == 'i') {
        out.push_back('c');
        i += is_vowel(after) ? 2 : 1;  // the e or i of cea, ciu is silent
      } else {
        out.push_back('k');
        i += 1;
      }
    } else if (c == 'd' && next == 'j') {
      out.push_back('G');
      i += 2;
    } else if (c == 'g' && i + 1 < n) {
      if (next == 'e' || next == 'i') {
        out.push_back('G');
        i += is_vowel(after) ? 2 : 1;
      } else if (next == 'h') {
        out.push_back('g');
        i += 2;
      } else {
        out.push_back('g');
        i += 1;
      }
    } else {
      out.push_back(c);
      i += 1;
    }
  }
  // 4. Runs of one letter count once.
  collapse_runs(out);
  return out;
}

std::string name_key(const std::vector<std::string>& words) {
  std::string key;
  // The sound rules see one word at a time, so the -ov and -au endings are found in every word,
  // not just the last.
  for (const auto& w : words) key += phonetic_code(w);
  // Joining can create new runs: "baia" and "alba" give "baialba". No separator is kept, so a name
  // split differently by the transcript can still match.
  collapse_runs(key);
  return key;
}

bool is_generic_place_word(std::string_view folded) {
  static constexpr std::array<std::string_view, 44> kWords = {
      "de",     "din",   "lui",    "la",     "pe",      "sub",    "cu",    "cel",   "si",
      "mare",   "mic",   "mica",   "mici",   "mari",    "nou",    "noua",  "noi",   "vechi",
      "veche",  "sus",   "jos",    "valea",  "vale",    "satu",   "sat",   "gura",  "dealu",
      "deal",   "lunca", "poiana", "podu",   "izvoru",  "targu",  "baia",  "baile", "campia",
      "sfantu", "nord",  "sud",    "ocna",   "ramnicu", "turnu",  "campulung", "piatra"};
  // Compared exactly, so the argument must already be folded.
  return std::find(kWords.begin(), kWords.end(), folded) != kWords.end();
}

std::size_t whitespace_word_count(std::string_view s) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    util::Utf8Char ch = util::utf8_next(s, i);
    i += ch.size;
    // Only white space separates here: "Cluj,Dej" counts as one word, although text_pieces makes
    // two of it.
    const bool space = util::is_white_space(ch.code);
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

std::string capitalise_first(std::string_view word) {
  if (word.empty()) return {};
  util::Utf8Char ch = util::utf8_next(word, 0);
  std::string out;
  if (ch.valid) {
    // Works on the whole first character, not its first byte, so "ștefan" becomes "Ștefan"; the
    // rest of the word is left as it is.
    map_case(ch.code, true, [&](char32_t c) { append_utf8(c, out); });
  } else {
    out.append(word.substr(0, ch.size));
  }
  out.append(word.substr(ch.size));
  return out;
}

}  // namespace corvane::engine::places
