#include <gtest/gtest.h>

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

TEST(BridgeProtocol, EventsAreSafeToPlaceInAScript) {
  auto e = bridge_event_json("data:changed", R"({"entity":"</script>\u2028"})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e, R"({"event":"data:changed","payload":{"entity":"</script>\u2028"}})");
  EXPECT_FALSE(bridge_event_json("x", "{not json").ok());
  EXPECT_FALSE(bridge_event_json("x", "1); alert(1); (").ok());
}

}  // namespace
}  // namespace corvane::shell
