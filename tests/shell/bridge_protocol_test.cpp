#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "i18n/phrase.hpp"
#include "platform/shell/bridge_protocol.hpp"

namespace corvane::shell {
namespace {

TEST(BridgeProtocol, RequestsAreReadOrRefused) {
  auto r = bridge_request_parse(R"({"id":7,"cmd":"settings_get","args":{"a":1}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id_json, "7");
  EXPECT_EQ(r->cmd, "settings_get");
  EXPECT_EQ(r->args_json, R"({"a":1})");

  auto bare = bridge_request_parse(R"({"cmd":"x","args":null})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->id_json, "null");
  EXPECT_EQ(bare->args_json, "{}");

  for (std::string_view bad : {"", "[]", "{", R"({"cmd":""})", R"({"cmd":5})", R"({"id":1})",
                               R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"{}"})"}) {
    auto e = bridge_request_parse(bad);
    ASSERT_FALSE(e.ok()) << bad;
    EXPECT_EQ(e.error().code, "invalid_input") << bad;
  }
}

TEST(BridgeProtocol, RepliesCarryResultOrErrorRecord) {
  EXPECT_EQ(bridge_reply_json("3", Result<std::string>(std::string(R"({"ok":true})"))),
            R"({"id":3,"result":{"ok":true}})");
  EXPECT_EQ(bridge_reply_json("\"a\"", Result<std::string>(app_error_new("not_found", "Agentul nu există."))),
            R"({"error":{"code":"not_found","message":"Agentul nu exist\u0103."},"id":"a"})");
  // A handler that answers with something that isn't JSON.
  EXPECT_EQ(bridge_reply_json("1", Result<std::string>(std::string("oops"))),
            R"({"error":{"code":"internal","message":"command result is not JSON"},"id":1})");
}

// An error worded from the catalogue carries its words in each interface
// language, so that a line kept on screen follows a change of language.
TEST(BridgeProtocol, AnErrorFromTheCatalogueCarriesItsWordsInEachLanguage) {
  ui_language_set(UiLanguage::En);
  const std::string reply =
      bridge_reply_json("4", Result<std::string>(app_error_phrase("not_found", i18n::phrase(corvane::texts::kNotFound, "Ana"))));
  EXPECT_EQ(reply, R"({"error":{"code":"not_found","message":"Ana doesn't exist.","messages":["Ana nu exist\u0103.",)"
                   R"("Ana doesn't exist.","Ana non esiste.","Ana no existe."]},"id":4})");
}

TEST(BridgeProtocol, ResultsGoOutAsTheirTextInAscii) {
  struct Case {
    std::string_view result;
    std::string_view reply;
  };
  const Case cases[] = {
      // white space and key order as the command wrote them
      {R"({ "b": 1, "a": [true, null] })", R"({"id":9,"result":{ "b": 1, "a": [true, null] }})"},
      // two-byte, line separator, beyond the BMP (a surrogate pair)
      {"\"Prețuri \u2028 \xf0\x9f\x93\x81\"", R"({"id":9,"result":"Pre\u021buri \u2028 \ud83d\udcc1"})"},
      {"\"\xe2\x80\xa8\"", R"({"id":9,"result":"\u2028"})"},
      {R"("a\"b\\u00e9")", R"({"id":9,"result":"a\"b\\u00e9"})"},
      {"-0.5e3", R"({"id":9,"result":-0.5e3})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_reply_json("9", Result<std::string>(std::string(c.result))), c.reply) << c.result;
  }
  // Text that is not one JSON value (bad UTF-8 in a string, a trailing
  // value, an open list) becomes the error record.
  for (std::string_view bad : {"\"\xc3(\"", "{} {}", "[1,", "", "{\"a\":1,}"}) {
    EXPECT_EQ(bridge_reply_json("1", Result<std::string>(std::string(bad))),
              R"({"error":{"code":"internal","message":"command result is not JSON"},"id":1})")
        << bad;
  }
  // A 5,000-row result arrives whole.
  std::string big = "[";
  for (int i = 0; i < 5000; ++i) big += std::string(i ? "," : "") + R"({"id":"d)" + std::to_string(i) + R"(","name":"Preț"})";
  big += "]";
  std::string reply = bridge_reply_json("2", Result<std::string>(big));
  EXPECT_EQ(reply.size(), big.size() + 5000 * 4 + std::string(R"({"id":2,"result":})").size());
  EXPECT_EQ(reply.find("\xc8"), std::string::npos);
}

TEST(BridgeProtocol, EventsAreSafeToPlaceInAScript) {
  auto e = bridge_event_json("data:changed", R"({"entity":"</script>\u2028"})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e, R"({"event":"data:changed","payload":{"entity":"</script>\u2028"}})");
  EXPECT_FALSE(bridge_event_json("x", "{not json").ok());
  EXPECT_FALSE(bridge_event_json("x", "1); alert(1); (").ok());
  auto named = bridge_event_json("kn\"ă", "\"ș\"");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(*named, R"({"event":"kn\"\u0103","payload":"\u0219"})");
}

}  // namespace
}  // namespace corvane::shell
