// Pure helpers beside the records: schedule and forwarding decisions, page
// text clean-up, installed voice lookups, display masks and bundle limits.
#include <gtest/gtest.h>

#include "models/alerts/alerts_status.hpp"
#include "models/knowledge/page_text.hpp"
#include "models/local_models/piper_voices.hpp"
#include "models/numbers/schedule.hpp"
#include "models/services/service_status.hpp"
#include "models/transfer/transfer_records.hpp"

namespace corvane {
namespace {

TEST(ScheduleOpen, WeekdayWindow) {
  // An interval is day, start minute and end minute, counted from midnight: 540 is 9:00 and 1020
  // is 17:00. The start belongs to the window and the end does not, so 1019 is open and 1020
  // closed.
  numbers::Schedule s{false, "", {{0, 540, 1020}}};
  struct Case {
    unsigned day, minute;
    bool open;
  } cases[] = {{0, 539, false}, {0, 540, true}, {0, 1019, true}, {0, 1020, false},
               {1, 600, false}, {6, 600, false}};
  for (auto c : cases) EXPECT_EQ(numbers::schedule_open_at(s, c.day, c.minute), c.open) << c.day << " " << c.minute;
  // 1440 is 24 * 60, one past the last minute of a day. As the end is exclusive, this is how a
  // window reaches midnight with 1439 still open.
  numbers::Schedule to_midnight{false, "", {{4, 1320, 1440}}};
  EXPECT_TRUE(numbers::schedule_open_at(to_midnight, 4, 1439));
  EXPECT_FALSE(numbers::schedule_open_at(numbers::Schedule{false, "", {}}, 0, 0));
  // always_on wins over the intervals: day 3 at minute 900 is far outside the one-minute window of
  // day 0. With always_on off and no intervals, the line above, the schedule is closed.
  EXPECT_TRUE(numbers::schedule_open_at(numbers::Schedule{true, "", {{0, 0, 1}}}, 3, 900));
}

TEST(ForwardRulesAgent, FirstMatchingRuleWithAgent) {
  // The caller supplies the number comparison; plain equality is enough for these cases.
  numbers::SameNumber same = [](std::string_view a, std::string_view b) { return a == b; };
  numbers::ForwardRules r{{{"+401", ""}, {"+401", "a1"}, {"+401", "a2"}, {"+402", "b"}}, std::string("u")};
  // Three rules match +401. The first has no agent and is passed over, then a1 wins over a2 by its
  // place in the list.
  EXPECT_EQ(numbers::forward_rules_agent(r, "+401", same), "a1");
  EXPECT_EQ(numbers::forward_rules_agent(r, "+409", same), "u");
  r.unknown_agent_id = "";
  // An empty id for unknown callers counts as no agent, so the result is nullopt and not an empty
  // string.
  EXPECT_EQ(numbers::forward_rules_agent(r, "+409", same), std::nullopt);
  numbers::ForwardRules only_from{{{"+401", ""}}, std::nullopt};
  EXPECT_EQ(numbers::forward_rules_agent(only_from, "+401", same), std::nullopt);
}

TEST(PageText, CleanUpTable) {
  using knowledge::PageText;
  // The number beside each text is kept through the clean-up. Blank pages 1 and 5 drop out and the
  // rest stay 2, 3 and 4, so results still point to the right page.
  std::vector<PageText> in = {
      {" \t\n ", 1},
      {"Ştiinţă şi Ţară", 2},
      {"Šš Ťť", 3},
      {"\u00a0a\u00a0b\u00a0", 4},
      {"", 5},
  };
  auto out = knowledge::pages_clean(in);
  ASSERT_EQ(out.size(), 3u);
  // Letters with a cedilla become the Romanian ones with a comma below. The caron letters of the
  // next page are different characters and must stay as they are.
  EXPECT_EQ(out[0], (PageText{"Știință și Țară", 2}));
  EXPECT_EQ(out[1], (PageText{"Šš Ťť", 3}));
  // No-break spaces are trimmed at the ends like ordinary white space.
  EXPECT_EQ(out[2], (PageText{"a b", 4}));
  // This helper trims and drops empty texts but does not replace letters: the cedilla survives.
  EXPECT_EQ(knowledge::page_texts_trim({"  ş  ", "\n", "x"}),
            (std::vector<std::string>{"ş", "x"}));
}

// A local type is enough for the node helpers because they are templates; they need an id and an
// optional parent_id.
struct Node {
  std::string id;
  std::optional<std::string> parent_id;
};
// The kind is a plain int here: trash_due hands it back beside the id without needing to know its
// type.
struct Trash {
  std::string id;
  int kind = 0;
  std::int64_t purge_at = 0;
};

TEST(KnowledgeNodes, MapsAndSearches) {
  auto m = knowledge::nodes_by_id(std::vector<Node>{{"a", std::nullopt}, {"b", "a"}, {"a", "z"}});
  ASSERT_EQ(m.size(), 2u);
  // On a repeated id the later node replaces the earlier one, so "a" ends with parent "z".
  EXPECT_EQ(m.at("a").parent_id, "z");
  EXPECT_TRUE(knowledge::nodes_by_id(std::vector<Node>{}).empty());
  std::set<std::string, std::less<>> parents{"p"};
  // A node without a parent does not match. Both y and z lie under p, and the first in input order
  // is returned.
  auto first = knowledge::first_node_under(std::vector<Node>{{"x", std::nullopt}, {"y", "p"}, {"z", "p"}}, parents);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "y");
  EXPECT_FALSE(knowledge::first_node_under(std::vector<Node>{}, parents));
  // An item is due once purge_at is at or before now: with now at 100, 100 and 99 are due and 101
  // is not. The result keeps the input order, so a comes before c although c expired earlier.
  auto due = knowledge::trash_due(std::vector<Trash>{{"a", 1, 100}, {"b", 2, 101}, {"c", 3, 99}}, 100);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].first, "a");
  EXPECT_EQ(due[1].first, "c");
  EXPECT_EQ(due[1].second, 3);
}

