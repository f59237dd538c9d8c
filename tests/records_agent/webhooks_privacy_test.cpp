// Webhooks with their field selection, privacy switches and after-call
// settings as the agent carries them.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"
#include "models/agent/after_call.hpp"
#include "models/agent/webhooks_privacy.hpp"

namespace corvane {
namespace {

using namespace rectest;

TEST(WebhooksTable, ReadAndWrite) {
  // The four members WebhookFields can't do without. duration and cost are left out here and come
  // back as true in four_out; transcript is false so that a value taken from the input stands out
  // among the others.
  const std::string four = R"({"transcript":false,"summary":true,"extracted":true,"recording":true})";
  const std::string four_out =
      R"({"transcript":false,"summary":true,"extracted":true,"recording":true,"duration":true,"cost":true})";
  // Leaving fields out gives the default selection, but a fields object that is present must be
  // complete: {} fails on transcript instead of falling back. An empty pre_call_url is kept as an
  // empty string and isn't turned into null. In array form the first three elements may be null;
  // the fourth is the field selection and may not.
  run_cases({
      ok("AgentWebhooks", "{}", kWebhooksDefault),
      ok_value("AgentWebhooks", "{}", kWebhooksDefault),
      ok("AgentWebhooks", R"({"pre_call_url":null,"post_call_url":null,"auth_header_ref":null})", kWebhooksDefault),
      ok("AgentWebhooks", R"(["",null,"agent:a:webhook_auth"])",
         edit(edit(kWebhooksDefault, R"("pre_call_url":null)", R"("pre_call_url":"")"), R"("auth_header_ref":null)",
              R"("auth_header_ref":"agent:a:webhook_auth")")),
      ok("AgentWebhooks", R"({"fields":)" + four + "}", edit(kWebhooksDefault, kWebhookFieldsDefault, four_out)),
      bad("AgentWebhooks", R"({"fields":null})", "invalid type: null, expected struct WebhookFields"),
      bad("AgentWebhooks", R"({"fields":{}})", "missing field `transcript`"),
      bad("AgentWebhooks", R"({"fields":{"transcript":true,"summary":true,"extracted":true}})",
          "missing field `recording`"),
      bad("AgentWebhooks", R"({"pre_call_url":5})", "invalid type: integer `5`"),
      bad("AgentWebhooks", R"({"pre_call_url":"a","pre_call_url":"b"})", "duplicate field `pre_call_url`"),
      bad("AgentWebhooks", R"([null,null,null,null])", "invalid type: null"),
      bad("AgentWebhooks", R"([null,null,null,[true,true,true,true],1])", "trailing characters"),
      ok("WebhookFields", four, four_out),
      ok("WebhookFields", "[false,true,true,true]", four_out),
      bad("WebhookFields", "[true,true,true]", "invalid length 3, expected struct WebhookFields with 6 elements"),
      bad("WebhookFields", R"({"transcript":"yes","summary":true,"extracted":true,"recording":true})",
          "invalid type: string \"yes\""),
      bad("WebhookFields", R"({"transcript":true,"summary":true,"extracted":true,"recording":true,"cost":null})",
          "invalid type: null"),
  });
}

TEST(PrivacyTable, ReadAndWrite) {
  // A null retention_days is the same as leaving it out, while a null record is refused. Negative,
  // fractional and quoted day counts are refused too. The array form has five places, so a sixth
  // element counts as trailing. With only record and retention_days given, the other three are
  // written with their defaults false, true and true.
  run_cases({
      ok("AgentPrivacy", "{}", kPrivacyDefault),
      ok_value("AgentPrivacy", "[]", kPrivacyDefault),
      ok("AgentPrivacy", R"({"retention_days":null})", kPrivacyDefault),
      ok("AgentPrivacy", R"({"retention_days":30,"record":false})",
         R"({"record":false,"retention_days":30,"no_personal_data":false,"dnc_detection":true,"redact_sensitive":true})"),
      bad("AgentPrivacy", R"({"retention_days":-1})", "invalid value: integer `-1`"),
      bad("AgentPrivacy", R"({"retention_days":1.5})", "invalid type: floating point `1.5`"),
      bad("AgentPrivacy", R"({"retention_days":"30"})", "invalid type: string \"30\""),
      bad("AgentPrivacy", R"({"record":null})", "invalid type: null"),
      bad("AgentPrivacy", "[true,null,false,true,true,true]", "trailing characters"),
  });
}

TEST(AfterCallTable, ReadAndWrite) {
  const std::string stage = kStage;
  // llm may be null, but instructions, mcp_servers and enabled may not. Defaults reach into nested
  // records: a server given as just server_id is written with enabled true, no allowed tools and
  // the flexible preamble, and the unknown key x is gone. An array of three fills enabled, llm and
  // instructions and leaves the last two at their defaults; six elements are one too many.
  run_cases({
      ok("AfterCall", "{}", kAfterCallDefault),
      ok_value("AfterCall", "{}", kAfterCallDefault),
      ok_value("AfterCall", R"({"llm":null})", kAfterCallDefault),
      ok_value("AfterCall",
               R"({"enabled":true,"llm":)" + stage +
                   R"(,"instructions":"Trimite e-mail","mcp_servers":[{"server_id":"s"}],"run_on_tests":true,"x":1})",
               R"({"enabled":true,"llm":)" + kStageOut +
                   R"(,"instructions":"Trimite e-mail","mcp_servers":[{"server_id":"s","enabled":true,"allowed_tools":[],"preamble":)" +
                   kPreambleFlexible + R"(}],"run_on_tests":true})"),
      ok_value("AfterCall", R"([true,null,"i"])",
               R"({"enabled":true,"llm":null,"instructions":"i","mcp_servers":[],"run_on_tests":false})"),
      bad_value("AfterCall", R"({"instructions":null})", "invalid type: null"),
      bad_value("AfterCall", R"({"mcp_servers":null})", "invalid type: null"),
      bad_value("AfterCall", R"({"enabled":null})", "invalid type: null"),
      bad_value("AfterCall", R"("on")", "invalid type: string \"on\", expected struct AfterCall"),
      bad_value("AfterCall", "[false,null,\"\",[],false,1]", "invalid length 6, expected fewer elements in array"),
      bad("AfterCall", R"({"run_on_tests":true,"run_on_tests":true})", "duplicate field `run_on_tests`"),
  });
}

// The agent's id sits in the middle of the key, so different ids give different entries; one
// AgentWebhooks case carries a key of this form in auth_header_ref.
TEST(WebhookAuthKey, NamesTheAgentsOwnEntry) {
  EXPECT_EQ(agent_webhook_auth_key("a-1"), "agent:a-1:webhook_auth");
}

}  // namespace
}  // namespace corvane
