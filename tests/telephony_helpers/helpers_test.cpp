// The shared telephony helpers: stored identifiers, failed sync rows, numbers
// in error, carrier report steps and their JSON, the agent clean-ups, the
// after-call tool hint and MCP wording, and the SIP start and refusal texts.
#include <gtest/gtest.h>

#include "db/numbers.hpp"
#include "i18n/language.hpp"
#include "provider_commands/world.hpp"
#include "runtime/clock.hpp"
#include "telephony/helpers.hpp"
#include "telephony/sip/account_texts.hpp"
#include "engine/after_call/tool_texts.hpp"

namespace corvane::telephony {
namespace {

// The after-call texts live with the after-call engine.
using engine::after_call_tool_hint;
using engine::mcp_server_error_text;

// Sets just the fields these tests compare; the rest of the record keeps its defaults.
numbers::NumberRecord number(std::string id, std::string sid, std::string e164) {
  numbers::NumberRecord n;
  n.id = std::move(id);
  n.sid = std::move(sid);
  n.e164 = std::move(e164);
  return n;
}

TEST(TelephonyHelpers, IdentifiersAndFailedRows) {
  // The set starts with PN0 to show that collecting adds to what is there and doesn't replace it.
  numbers::SidSet sids{"PN0"};
  carrier_numbers_collect({number("a", "PN1", "+1"), number("b", "PN2", "+2")}, sids);
  EXPECT_EQ(sids, (numbers::SidSet{"PN0", "PN1", "PN2"}));

  const std::vector<numbers::NumberRecord> two{number("a", "PN1", "+1"), number("b", "PN2", "+2")};
  // A failure of the whole page becomes one failed row per number, in the order given, carrying
  // the same message.
  auto rows = twilio_numbers_page_map(two, "[network] gone");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (NumberSyncResult{"b", "+2", false, std::string("[network] gone")}));
  struct Lang {
    std::uint8_t lang;
    std::string text;
  };
  // The number picks the language: 0 Romanian, 1 English, 2 Italian, 3 Spanish. The other tests in
  // this file use the same numbers.
  for (const Lang& l : std::vector<Lang>{{0, "Contul Twilio nu este conectat."},
                                         {1, "The Twilio account isn't connected."},
                                         {2, "L'account Twilio non è collegato."},
                                         {3, "La cuenta de Twilio no está conectada."}}) {
    LanguageOverride o(l.lang);
    auto page = twilio_not_connected_page(two);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0], (NumberSyncResult{"a", "+1", false, l.text}));
  }
}

TEST(TelephonyHelpers, ReportStepsAndJson) {
  sip::ProvisionReport report;
  report.steps.push_back({"account", "Contul SIP local", true, std::nullopt});
  // An error turns into a step with `ok` false and the error's message as detail; its code
  // "provider" isn't carried into the step.
  provision_step_push(report.steps, "domain", "Domeniul SIP", app_error_new("provider", "Domeniul e ocupat"));
  ASSERT_EQ(report.steps.size(), 2u);
  EXPECT_EQ(report.steps[1], (sip::ProvisionStep{"domain", "Domeniul SIP", false, std::string("Domeniul e ocupat")}));
  auto text = telephony_record_to_json(report);
  ASSERT_TRUE(text.ok());
  // The push receives only the list of steps, so the report's own `ok` is still its initial false.
  // A step without detail is written with null instead of dropping the key.
  EXPECT_EQ(text.value(),
            R"({"ok":false,"steps":[{"key":"account","label":"Contul SIP local","ok":true,"detail":null},)"
            R"({"key":"domain","label":"Domeniul SIP","ok":false,"detail":"Domeniul e ocupat"}]})");
}