TEST(PiperVoices, LanguageLookups) {
  using local_models::InstalledVoice;
  std::vector<InstalledVoice> voices = {{"rom-voice", "rom"}, {"untagged", std::nullopt}, {"ro-v", "ro_RO"}};
  EXPECT_TRUE(local_models::installed_voice_for_language(voices, AgentLanguage::ro_RO));
  // The tag "rom" is no match for ro_RO even though it begins with "ro", so a bare prefix test
  // would be wrong.
  EXPECT_FALSE(local_models::installed_voice_for_language({{"rom-voice", "rom"}}, AgentLanguage::ro_RO));
  EXPECT_FALSE(local_models::installed_voice_for_language({{"u", std::nullopt}}, AgentLanguage::en_US));
  // An untagged voice serves automatic language but not a named one, as the line above shows. With
  // nothing installed, automatic fails too.
  EXPECT_TRUE(local_models::installed_voice_for_language({{"u", std::nullopt}}, AgentLanguage::auto_));
  EXPECT_FALSE(local_models::installed_voice_for_language({}, AgentLanguage::auto_));
  // Letter case and the dash in place of an underscore do not prevent a language match. Voice and
  // model names below are compared exactly, case included.
  EXPECT_TRUE(local_models::installed_voice_for_language({{"e", "EN-us"}}, AgentLanguage::en_US));
  EXPECT_TRUE(local_models::installed_voice_present(voices, "ro-v"));
  EXPECT_FALSE(local_models::installed_voice_present(voices, "RO-V"));
  EXPECT_FALSE(local_models::installed_voice_present({}, "x"));
  EXPECT_TRUE(local_models::installed_model_present({"base", "small"}, "small"));
  EXPECT_FALSE(local_models::installed_model_present({"base"}, "Base"));
  EXPECT_FALSE(local_models::installed_model_present({}, "base"));
}

TEST(Masks, KeysAndSids) {
  EXPECT_EQ(alerts::web2sms_api_key_mask("abcdefghijklmnopqrst"), "abcd…qrst");
  // Eight characters would be shown in full by four at each end, so a key this short is hidden
  // completely.
  EXPECT_EQ(alerts::web2sms_api_key_mask("abcdefgh"), "••••");
  // The ends are counted in characters and not bytes: ă and ș take two bytes each in UTF-8, and
  // cutting by bytes would shorten the visible part or split a letter.
  EXPECT_EQ(alerts::web2sms_api_key_mask("ăbcdefghiș"), "ăbcd…ghiș");
  EXPECT_TRUE(alerts::web2sms_api_key_is_mask_of("abcd…qrst", "abcdefghijklmnopqrst"));
  // The full key is not taken for its own mask, so typing the same key again is treated as a key.
  EXPECT_FALSE(alerts::web2sms_api_key_is_mask_of("abcdefghijklmnopqrst", "abcdefghijklmnopqrst"));
  EXPECT_EQ(services::twilio_sid_mask("AC0123456789abcdef"), "AC01…cdef");
  // A short SID is returned unchanged, unlike a short API key, which is replaced by dots.
  EXPECT_EQ(services::twilio_sid_mask("AC012345"), "AC012345");
}

