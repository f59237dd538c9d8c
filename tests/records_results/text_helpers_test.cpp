#include <gtest/gtest.h>

#include "json/value.hpp"
#include "models/results/text_helpers.hpp"

namespace corvane {
namespace {

TEST(TextHelpers, CountedCuts) {
  const struct {
    std::string text;
    std::size_t n;
    std::string truncated, skipped;
  } cases[] = {
      {"ăștî", 2, "ăș", "tî"},
      {"ăștî", 0, "", "ăștî"},
      {"ăștî", 10, "ăștî", ""},
      {"e\xCC\x81", 1, "e", "\xCC\x81"},  // combining accent is a character of its own
      {"abcdef", 4, "abcd", "ef"},
      {"abcdef", 6, "abcdef", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(truncate_chars(c.text, c.n), c.truncated);
    EXPECT_EQ(skip_chars(c.text, c.n), c.skipped);
  }
}

TEST(TextHelpers, Filters) {
  using Fn = std::string (*)(std::string_view);
  const struct {
    Fn fn;
    std::string in, out;
  } cases[] = {
      {digits_only, "+4 (7) 2-1", "4721"},
      {digits_only, "1\xD9\xA3\xEF\xBC\x92" "2", "12"},  // Arabic-Indic and full-width digits dropped
      {strip_phone_separators, "+4 (7) 2-1", "+4721"},
      {strip_phone_separators, "1\t2/3\xC2\xA0" "4.5", "1\t2/345"},
      {strip_invisible_chars, "ab\xE2\x80\x8B" "cd\xC2\xA0\xEF\xBB\xBF", "abcd"},
      {strip_invisible_chars, "ab cd\xE2\x81\xA0", "ab cd"},
      {strip_whitespace, "- - -", "---"},
      {strip_whitespace, "a\xE3\x80\x80" "b", "ab"},
      {strip_whitespace, "a\xE2\x80\x8B" "b\xC2\x85\n", "a\xE2\x80\x8B" "b"},  // zero-width space stays
      {version_file_chars, "1.2.3-beta+7 (x64)", "1.2.3-beta+7x64"},
      {version_file_chars, "a/b\\c:ș", "abc"},
      {charset_token, "utf-8; q=1", "utf-8"},
      {charset_token, "ISO_8859-2\"", "ISO_8859-2"},
      {charset_token, " utf-8", ""},
      {host_token, "ab-1.cd/ef", "ab-1.cd"},
      {host_token, "a_b.c", "a"},
      {sentence_match_key, "Bună ziua, Ion!", "bunăziuaion"},
      {sentence_match_key, "123 ȘI 4", "123și4"},
      {sentence_match_key, "...", ""},
      {sentence_match_key, "ΣΑΣ", "σασ"},                 // no final-sigma context rule
      {sentence_match_key, "\xC4\xB0x", "i\xCC\x87x"},     // İ has a two-character lower case
      {sentence_match_key, "x\xCC\x81\xC2\xB2", "x\xC2\xB2"},  // combining mark dropped, superscript two kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.fn(c.in), c.out);
  }
}

TEST(TextHelpers, DialChars) {
  EXPECT_EQ(dial_chars_only("+4 72-1", 32), "+4721");
  EXPECT_EQ(dial_chars_only("12+34", 32), "12+34");
  EXPECT_EQ(dial_chars_only("123456", 4), "1234");
  EXPECT_EQ(dial_chars_only("123", 0), "");
}

TEST(TextHelpers, Joins) {
  const std::vector<json::Value> parts = {json::Value{{"text", "Bu"}}, json::Value{{"text", 5}}, json::Value("x"),
                                          json::Value{{"type", "t"}, {"text", "nă"}}, json::Value{{"text", nullptr}}};
  EXPECT_EQ(json_text_parts(parts), "Bună");
  EXPECT_EQ(json_text_parts({}), "");
  EXPECT_EQ(concat_text_pieces({"a", "", "bc"}), "abc");
  EXPECT_EQ(reversed_chars({U'a', U'ș', U'\U0001F600'}), "\xF0\x9F\x98\x80șa");
  EXPECT_EQ(format_byte_run({0x00, 0xAB, 0x10}), "00ab10");
  EXPECT_EQ(format_byte_run({}), "");
  EXPECT_EQ(format_byte_run(std::vector<std::uint8_t>(32, 0xFF)).size(), 64u);
}

}  // namespace
}  // namespace corvane