TEST(TelephonyHelpers, NumbersInError) {
  provider_commands_test::World w;
  auto lock = w.state->db;
  std::vector<numbers::NumberRecord> made;
  for (const char* sid : {"PN1", "PN2", "PN3"}) {
    // The guard lives for one pass of the loop, so it is released before the calls below are given
    // the database itself.
    auto g = lock->lock();
    ASSERT_TRUE(g.ok());
    // `sid[2]` is the digit of the identifier, so PN2 gets +40311111112 and the three numbers
    // differ.
    auto n = db::numbers_import_twilio(g->conn(), sid, std::string("+4031111111") + sid[2], "");
    ASSERT_TRUE(n.ok());
    made.push_back(n.value());
  }
  // PN3 is marked before PN1, yet PN1 is expected first: the result doesn't follow the order in
  // which the errors were set. PN2 is never marked and must be left out.
  ASSERT_TRUE(db::db_number_set_status(*lock, made[2].id, NumberStatus::error).ok());
  ASSERT_TRUE(db::db_number_set_status(*lock, made[0].id, NumberStatus::error).ok());
  auto err = numbers_in_error(*lock, NumberProvider::twilio);
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(err[0].id, made[0].id);
  EXPECT_EQ(err[1].id, made[2].id);
  // The same rows are still in error, so the empty answer shows that the provider filters them.
  EXPECT_TRUE(numbers_in_error(*lock, NumberProvider::telnyx).empty());
}

TEST(TelephonyHelpers, TextCleanUps) {
  std::string long_text;
  // Each letter takes two bytes in UTF-8, so the text is 400 bytes long. Cutting at 120 characters
  // leaves 240 bytes; a cut at 120 bytes would keep only 60 letters.
  for (int i = 0; i < 200; ++i) long_text += "ă";
  // Five entries become three: the blank and the empty one are removed, and the others keep their
  // order. The last one is wrapped in a no-break space and an ideographic space, so trimming must
  // know Unicode spaces too.
  std::vector<std::string> texts{"  unu ", "   ", "", long_text, "\u00a0doi\u3000"};
  text_list_clean(texts);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "unu");
  EXPECT_EQ(texts[1].size(), 240u);  // 120 two-byte characters
  EXPECT_EQ(texts[2], "doi");

  std::optional<std::string> blank = "  \t ";
  text_blank_to_none(blank);
  EXPECT_FALSE(blank);
  // Only a wholly blank text is cleared; one with content keeps its outer spaces, unlike in the
  // list clean-up above.
  std::optional<std::string> kept = " x ";
  text_blank_to_none(kept);
  EXPECT_EQ(kept, " x ");
  std::optional<std::string> none;
  text_blank_to_none(none);
  EXPECT_FALSE(none);
}

TEST(AfterCallTexts, ToolHint) {
  struct Case {
    std::string text;
    bool hint;
  };
  // The hint follows the wording, not the meaning: sending a summary counts, just making one
  // doesn't, and "see the catalog here" counts although it asks for no action. The capital Ș
  // checks that case is ignored beyond ASCII, and "Add" alone that nothing need follow the word.
  for (const Case& c : std::vector<Case>{{"Trimite un rezumat clientului", true},
                                         {"Fă un rezumat al apelului.", false},
                                         {"Write it to the log", true},
                                         {"see the catalog here", true},
                                         {"ȘTERGE programarea", true},
                                         {"Add", true},
                                         {"add a note", true},
                                         {"", false}}) {
    EXPECT_EQ(after_call_tool_hint(c.text), c.hint) << c.text;
  }
}

