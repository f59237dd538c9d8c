// The strict text reader on its own: which texts it takes as general values,
// the exact error texts and places of those it refuses, and agreement with an
// independent JSON grammar check over many mutated inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/text_reader.hpp"
#include "json/value.hpp"

namespace corvane::json {
namespace {

// Folds both outcomes into one string, the value written back or the error message, so one table
// can hold accepted and refused texts and a case that changes sides fails as a plain mismatch.
std::string read_back(std::string_view in) {
  auto r = parse(in);
  return r ? dump(r.value()) : r.error().message;
}

TEST(TextReader, AcceptedAndRejectedTexts) {
  struct Case {
    std::string input;
    std::string expect;  // the value written back, or the error
  };
  // Several numbers sit on an edge: 18446744073709551615 is the largest unsigned 64-bit integer
  // and -9223372036854775808 the smallest signed one, and one step past either is read as a
  // double. 1e-400 underflows to 0.0 and is accepted, while 1e400 overflows and is refused. Keys
  // come back sorted, and a repeated key keeps its last value.
  const Case cases[] = {
      {" {\"b\":1, \"a\" : [1.0, 1e16, -0, 0.5e1]}\n", R"({"a":[1.0,1e16,-0.0,5.0],"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1e-400", "0.0"},
      {R"("\ud83d\ude00\/\u00e9\n")", "\"\xF0\x9F\x98\x80/\xC3\xA9\\n\""},
      {"\"\x7f\"", "\"\x7f\""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}}", "trailing characters at line 1 column 3"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(c.input), c.expect) << c.input;
}

TEST(TextReader, NestingUpToTheLimitReads) {
  std::string deep = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(deep).ok());
  std::string deeper = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  // Column 129 is the first bracket past a limit of 128. The input follows kMaxDepth but the text
  // is fixed, so a new limit means a new number here and in the 200-bracket case above.
  EXPECT_EQ(parse(deeper).error().message, "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects).ok());
}

TEST(TextReader, WriterReplacesInvalidUtf8) {
  // The literal is split because a hex escape takes every hex digit that follows, and the b would
  // become part of \xff. The stray byte turns into U+FFFD, which is EF BF BD in UTF-8, and its
  // neighbours stay.
  Value v = std::string("a\xff" "b");
  EXPECT_EQ(dump(v), "\"a\xEF\xBF\xBD" "b\"");
  Value o = Value::object();
  // JSON has no form for infinity, so it is written as null; the control character in the key is
  // escaped like one in a value.
  o["\x01k"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(dump(o), R"({"\u0001k":null})");
}

// Mutations of valid and nearly valid texts; the reader's accept/reject must
// match nlohmann's grammar check on every one of them.
TEST(TextReader, AgreesWithAnIndependentGrammarCheck) {
  const std::vector<std::string> seeds = {
      R"({"kind":"cloud","provider":"p","model":"m","voice":null})",
      R"([1,-2,3.5,-0.0e+3,1E-2,true,false,null,"x\"y\\z\u00e9"])",
      R"({"a":{"b":[{},[],{"c":"\ud83d\ude00"}]},"d":18446744073709551615})",
      R"("tab\tnew\nslash\/")",
      "  [ 0 , 10 , 1.25 ]  ",
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
      "123456789012345678901234567890",
      "{\"\":\"\"}",
  };
  const std::string alphabet = "{}[],:\"\\/ \t\n\r0123456789-+.eEtrufalsn\x01\x7f\xC3\xA9\xFFu";
  // The seed is fixed and mt19937 gives the same sequence everywhere, so a failing input comes up
  // again on the next run.
  std::mt19937 rng(20261217);
  int compared = 0;
  int accepted = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // pos may equal the length, which lets an insert append; erase and overwrite have no byte
      // there and leave the text as it is.
      std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      char ch = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0: s.insert(pos, 1, ch); break;
        case 1:
          if (pos < s.size()) s.erase(pos, 1);
          break;
        case 2:
          if (pos < s.size()) s[pos] = ch;
          break;
        default:
          if (!s.empty()) {
            std::size_t a = rng() % s.size();
            // Copies a slice of one to eight bytes that stays inside the text: with 10 bytes and a
            // = 7, the minimum is 3 and len is 1 to 3. Since a is below the size, the modulus is
            // never zero.
            std::size_t len = 1 + rng() % std::min<std::size_t>(8, s.size() - a);
            s.insert(pos, s.substr(a, len));
          }
      }
    }
    bool ours = parse(s).ok();
    // Only the verdicts are compared, not the values. Three edits add at most 24 bytes to a
    // shallow seed, so the reader's own nesting limit plays no part here.
    bool theirs = nlohmann::json::accept(s);
    ASSERT_EQ(ours, theirs) << "input: " << s;
    ++compared;
    accepted += ours;
  }
  EXPECT_EQ(compared, 30000);
  EXPECT_GT(accepted, 1000);  // the mutations must not all be trivially broken
}

}  // namespace
}  // namespace corvane::json