TEST(Masks, AccountSidsInsideAText) {
  // AC followed by 32 hexadecimal digits, 34 characters in all. Just a run of that exact form,
  // standing as a word of its own, is masked; the rest of the text is kept.
  const std::string sid = "ACa1b2c3d4e5f60718293a4b5c6d7e8f90";
  const std::pair<std::string, std::string> cases[] = {
      {"The requested resource /2010-04-01/Accounts/" + sid + ".json was not found",
       "The requested resource /2010-04-01/Accounts/ACa1…8f90.json was not found"},
      {sid + " and " + sid, "ACa1…8f90 and ACa1…8f90"},
      {"ACA1B2C3D4E5F60718293A4B5C6D7E8F90", "ACA1…8F90"},
      {"x" + sid, "x" + sid},                           // inside a longer word
      {sid + "1", sid + "1"},                           // 35 characters
      {"ACg1b2c3d4e5f60718293a4b5c6d7e8f90", "ACg1b2c3d4e5f60718293a4b5c6d7e8f90"},  // not hexadecimal
      {"CAa1b2c3d4e5f60718293a4b5c6d7e8f90", "CAa1b2c3d4e5f60718293a4b5c6d7e8f90"},  // a call's SID
      {"no SID here", "no SID here"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(services::twilio_account_sids_masked(text), want) << text;
}

TEST(KdfBounds, Table) {
  using transfer::KdfParams;
  // The order is memory in KiB, passes, lanes. The limits are inclusive: 8192 to 1048576 KiB and 1
  // to 16 for both others, and the failing rows step just outside one limit at a time.
  EXPECT_TRUE(transfer::kdf_params_in_bounds({65536, 3, 4}));
  EXPECT_TRUE(transfer::kdf_params_in_bounds({8192, 1, 1}));
  EXPECT_TRUE(transfer::kdf_params_in_bounds({1048576, 16, 16}));
  EXPECT_FALSE(transfer::kdf_params_in_bounds({8191, 3, 4}));
  EXPECT_FALSE(transfer::kdf_params_in_bounds({1048577, 3, 4}));
  EXPECT_FALSE(transfer::kdf_params_in_bounds({65536, 0, 4}));
  EXPECT_FALSE(transfer::kdf_params_in_bounds({65536, 17, 4}));
  EXPECT_FALSE(transfer::kdf_params_in_bounds({65536, 3, 17}));
  EXPECT_FALSE(transfer::kdf_params_in_bounds({65536, 3, 0}));
}

}  // namespace
}  // namespace corvane

#include "models/after_call/run_rules.hpp"
#include "models/transfer/bundle_hashing.hpp"

