/*
 * Turns file bytes of a known, declared or guessed encoding into UTF-8. A label is looked up in a
 * sorted table to get an encoding name, and that name picks the decoder: the UTF-8 repair, one of
 * two small built-in mappings, or an ICU converter found by name. Marks are examined only on the
 * way in, by the function that takes an optional label; the decoder by name treats its input as
 * plain content. Failures inside ICU fall back to the UTF-8 repair, so callers get text and no
 * error.
 */
#include "knowledge/decode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

struct LabelEntry {
  std::string_view label;
  std::string_view encoding;
};

// Must stay sorted by label in byte order, with labels in lower case: the lookup is a binary
// search for a lower-cased key, and an entry out of place would not be found reliably.
constexpr LabelEntry kLabels[] = {
#include "knowledge/encoding_labels.inc"
};

// The ICU converter behind each WHATWG encoding that ICU carries. The
// WHATWG decoders of the legacy multi-byte encodings are supersets, so the
// matching superset converter is named (GBK decodes as gb18030).
struct IcuName {
  std::string_view encoding;
  const char* converter;
};
// The names on the left are compared exactly, case included, with those the label table yields. A
// name that is missing here is read as UTF-8. ISO-8859-8-I shares a converter with ISO-8859-8
// because the two differ in text direction, not in the byte mapping.
constexpr IcuName kIcuNames[] = {
    {"IBM866", "ibm-866"},         {"ISO-8859-2", "ISO-8859-2"},   {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},  {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},  {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"KOI8-R", "KOI8-R"},           {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},    {"windows-874", "windows-874"}, {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"}, {"windows-1252", "windows-1252"}, {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"}, {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"}, {"windows-1258", "windows-1258"}, {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "gb18030"},            {"gb18030", "gb18030"},         {"Big5", "ibm-1375"},
    {"EUC-JP", "EUC-JP"},          {"ISO-2022-JP", "ISO-2022-JP"}, {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},     {"UTF-16LE", "UTF-16LE"},       {"UTF-16BE", "UTF-16BE"},
};

// ISO-8859-16 (the Romanian standard) is not in ICU's data: bytes A0..FF.
constexpr std::array<char16_t, 96> kIso885916High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Appends one code point as one to four bytes: U+0218 gives C8 98, from 0xC0 | 8 and 0x80 | 0x18.
// Surrogates are not checked for; the two callers pass values from fixed ranges that hold none.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// Bytes below A0 equal their code points; the rest index the table from A0, so byte AA reads entry
// 10, U+0218. The reserve is an estimate: a few entries, such as U+20AC, need three bytes and the
// string may grow.
std::string decode_iso_8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) append_utf8(out, b < 0xA0 ? char32_t(b) : char32_t(kIso885916High[b - 0xA0]));
  return out;
}

// x-user-defined: ASCII as it is, the upper half onto U+F780..U+F7FF.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
  return out;
}

// Every byte sequence that forms no character becomes one U+FFFD (ICU's own
// substitution writes U+001A for some single-byte tables).
void to_unicode_replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                        UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this for events that are not conversion errors; their reasons are numbered
  // after UCNV_IRREGULAR.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kReplacement[] = {0xFFFD};
  *err = U_ZERO_ERROR;
  // ICU enters the callback with the error already set, and this writer does nothing while it
  // holds a failure. Clearing it first also tells ICU to carry on after the bad sequence.
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, err);
}

