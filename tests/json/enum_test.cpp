// Enumerations: exact words only, the one-key object form, and the fixed
// rejection texts from JSON text, from general values and from column text.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {
namespace {

// Gives the record's text on success and the error message on failure, so one string comparison
// covers both outcomes. This path reads JSON text directly, and its messages end with a line and
// column.
template <class E>
std::string text_read(std::string_view in) {
  auto r = json::read_text<E>(in);
  return r ? json::to_text(r.value()) : r.error().message;
}

// Goes through a parsed general value first. By then the positions in the text are gone, so errors
// from read_value carry no line or column; a syntax error from json::parse is returned as it is.
template <class E>
std::string value_read(std::string_view in) {
  auto v = json::parse(in);
  if (!v) return v.error().message;
  auto r = json::read_value<E>(v.value());
  return r ? json::to_text(r.value()) : r.error().message;
}

// The words stand in the order the reader lists them in its message, so adding or reordering a
// CallStatus word means changing this text as well.
const char* kCallStatusList = "expected one of `live`, `resolved`, `transferred`, `error`, `hangup`";

TEST(Enumerations, ExactWordsFromText) {
  struct Case {
    const char* input;
    std::string expect;
  };
  // For an unknown word the column is that of its closing quote: "Live" with its quotes is six
  // characters, hence column 6, and the key in {"x":null} ends at column 4. The object form takes
  // one key whose value must be null. With a second key the error is placed at the end of the
  // first value, column 16, not at the comma in column 17. Case and inner spaces count; spaces
  // around the JSON tokens do not.
  const Case cases[] = {
      {R"("live")", R"("live")"},
      {R"( {"live":null} )", R"("live")"},
      {R"({"resolved" : null})", R"("resolved")"},
      {R"("Live")", std::string("unknown variant `Live`, ") + kCallStatusList + " at line 1 column 6"},
      {R"(" live")", std::string("unknown variant ` live`, ") + kCallStatusList + " at line 1 column 7"},
      {R"("live ")", std::string("unknown variant `live `, ") + kCallStatusList + " at line 1 column 7"},
      {R"("")", std::string("unknown variant ``, ") + kCallStatusList + " at line 1 column 2"},
      {"5", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"resolved":1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
      {R"({"resolved":null,"live":null})", "expected value at line 1 column 16"},
      {R"({"resolved":null)", "EOF while parsing an object at line 1 column 16"},
      {"{}", "expected value at line 1 column 2"},
      {"{5:null}", "key must be a string at line 1 column 2"},
      {R"({"live" null})", "expected `:` at line 1 column 9"},
      {R"({"x":null})", std::string("unknown variant `x`, ") + kCallStatusList + " at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_read<CallStatus>(c.input), c.expect) << c.input;
}

// The same inputs fail with other words here than from text: 5 and null are named by their type
// instead of "expected value". An object is judged by its number of keys, so {} and a two-key
// object give the same message.
TEST(Enumerations, ExactWordsFromValues) {
  EXPECT_EQ(value_read<CallStatus>("5"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(value_read<CallStatus>("null"), "invalid type: null, expected string or map");
  EXPECT_EQ(value_read<CallStatus>("[]"), "invalid type: sequence, expected string or map");
  EXPECT_EQ(value_read<CallStatus>(R"({"resolved":null})"), R"("resolved")");
  EXPECT_EQ(value_read<CallStatus>(R"({"resolved":1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(value_read<CallStatus>(R"({"resolved":null,"live":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_read<CallStatus>("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_read<CallStatus>(R"("Live")"), std::string("unknown variant `Live`, ") + kCallStatusList);
}

TEST(Enumerations, WordListsOfOneOrTwoOrMore) {
  // The reads run while this array is built, and the loop below compares the finished strings.
  // Two-word enumerations are listed as "`a` or `b`", and longer ones as "one of" with commas. The
  // inputs are near misses, such as "ro-ro" for "ro-RO" or "ip-trunk" for "ip_trunk", to show that
  // neither case nor punctuation is forgiven.
  const std::pair<std::string, std::string> cases[] = {
      {value_read<AgentStatus>(R"("Active")"), "unknown variant `Active`, expected `active` or `paused`"},
      {value_read<MemoryScope>(R"("caller")"), "unknown variant `caller`, expected `agent` or `all`"},
      {value_read<AgentLanguage>(R"("ro")"),
       "unknown variant `ro`, expected one of `ro-RO`, `en-US`, `it-IT`, `es-ES`, `auto`"},
      {value_read<AgentLanguage>(R"("ro-ro")"),
       "unknown variant `ro-ro`, expected one of `ro-RO`, `en-US`, `it-IT`, `es-ES`, `auto`"},
      {value_read<UiLanguage>(R"("ro-RO")"), "unknown variant `ro-RO`, expected one of `ro`, `en`, `it`, `es`"},
      {value_read<HttpMethod>(R"("get")"),
       "unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`"},
      {value_read<SipMode>(R"("ip-trunk")"), "unknown variant `ip-trunk`, expected `register` or `ip_trunk`"},
      {value_read<SipTransport>(R"("TLS")"), "unknown variant `TLS`, expected one of `udp`, `tcp`, `tls`"},
      {value_read<Codec>(R"("g.722")"), "unknown variant `g.722`, expected one of `pcmu`, `pcma`, `g722`"},
      {value_read<TransferMode>(R"("twilio")"),
       "unknown variant `twilio`, expected one of `refer`, `rest_twilio`, `none`"},
      {value_read<DidSource>(R"("uri")"),
       "unknown variant `uri`, expected one of `to`, `request_uri`, `diversion`, `header`"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  EXPECT_EQ(value_read<AgentLanguage>(R"("ro-RO")"), R"("ro-RO")");
  EXPECT_EQ(value_read<HttpMethod>(R"("GET")"), R"("GET")");
  EXPECT_EQ(value_read<SipMode>(R"("ip_trunk")"), R"("ip_trunk")");
  EXPECT_EQ(value_read<DtmfMode>(R"("rfc4733")"), R"("rfc4733")");
  EXPECT_EQ(value_read<ChatGptLoginMode>(R"("default")"), R"("default")");
}

TEST(Enumerations, ColumnTextAndOrdinals) {
  EXPECT_EQ(json::enum_text(CallStatus::hangup), "hangup");
  // auto is a C++ keyword, so the enumerator carries an underscore that must not reach the stored
  // text.
  EXPECT_EQ(json::enum_text(AgentLanguage::auto_), "auto");
  EXPECT_EQ(json::enum_text(UiLanguage::Es), "es");
  EXPECT_EQ(json::enum_parse<CallDirection>("outbound").value(), CallDirection::outbound);
  auto bad = json::enum_parse<CallStatus>("done");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, std::string("unknown variant `done`, ") + kCallStatusList);
  // Ordinals count from zero in the order of the words ro, en, it, es, so inserting a language
  // before `it` would change this number.
  EXPECT_EQ(static_cast<int>(UiLanguage::It), 2);
  // Size and last word together pin the end of the list: appending a word breaks both checks,
  // while inserting one earlier breaks the size alone.
  EXPECT_EQ(json::enum_words<EndReasonKind>().size(), 14u);
  EXPECT_EQ(json::enum_words<EndReasonKind>().back(), "rescued");
}

}  // namespace
}  // namespace corvane