namespace corvane {
namespace {

TEST(AlertsStatusBuild, NeverShowsTheKeyInClear) {
  alerts::AlertsStored none;
  EXPECT_EQ(json::to_text(alerts::alerts_status_build(none)),
            R"({"telegram":{"has_token":false,"bot":null,"chat_name":null},"web2sms":{"configured":false,"api_key":null,"sender":null}})");
  alerts::AlertsStored partial;
  partial.web2sms_api_key = "abcdefghijklmnopqrst";
  partial.web2sms_sender = "Corvane";
  partial.telegram_token = true;
  partial.telegram_bot = "corvane_bot";
  partial.telegram_chat = alerts::TelegramChat{-100, "Echipa"};
  auto text = json::to_text(alerts::alerts_status_build(partial));
  // Key and sender are stored but the secret is not, so configured stays false until
  // web2sms_secret is set below.
  EXPECT_EQ(text, R"({"telegram":{"has_token":true,"bot":"corvane_bot","chat_name":"Echipa"},)"
                  R"("web2sms":{"configured":false,"api_key":"abcd…qrst","sender":"Corvane"}})");
  EXPECT_EQ(text.find("efghijklmnop"), std::string::npos);
  partial.web2sms_secret = true;
  EXPECT_TRUE(alerts::alerts_status_build(partial).web2sms.configured);

  // A form that shows the mask sends it back when the user leaves the field alone. The mask of the
  // stored key therefore keeps that key, while other text replaces it.
  EXPECT_EQ(alerts::web2sms_api_key_to_store("abcd…qrst", std::string("abcdefghijklmnopqrst")), "abcdefghijklmnopqrst");
  EXPECT_EQ(alerts::web2sms_api_key_to_store("new-key-123456", std::string("abcdefghijklmnopqrst")), "new-key-123456");
  EXPECT_EQ(alerts::web2sms_api_key_to_store("••••", std::string("short")), "short");
  // With no key stored there is nothing the dots could be a mask of, so they are taken as typed.
  EXPECT_EQ(alerts::web2sms_api_key_to_store("••••", std::nullopt), "••••");
}

TEST(AfterCallSummaryBuild, FromLatestRun) {
  EXPECT_EQ(after_call::after_call_summary(0, std::nullopt), after_call::AfterCallSummary{});
  after_call::AfterCallHistoryItem latest;
  latest.created_at = 9;
  latest.status = RunStatus::done;
  // Status and failed are separate: a run can be done and still count as failed, and the summary
  // carries both.
  latest.failed = true;
  EXPECT_EQ(after_call::after_call_summary(4, latest), (after_call::AfterCallSummary{4, 9, RunStatus::done, true}));
}

TEST(BundleHashing, HashesExactlyWhatWasRead) {
  std::string data = "abcdefghij";
  std::size_t pos = 0;
  bool fail = false;
  transfer::ByteSource src = [&](char* buf, std::size_t cap) -> Result<std::size_t> {
    if (fail) return app_error_new("io", "gzip");
    // At most 4 bytes per call, though the buffer holds 16: the ten bytes arrive as 4, 4 and 2,
    // and then 0 marks the end.
    std::size_t n = std::min<std::size_t>({cap, 4, data.size() - pos});
    std::copy_n(data.data() + pos, n, buf);
    pos += n;
    return n;
  };
  transfer::RunningSha256 sha, expected;
  expected.update(data.data(), data.size());
  char buf[16];
  std::fill(std::begin(buf), std::end(buf), 'Z');  // bytes past n must not be hashed
  std::size_t total = 0;
  for (;;) {
    auto n = transfer::bundle_hashing_read(src, sha, buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_EQ(total, data.size());
  auto before = sha.digest();
  // Taking the digest does not close the running hash: it is read again below, after further
  // calls.
  EXPECT_EQ(before, expected.digest());
  ASSERT_TRUE(transfer::bundle_hashing_read(src, sha, buf, sizeof buf).ok());  // end again
  EXPECT_EQ(sha.digest(), before);
  fail = true;
  auto err = transfer::bundle_hashing_read(src, sha, buf, sizeof buf);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "gzip");
  // A failed read returns the source's error and adds nothing to the hash.
  EXPECT_EQ(sha.digest(), before);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(AfterCallSearch, TrimmedAndLowerCased) {
  // Blank input gives nullopt, so callers can tell "no search" from a text to look for.
  EXPECT_EQ(after_call::after_call_search_text("   "), std::nullopt);
  EXPECT_EQ(after_call::after_call_search_text(""), std::nullopt);
  EXPECT_EQ(after_call::after_call_search_text("  CRM Notă "), "crm notă");
  // Lower-casing follows Unicode: İ becomes i plus a combining dot, so the result can hold more
  // characters than the input.
  EXPECT_EQ(after_call::after_call_search_text("ȘTIRI İ"), "știri i̇");
}

TEST(TwilioStatusBuild, Cases) {
  EXPECT_EQ(json::to_text(services::twilio_status_build(std::nullopt, std::nullopt)),
            R"({"connected":false,"account_sid_masked":null,"friendly_name":null,"error":null,"rejected":false})");
  std::optional<std::string> sid = "AC0123456789abcdef";
  EXPECT_EQ(json::to_text(services::twilio_status_build(sid, Result<std::string>(std::string("Firma")))),
            R"({"connected":true,"account_sid_masked":"AC01…cdef","friendly_name":"Firma","error":null,"rejected":false})");
  auto revoked = services::twilio_status_build(sid, Result<std::string>(app_error_new("unauthorized", "Cheie refuzată")));
  // A refused key still counts as connected, because an account SID is stored. The unauthorized
  // code sets rejected; the network error below leaves it false and fills in just the error text.
  EXPECT_TRUE(revoked.connected);
  EXPECT_TRUE(revoked.rejected);
  EXPECT_EQ(revoked.error, "Cheie refuzată");
  auto offline = services::twilio_status_build(sid, Result<std::string>(app_error_new("network", "fără rețea")));
  EXPECT_FALSE(offline.rejected);
  EXPECT_EQ(offline.error, "fără rețea");
}

}  // namespace
}  // namespace corvane