TEST(AfterCallTexts, McpServerErrors) {
  LanguageOverride en(1);
  // The error's code chooses the sentence. For a missing key the error's own text is kept and the
  // place in Settings is added.
  EXPECT_EQ(mcp_server_error_text("Calendar", app_error_new("missing_key", "No token")),
            "MCP server “Calendar”: No token (Settings → MCP servers)");
  // This error and the next share the code "unauthorized"; the 403 or 401 inside the message
  // decides between missing permissions and a rejected token.
  EXPECT_EQ(mcp_server_error_text("Calendar", app_error_new("unauthorized", "HTTP 403 Forbidden")),
            "The MCP server “Calendar” denied access (403): the token doesn't have the required permissions; check it "
            "in Settings → MCP servers.");
  EXPECT_EQ(mcp_server_error_text("Calendar", app_error_new("unauthorized", "HTTP 401")),
            "The MCP server “Calendar” rejected the authentication (401): check the token in Settings → MCP servers.");
  // Network errors, and the timeout further down, get the general sentence with the error's text
  // at its end.
  EXPECT_EQ(mcp_server_error_text("Calendar", app_error_new("network", "refused")),
            "The MCP server “Calendar” didn't connect: refused");
  // The newest override applies while the earlier ones are still alive; they are destroyed in
  // reverse order when the test ends.
  LanguageOverride ro(0);
  EXPECT_EQ(mcp_server_error_text("Calendar", app_error_new("network", "refuzat")),
            "Serverul MCP „Calendar” nu s-a conectat: refuzat");
  LanguageOverride it(2);
  EXPECT_EQ(mcp_server_error_text("C", app_error_new("timeout", "t")), "Il server MCP «C» non si è connesso: t");
}

TEST(SipAccountTexts, StartFailureStatus) {
  // The clock is never advanced, so `since` can be compared with an exact value.
  runtime::ManualClock clock;
  LanguageOverride en(1);
  // The first flag selects the keyring text. The dots ending the reason are removed because it is
  // placed in parentheses in mid-sentence.
  auto vault = sip::sip_start_error_text("The keyring is locked...", true, false, clock);
  EXPECT_EQ(vault.state, SipRegState::error);
  EXPECT_EQ(vault.error,
            "The connection password couldn't be read from the system keyring (The keyring is locked). Click “Try "
            "again”.");
  EXPECT_EQ(vault.since, 1767225600000);
  EXPECT_FALSE(vault.status_code);
  EXPECT_EQ(vault.active_calls, 0u);
  // Without that flag the reason ends the sentence, so its own full stop is kept.
  auto other = sip::sip_start_error_text("port in use.", false, false, clock);
  EXPECT_EQ(other.error, "The connection didn't start: port in use.");
  // The second flag wins over the first: the state is still registering and the message is
  // dropped, so no error is shown while a retry is pending.
  auto retry = sip::sip_start_error_text("anything", true, true, clock);
  EXPECT_EQ(retry.state, SipRegState::registering);
  EXPECT_FALSE(retry.error);
  LanguageOverride ro(0);
  EXPECT_EQ(sip::sip_start_error_text("x.", true, false, clock).error,
            "Parola conexiunii nu a putut fi citită din inelul de chei al sistemului (x). Apasă „Reîncearcă”.");
}

TEST(SipAccountTexts, ManagedRefusal) {
  LanguageOverride en(1);
  // No refusal here means that saving may go on; for Twilio, `sip_account_save` then merges the
  // user's choices into the stored configuration.
  EXPECT_FALSE(sip::sip_account_managed_refusal(SipAccountKind::twilio));
  EXPECT_FALSE(sip::sip_account_managed_refusal(SipAccountKind::generic));
  auto telnyx = sip::sip_account_managed_refusal(SipAccountKind::telnyx);
  // Must hold before the pointer-style reads below, which are undefined on an empty optional.
  ASSERT_TRUE(telnyx);
  EXPECT_EQ(telnyx->code, "invalid_input");
  EXPECT_EQ(telnyx->message, "The app manages the Telnyx connection: use “Reconnect” or “Disconnect” on Telnyx.");
  EXPECT_EQ(sip::sip_account_managed_refusal(SipAccountKind::zadarma)->message,
            "The app manages the Zadarma connection: use “Reconnect” or “Disconnect” on Zadarma.");
}

}  // namespace
}  // namespace corvane::telephony
