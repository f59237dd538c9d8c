// The manifest's counts, telephony facts and the checks after an import.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "json/value.hpp"
#include "transfer/bundle/checks.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

using transfer::BundleRow;

BundleRow row(std::string_view text) { return json::parse(text).value(); }

// This line closes the list of checks for every bundle tried here, so a list of size one means
// that nothing else was found.
const std::string kStays = "The microphone, speaker and automatic startup stay as set on this computer (they aren't copied).";

// The first bundle's port and local endpoint add no line. In the second, all three settings differ
// from that and add one line each, with the address quoted as it was typed, capitals included.
TEST(ImportChecks, SettingsThatPointAtTheOtherComputer) {
  English en;
  transfer::Bundle b;
  b.settings = {{"server_port", "8787"}, {"local_llm_endpoint", "\"http://localhost:11434\""}};
  EXPECT_EQ(transfer::import_checks(b), std::vector<std::string>{kStays});

  b.settings = {{"server_port", "9000"},
                {"public_url", "\"https://a.example\""},
                {"local_llm_endpoint", "\"http://LOCALHOST:1234\""}};
  EXPECT_EQ(transfer::import_checks(b),
            (std::vector<std::string>{
                "The local server port is 9000: check that no other program on this computer uses it.",
                "The manual public URL (https://a.example) points to the computer where you set it up. If this "
                "computer takes the calls, change it in Settings → Webhooks & API.",
                "The local LLM is at http://LOCALHOST:1234: check that it's reachable from this computer.", kStays}));
  // A negative number, a fraction and a string are not usable ports. They must be passed over
  // silently, leaving the closing line alone.
  for (const char* port : {"-1", "9000.5", "\"9000\""}) {
    b.settings = {{"server_port", port}};
    EXPECT_EQ(transfer::import_checks(b).size(), 1u) << port;
  }
}

// The agent and server columns hold JSON as text inside the row's JSON, hence the double escaping.
// Ana's main model and her fallback give a line each, and Bob's empty model name gives none. Of
// the servers, just the stdio one counts: the http one runs no command, and the config that isn't
// JSON is skipped without an error.
TEST(ImportChecks, LocalModelsAndMcpCommands) {
  English en;
  transfer::Bundle b;
  b.tables["agents"] = {row(R"({"name":"Ana","llm":"{\"provider\":\"local_openai\",\"model\":\"qwen\"}",)"
                            R"("advanced":"{\"fallbacks\":{\"llm\":{\"provider\":\"local_openai\",\"model\":\"phi\"}}}"})"),
                        row(R"({"name":"Bob","llm":"{\"provider\":\"local_openai\",\"model\":\"\"}"})")};
  b.tables["mcp_servers"] = {row(R"({"config":"{\"name\":\"Files\",\"transport\":\"stdio\",\"command\":\"npx\"}"})"),
                             row(R"({"config":"{\"name\":\"Web\",\"transport\":\"http\"}"})"),
                             row(R"({"config":"not json"})")};
  EXPECT_EQ(transfer::import_checks(b),
            (std::vector<std::string>{
                "The agent “Ana” uses the local model “qwen” (Ollama / LM Studio): install it on this computer too.",
                "The agent “Ana” uses the local model “phi” (Ollama / LM Studio): install it on this computer too.",
                "The MCP server “Files” runs the local command “npx”: it must exist on this computer too.", kStays}));
  // The texts are built in the language set at the time of the call, and even an empty bundle gets
  // the closing line.
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(transfer::import_checks(transfer::Bundle{}).back(),
            "Microfono, altoparlante e avvio automatico restano quelli di questo computer (non vengono copiati).");
}

TEST(ImportChecks, CountsAndTelephony) {
  transfer::Bundle b;
  // The counts include all three rows. The telephony facts report the two twilio rows as a flag
  // and count the generic one, hence 1 there.
  b.tables["sip_accounts"] = {row(R"({"kind":"twilio"})"), row(R"({"kind":"twilio"})"), row(R"({"kind":"generic"})")};
  b.tables["agents"] = {row("{}")};
  b.settings = {{"twilio.account_sid", "\"AC1\""}, {"twilio.tunnel_enabled", "true"}, {"public_url", "\"https://x\""}};
  // Recordings are counted from the staged files under "recordings/", but documents from their
  // table, so d.pdf leaves the document count at 0.
  std::vector<transfer::StagedFile> files{{"recordings/c1.wav", "/x"}, {"documents/d.pdf", "/y"}};
  EXPECT_EQ(json::to_text(transfer::bundle_counts(b, files)),
            R"({"agents":1,"mcp_servers":0,"numbers":0,"sip_accounts":3,"documents":0,"calls":0,"recordings":1,"secrets":0})");
  EXPECT_EQ(json::to_text(transfer::bundle_telephony(b)),
            R"({"twilio_account":true,"twilio_sip":true,"sip_accounts":1,"tunnel":true,"public_url":"https://x","numbers":0})");
  // A stored empty string doesn't count as a Twilio account, the number 1 doesn't count as true
  // for the tunnel, and a missing public URL is reported as null.
  b.settings = {{"twilio.account_sid", "\"\""}, {"twilio.tunnel_enabled", "1"}};
  b.secrets = {{{"a", "1"}, {"b", "2"}}};
  EXPECT_EQ(json::to_text(transfer::bundle_telephony(b)),
            R"({"twilio_account":false,"twilio_sip":true,"sip_accounts":1,"tunnel":false,"public_url":null,"numbers":0})");
  EXPECT_EQ(transfer::bundle_counts(b, {}).secrets, 2u);
}

}  // namespace
}  // namespace corvane::import_test