// Lets the unique_ptr close the converter on each of the early returns below.
struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Goes through UTF-16, the form ICU converts to, and then to UTF-8. A converter that can't be
// opened or set up, or a conversion that fails as a whole, gives the UTF-8 reading of the original
// bytes instead of a partial text.
std::string decode_icu(std::string_view bytes, const char* converter) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> cnv(ucnv_open(converter, &err));
  if (U_FAILURE(err) || !cnv) return util::utf8_lossy(bytes);
  ucnv_setToUCallBack(cnv.get(), to_unicode_replace, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return util::utf8_lossy(bytes);
  // Every byte gives at most two UTF-16 units (four-byte sequences give a
  // pair); a single-byte table gives at most one.
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  UChar* target = reinterpret_cast<UChar*>(wide.data());
  UChar* const target_limit = target + wide.size();
  const char* source = bytes.data();
  // The flush argument is true because this is all the input: a sequence cut off at the end is
  // then reported to the callback and becomes U+FFFD instead of waiting for more bytes.
  ucnv_toUnicode(cnv.get(), &target, target_limit, &source, bytes.data() + bytes.size(), nullptr, true, &err);
  if (U_FAILURE(err)) return util::utf8_lossy(bytes);
  const int32_t wide_len = int32_t(target - reinterpret_cast<UChar*>(wide.data()));
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units,
  // so this always suffices. A result that fills it exactly leaves no room for a terminator, which
  // ICU reports as a warning, not a failure.
  std::string out(std::size_t(wide_len) * 3, '\0');
  int32_t out_len = 0;
  int32_t subs = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), int32_t(out.size()), &out_len, reinterpret_cast<const UChar*>(wide.data()),
                     wide_len, 0xFFFD, &subs, &err);
  if (U_FAILURE(err)) return util::utf8_lossy(bytes);
  out.resize(std::size_t(out_len));
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A leading mark chooses the encoding and is dropped.
std::optional<std::string_view> sniff_bom(std::string_view& bytes) {
  // The view is the caller's own, so removing the prefix here keeps the mark out of the decoded
  // text.
  if (starts_with(bytes, "\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    return "UTF-8";
  }
  if (starts_with(bytes, "\xFF\xFE")) {
    bytes.remove_prefix(2);
    return "UTF-16LE";
  }
  if (starts_with(bytes, "\xFE\xFF")) {
    bytes.remove_prefix(2);
    return "UTF-16BE";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const std::string key = util::ascii_lower(util::trim(label));
  // The search gives the first label not less than the key, which may be a different one, hence
  // the equality test after it.
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                             [](const LabelEntry& e, const std::string& k) { return e.label < k; });
  if (it == std::end(kLabels) || it->label != key) return std::nullopt;
  return it->encoding;
}

std::string decode_with_encoding(std::string_view bytes, std::string_view encoding) {
  if (encoding == "UTF-8") return util::utf8_lossy(bytes);
  if (encoding == "ISO-8859-16") return decode_iso_8859_16(bytes);
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  // The replacement encoding stands for encodings that can be used to hide
  // markup: anything at all becomes one replacement character.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  for (const auto& n : kIcuNames) {
    if (n.encoding == encoding) return decode_icu(bytes, n.converter);
  }
  return util::utf8_lossy(bytes);
}

// A label that is unknown or names UTF-8 counts as no label, so the text is judged by its bytes.
// Unlabelled "m", E3, "r" is not valid UTF-8 and has no mark, so it is read as windows-1250 and
// gives "măr".
std::string decode_text_bytes(std::string_view bytes, std::optional<std::string_view> label) {
  const bool utf8_mark = starts_with(bytes, "\xEF\xBB\xBF");
  if (utf8_mark) bytes.remove_prefix(3);
  std::optional<std::string_view> declared;
  if (label) declared = encoding_for_label(*label);
  if (declared && *declared != "UTF-8") {
    // The UTF-8 mark dropped above still overrides the label.
    auto marked = utf8_mark ? std::optional<std::string_view>("UTF-8") : sniff_bom(bytes);
    return decode_with_encoding(bytes, marked ? *marked : *declared);
  }
  if (util::utf8_valid(bytes)) return std::string(bytes);
  // A UTF-16 mark is still in place here: FF and FE never occur in valid UTF-8, so such a text
  // can't have been returned by the test above.
  auto marked = sniff_bom(bytes);
  return decode_with_encoding(bytes, marked ? *marked : std::string_view("windows-1250"));
}

}  // namespace corvane::knowledge
