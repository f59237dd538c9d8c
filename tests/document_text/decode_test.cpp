// Byte decoding: marks, declared labels, the windows-1250 fallback.
#include <gtest/gtest.h>

#include "knowledge/decode.hpp"

namespace corvane::knowledge {
namespace {

// The bytes of a literal that may hold NUL bytes, without its final NUL.
template <std::size_t N>
std::string_view b(const char (&s)[N]) {
  return std::string_view(s, N - 1);
}

TEST(DecodeTextBytes, Utf8MarkIsDroppedAndValidUtf8KeptAsItIs) {
  EXPECT_EQ(decode_text_bytes("\xEF\xBB\xBF" "Bună"), "Bună");
  EXPECT_EQ(decode_text_bytes("Bună ziua"), "Bună ziua");
  EXPECT_EQ(decode_text_bytes(""), "");
  EXPECT_EQ(decode_text_bytes("\xEF\xBB\xBF"), "");
}

TEST(DecodeTextBytes, InvalidUtf8WithoutMarkReadsAsWindows1250) {
  EXPECT_EQ(decode_text_bytes("\xBA"), "ş");  // cedilla: the final filtering swaps it
  EXPECT_EQ(decode_text_bytes("Bun\xE3 ziua, \xBAi \xFE"), "Bună ziua, şi ţ");
  // A declared UTF-8 over bytes that are not UTF-8 reads the same way.
  EXPECT_EQ(decode_text_bytes("\xBA", "utf-8"), "ş");
  EXPECT_EQ(decode_text_bytes("\xBA", " UTF8 "), "ş");
  // A label that names nothing is no declaration.
  EXPECT_EQ(decode_text_bytes("\xBA", "no-such-charset"), "ş");
}

TEST(DecodeTextBytes, DeclaredLabelDecodesUnlessAMarkOverrides) {
  // ISO-8859-2: BA is ş, FE is ţ; latin2 names the same encoding.
  EXPECT_EQ(decode_text_bytes("\xBA\xFE", "iso-8859-2"), "şţ");
  EXPECT_EQ(decode_text_bytes("\xBA\xFE", "Latin2"), "şţ");
  // Even valid UTF-8 is read with the declared encoding.
  EXPECT_EQ(decode_text_bytes("\xC3\xA9", "iso-8859-2"), "ĂŠ");
  // A mark wins over the label and is dropped.
  EXPECT_EQ(decode_text_bytes("\xEF\xBB\xBF\xC8\x99", "iso-8859-2"), "ș");
  EXPECT_EQ(decode_text_bytes(b("\xFF\xFE" "a\0\x19\x02"), "iso-8859-2"), "aș");
  EXPECT_EQ(decode_text_bytes(b("\xFE\xFF\0a\x02\x19"), "windows-1252"), "aș");
}

TEST(DecodeTextBytes, Utf16ByMarkWhenNotUtf8) {
  EXPECT_EQ(decode_text_bytes(b("\xFF\xFE" "a\0\x19\x02")), "aș");
  EXPECT_EQ(decode_text_bytes(b("\xFE\xFF\0a\x02\x19")), "aș");
  // Labels utf-16 and utf-16be choose the byte order.
  EXPECT_EQ(decode_text_bytes(b("a\0"), "utf-16"), "a");
  EXPECT_EQ(decode_text_bytes(b("\0a"), "utf-16be"), "a");
  // A cut-off unit becomes U+FFFD.
  EXPECT_EQ(decode_text_bytes(b("a\0b"), "utf-16le"), "a\xEF\xBF\xBD");
}

TEST(DecodeTextBytes, UndecodableBytesBecomeReplacementCharacters) {
  // Shift_JIS lead byte without a trail byte.
  EXPECT_EQ(decode_text_bytes("a\x81", "shift_jis"), "a\xEF\xBF\xBD");
  // The replacement encoding gives one U+FFFD for any content.
  EXPECT_EQ(decode_text_bytes("abc", "iso-2022-kr"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_text_bytes("", "replacement"), "");
}

TEST(DecodeTextBytes, EncodingsByHand) {
  EXPECT_EQ(decode_text_bytes("a\x80\xFF", "x-user-defined"), "a\xEF\x9E\x80\xEF\x9F\xBF");
  // ISO-8859-16 (Romanian): BA is ș and DE is Ț with the comma below.
  EXPECT_EQ(decode_text_bytes("\xBA\xDE\xA4", "iso-8859-16"), "șȚ€");
}

TEST(EncodingForLabel, TableLookups) {
  struct Case {
    const char* label;
    std::optional<std::string_view> want;
  } cases[] = {
      {"utf-8", "UTF-8"},           {"UNICODE-1-1-UTF-8", "UTF-8"}, {"latin1", "windows-1252"},
      {"ascii", "windows-1252"},    {"cp1250", "windows-1250"},     {"x-cp1250", "windows-1250"},
      {"l2", "ISO-8859-2"},         {"iso_8859-2:1987", "ISO-8859-2"}, {"gb2312", "GBK"},
      {"logical", "ISO-8859-8-I"},  {"ucs-2", "UTF-16LE"},          {"unicodefffe", "UTF-16BE"},
      {"\tkoi8-u\n", "KOI8-U"},     {"x-mac-ukrainian", "x-mac-cyrillic"}, {"hz-gb-2312", "replacement"},
      {"utf-7", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.want) << c.label;
}

TEST(DecodeWithEncoding, EveryTableEncodingDecodesAscii) {
  for (const char* e : {"IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
                        "ISO-8859-7", "ISO-8859-8", "ISO-8859-8-I", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14",
                        "ISO-8859-15", "ISO-8859-16", "KOI8-R", "KOI8-U", "macintosh", "windows-874",
                        "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
                        "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
                        "gb18030", "Big5", "EUC-JP", "ISO-2022-JP", "Shift_JIS", "EUC-KR", "x-user-defined"}) {
    EXPECT_EQ(decode_with_encoding("Ana are 5 mere.", e), "Ana are 5 mere.") << e;
  }
  EXPECT_EQ(decode_with_encoding("\xC4\xE3", "windows-1251"), "Дг");
}

}  // namespace
}  // namespace corvane::knowledge
