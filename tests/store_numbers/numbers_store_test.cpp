// The number store on a real database file: imports, hand-added numbers,
// lookups, updates, routes, statuses, deletion and the catalogue accesses.
#include <gtest/gtest.h>

#include "db/agents.hpp"
#include "db/numbers.hpp"
#include "i18n/language.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane::db::testing {
namespace {

// Each test starts with agent a1, the SIP connections s1 and s2, and the English texts that the
// message checks compare against. Most tests pass conn_ straight to the numbers_ functions, which
// return either a value or an error carrying a code and a message. The helpers shorten the two
// common moves, importing a Twilio number and turning a refused patch into one string. The last
// test moves conn_ into a DbLock and from then on reaches the same rows through the db_ functions
// only.
class NumberStore : public AgentDb {
 protected:
  // The base set-up comes first because the inserts below it use conn_. A failed ASSERT here makes
  // GoogleTest skip the test body, so no test runs without its agent.
  void SetUp() override {
    AgentDb::SetUp();
    ui_language_set(1);
    ASSERT_TRUE(agents_insert(conn_, "a1", agent_minimal("Ana")).ok());
    exec(conn_, "INSERT INTO sip_accounts (id, kind, created_at, updated_at) VALUES "
                "('s1', 'generic', 1, 1), ('s2', 'generic', 1, 1)");
  }
  // The language is set outside the fixture object and outlives it, so it goes back to 0 for tests
  // that expect the Romanian texts.
  void TearDown() override { ui_language_set(0); }
  // Uses EXPECT because ASSERT needs a function returning void. After a failed import the test
  // goes on with an empty record, so its later checks by id fail too.
  NumberRecord twilio(const std::string& sid, const std::string& e164, const std::string& label = "") {
    auto r = numbers_import_twilio(conn_, sid, e164, label);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : NumberRecord{};
  }
  // Reads only the id of the record, so a record with nothing else filled in will do. Code and
  // message are joined so that one comparison checks both.
  std::string patch_error(const NumberRecord& n, const NumberPatch& p) {
    auto r = numbers_update(conn_, n.id, p);
    return r.ok() ? "ok" : r.error().code + ": " + r.error().message;
  }
};

// Without a value the field is marked as clear, which takes the agent off the number. That differs
// from a default NumberPatch, whose agent field leaves the number's agent as it is.
NumberPatch agent_patch(std::optional<std::string> agent) {
  NumberPatch p;
  p.agent_id.state = agent ? json::Patch<std::string>::State::set : json::Patch<std::string>::State::clear;
  p.agent_id.value = agent.value_or("");
  return p;
}

// Blank text such as "   " is still a set, so it reaches the store as a value; only nullopt
// produces a clear.
NumberPatch fallback(std::optional<std::string> number) {
  NumberPatch p;
  p.fallback_number.state = number ? json::Patch<std::string>::State::set : json::Patch<std::string>::State::clear;
  p.fallback_number.value = number.value_or("");
  return p;
}

TEST_F(NumberStore, ImportCreatesAnUnassignedNumber) {
  NumberRecord n = twilio("PN1", "+40213001122", "  Recepție  ");
  // 36 is the length of a UUID written with its hyphens.
  EXPECT_EQ(n.id.size(), 36u);
  EXPECT_EQ(n.provider, NumberProvider::twilio);
  EXPECT_EQ(n.label, "Recepție");
  EXPECT_EQ(n.status, NumberStatus::unassigned);
  EXPECT_EQ(n.route, NumberRoute::stream);
  EXPECT_EQ(n.schedule, numbers::Schedule{});
  EXPECT_EQ(n.forward_rules, numbers::ForwardRules{});
  // Any one of the four optionals holding a value makes the whole condition true and fails the
  // check.
  EXPECT_FALSE(n.agent_id || n.fallback_number || n.sip_account_id || n.last_forwarded_at);
  EXPECT_EQ(n.created_at, n.updated_at);
  // Reads the raw columns to fix the stored form: the default schedule is written out in full,
  // while empty forwarding rules become {}. The query has no WHERE, so it must run while the table
  // holds a single row.
  EXPECT_EQ(scalar(conn_, "SELECT schedule || ' ' || forward_rules FROM numbers"),
            R"({"always_on":true,"name":"","intervals":[]} {})");

  // The same import for another carrier, now with a connection: the route comes out as sip, where
  // the Twilio number above got stream.
  auto telnyx = numbers_import(conn_, NumberProvider::telnyx, "tx1", "+40213001123", "", "s1");
  ASSERT_TRUE(telnyx.ok()) << telnyx.error().text();
  EXPECT_EQ(telnyx->provider, NumberProvider::telnyx);
  EXPECT_EQ(telnyx->route, NumberRoute::sip);
  EXPECT_EQ(telnyx->sip_account_id, "s1");
}

TEST_F(NumberStore, ImportRefusesNonInternationalNumbersAndKnownSids) {
  // In order: a zero after the plus, a letter, 7 digits, 16 digits, no plus, and a leading space.
  // The last one shows that the import doesn't trim the number, although it trims the label.
  for (const char* bad : {"+0213001122", "+4021300a122", "+1234567", "+1234567890123456", "40213001122", " +40213001122"}) {
    auto r = numbers_import_twilio(conn_, "PNx", bad, "");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message, fmt::format("“{}” isn't a number in international format (+40…).", bad));
  }
  twilio("PN1", "+40213001122");
  // The second number differs but the sid is the same, so the conflict comes from the sid alone.
  auto dup = numbers_import_twilio(conn_, "PN1", "+40213009999", "");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().code, "conflict");
  EXPECT_EQ(dup.error().message, "The number is already imported.");
  // One row remains, so neither the six malformed numbers nor the repeated sid left anything
  // behind.
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM numbers"), "1");
}

// The sid is built from the connection and the number, as in sip:s1:100. Extension 100 can
// therefore exist on both s1 and s2, but only once on each.
TEST_F(NumberStore, DialledNumbersArePerConnection) {
  auto a = numbers_add_sip(conn_, "s1", "100", "");
  auto b = numbers_add_sip(conn_, "s2", " 100 ", "");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->sid, "sip:s1:100");
  auto again = numbers_add_sip(conn_, "s1", "100", "");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "conflict");
  EXPECT_EQ(again.error().message, "The number already exists on this connection.");
  // The spaces go and the 00 prefix becomes a plus, giving +40213001122. The sid is built from
  // that result and not from the typed text, so two spellings of one number meet in the same sid.
  auto intl = numbers_add_sip(conn_, "s1", "0040 21 300 11 22", "x");
  ASSERT_TRUE(intl.ok());
  EXPECT_EQ(intl->e164, "+40213001122");
  EXPECT_EQ(intl->sid, "sip:s1:+40213001122");
  EXPECT_EQ(intl->provider, NumberProvider::sip);
  EXPECT_EQ(intl->route, NumberRoute::sip);
  EXPECT_EQ(numbers_add_sip(conn_, "s1", "10a", "").error().code, "invalid_input");
  // Counts 100 and the international number; the repeated 100 and the malformed 10a added no row,
  // and the 100 on s2 belongs to the other connection.
  EXPECT_EQ(numbers_of_sip_account(conn_, "s1")->size(), 2u);
}

TEST_F(NumberStore, LookupsAndSharedNumbersAreDeterministic) {
  // Two rows may share one number because their sids differ, here PN1 and sip:s1:+40213001122. A
  // lookup by number then needs a fixed rule for which row answers.
  NumberRecord carrier = twilio("PN1", "+40213001122");
  auto dialled = numbers_add_sip(conn_, "s1", "+40213001122", "");
  ASSERT_TRUE(dialled.ok());
  // The oldest row answers, whichever was written first.
  exec(conn_, "UPDATE numbers SET created_at = created_at - 1000 WHERE sid = 'sip:s1:+40213001122'");
  auto found = numbers_get_by_e164(conn_, "+40213001122");
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->id, dialled->id);
  exec(conn_, "UPDATE numbers SET created_at = 5");  // same stamp: the first row written
  EXPECT_EQ((*numbers_get_by_e164(conn_, "+40213001122"))->id, carrier.id);
  // An unknown number or sid is a successful lookup with an empty optional, while an unknown id in
  // numbers_get is an error.
  EXPECT_FALSE(numbers_get_by_e164(conn_, "+40000000000")->has_value());
  EXPECT_EQ((*numbers_get_by_sid(conn_, "PN1"))->id, carrier.id);
  EXPECT_FALSE(numbers_get_by_sid(conn_, "nope")->has_value());
  EXPECT_EQ(numbers_get(conn_, "nope").error().message, "The number doesn't exist.");
}

TEST_F(NumberStore, PatchesChangeOnlyWhatTheyCarry) {
  NumberRecord n = twilio("PN1", "+40213001122", "A");
  numbers::Schedule s{false, "Program", {numbers::ScheduleInterval{0, 540, 1020}}};
  NumberPatch full = agent_patch("a1");
  full.schedule = s;
  // Typed with 00 and spaces, and expected back as +40722000111.
  full.fallback_number.state = json::Patch<std::string>::State::set;
  full.fallback_number.value = "0040 722 000 111";
  // The rule's number is in national form and is stored as +40722000222. The fallback number is
  // stricter: the end of this test shows 0722000111 refused there.
  full.forward_rules = numbers::ForwardRules{{{"0722 000 222", "a1"}}, std::nullopt};
  auto all = numbers_update(conn_, n.id, full);
  ASSERT_TRUE(all.ok()) << all.error().text();
  EXPECT_EQ(all->agent_id, "a1");
  EXPECT_EQ(all->status, NumberStatus::active);
  EXPECT_EQ(all->schedule, s);
  EXPECT_EQ(all->fallback_number, "+40722000111");
  EXPECT_EQ(all->forward_rules.rules.at(0).from, "+40722000222");

  NumberPatch label;
  label.label = "  Nume nou  ";
  auto relabelled = numbers_update(conn_, n.id, label);
  ASSERT_TRUE(relabelled.ok());
  EXPECT_EQ(relabelled->label, "Nume nou");
  // The expected record is the previous one with only the label and the update time replaced.
  // Comparing whole records makes the test fail if a label patch disturbs any other field.
  NumberRecord expect = *all;
  expect.label = "Nume nou";
  expect.updated_at = relabelled->updated_at;
  EXPECT_EQ(*relabelled, expect);
  EXPECT_EQ(relabelled->created_at, n.created_at);

  // Blank text is stored as no number. The next line puts a number back, so that the explicit
  // clear after it has something to remove.
  EXPECT_EQ(numbers_update(conn_, n.id, fallback("   "))->fallback_number, std::nullopt);
  EXPECT_EQ(numbers_update(conn_, n.id, fallback("+40722000111"))->fallback_number, "+40722000111");
  EXPECT_EQ(numbers_update(conn_, n.id, fallback(std::nullopt))->fallback_number, std::nullopt);
  EXPECT_EQ(patch_error(n, fallback("0722000111")),
            "invalid_input: The forwarding number must be in international format (+40…).");
}

TEST_F(NumberStore, AgentAssignmentDrivesTheStatus) {
  NumberRecord n = twilio("PN1", "+40213001122");
  ASSERT_TRUE(numbers_set_status(conn_, n.id, NumberStatus::error).ok());
  NumberPatch label;
  label.label = "x";
  EXPECT_EQ(numbers_update(conn_, n.id, label)->status, NumberStatus::error);  // untouched agent keeps it
  // Clearing the agent recomputes the status even from error, unlike the label patch before it.
  EXPECT_EQ(numbers_update(conn_, n.id, agent_patch(std::nullopt))->status, NumberStatus::unassigned);
  EXPECT_EQ(patch_error(n, agent_patch("nobody")), "not_found: The agent doesn't exist.");
  // Reads the row again to show that the patch naming an unknown agent didn't change the status.
  EXPECT_EQ(numbers_get(conn_, n.id)->status, NumberStatus::unassigned);
  NumberPatch bad_schedule;
  // A schedule that isn't always on needs at least one interval; this one has none.
  bad_schedule.schedule = numbers::Schedule{false, "", {}};
  EXPECT_EQ(patch_error(n, bad_schedule), "invalid_input: Add at least one interval or choose “24/7”.");
  EXPECT_EQ(patch_error(NumberRecord{.id = "nope"}, label), "not_found: The number doesn't exist.");
}

TEST_F(NumberStore, RoutesStatusesAndDeletion) {
  NumberRecord n = twilio("PN1", "+40213001122");
  auto sip = numbers_set_route(conn_, n.id, NumberRoute::sip, std::string("s1"));
  ASSERT_TRUE(sip.ok());
  EXPECT_EQ(sip->sip_account_id, "s1");
  // Passing a connection together with the stream route is accepted, but the connection is
  // dropped, so a stream number holds no sip_account_id.
  auto stream = numbers_set_route(conn_, n.id, NumberRoute::stream, std::string("s1"));
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->route, NumberRoute::stream);
  EXPECT_EQ(stream->sip_account_id, std::nullopt);
  EXPECT_EQ(numbers_set_route(conn_, "nope", NumberRoute::sip, std::nullopt).error().code, "not_found");
  // Setting the status of an unknown id succeeds without a row to change, whereas routing and
  // deletion report the missing number.
  EXPECT_TRUE(numbers_set_status(conn_, "nope", NumberStatus::active).ok());
  EXPECT_EQ(numbers_delete(conn_, "nope").error().message, "The number doesn't exist.");
  ASSERT_TRUE(numbers_delete(conn_, n.id).ok());
  EXPECT_TRUE(numbers_list(conn_)->empty());
}

TEST_F(NumberStore, ABadStoredValueFailsEveryReadThatMeetsIt) {
  NumberRecord n = twilio("PN1", "+40213001122");
  twilio("PN2", "+40213001123");
  // With the CHECK constraints on, SQLite could refuse the odd values before any read met them.
  exec(conn_, "PRAGMA ignore_check_constraints = ON");
  for (const char* sql : {"UPDATE numbers SET status = 'odd' WHERE sid = 'PN1'",
                          "UPDATE numbers SET provider = 'odd' WHERE sid = 'PN1'",
                          "UPDATE numbers SET route = 'odd' WHERE sid = 'PN1'",
                          "UPDATE numbers SET schedule = '{' WHERE sid = 'PN1'"}) {
    // Each bad value is undone before the next, so every case is tested alone. ROLLBACK TO keeps
    // the savepoint open, which is why a RELEASE follows it.
    exec(conn_, "SAVEPOINT bad");
    exec(conn_, sql);
    // Only PN1 is damaged, yet the whole list fails: the bad row isn't skipped and PN2 isn't
    // returned without it.
    EXPECT_EQ(numbers_list(conn_).error().code, "db") << sql;
    EXPECT_EQ(numbers_get(conn_, n.id).error().code, "db") << sql;
    exec(conn_, "ROLLBACK TO bad; RELEASE bad");
  }
  EXPECT_EQ(numbers_list(conn_)->size(), 2u);
}

TEST_F(NumberStore, CatalogueAccesses) {
  // From here conn_ is moved from, so every access in this test has to go through the lock.
  DbLock lock(std::move(conn_));
  auto tx = db_telnyx_number_import(lock, "tx1", "+40213001123", "s1");
  ASSERT_TRUE(tx.ok()) << tx.error().text();
  EXPECT_EQ(tx->label, "");
  auto zd = db_zadarma_number_import(lock, "0040 21 300 11 22", "s2");
  ASSERT_TRUE(zd.ok()) << zd.error().text();
  // The sid keeps the text exactly as given while e164 is normalised. The lookup by sid below
  // therefore uses the same spelling, spaces included.
  EXPECT_EQ(zd->sid, "zadarma:0040 21 300 11 22");
  EXPECT_EQ(zd->e164, "+40213001122");
  EXPECT_EQ((*db_zadarma_number_by_sid(lock, "0040 21 300 11 22"))->id, zd->id);
  EXPECT_EQ(db_numbers_telnyx(lock)->size(), 1u);
  EXPECT_EQ(db_numbers_zadarma(lock)->front().id, zd->id);
  EXPECT_TRUE(db_numbers_by_provider(lock, NumberProvider::twilio)->empty());
  EXPECT_EQ(db_numbers_of_sip_account(lock, "s1")->size(), 1u);
  EXPECT_EQ((*db_number_by_e164(lock, "+40213001123"))->id, tx->id);

  // An edit keeps `error`; routing to SIP repairs it.
  ASSERT_TRUE(db_number_set_status_b(lock, tx->id).ok());
  auto edited = db_number_update_keep_error(lock, tx->id, agent_patch("a1"));
  ASSERT_TRUE(edited.ok()) << edited.error().text();
  EXPECT_EQ(edited->status, NumberStatus::error);
  EXPECT_EQ(edited->agent_id, "a1");
  // The repaired status depends on the agent: tx has a1 and becomes active, while zd has none and
  // becomes unassigned.
  EXPECT_EQ(db_number_set_route_status(lock, tx->id, std::string("s1"))->status, NumberStatus::active);
  EXPECT_EQ(db_number_mark_error(lock, zd->id)->status, NumberStatus::error);
  EXPECT_EQ(db_number_set_route_status(lock, zd->id, std::string("s2"))->status, NumberStatus::unassigned);
  EXPECT_EQ(db_number_route_stream(lock, zd->id)->route, NumberRoute::stream);
  EXPECT_EQ(db_number_set_route_locked(lock, zd->id, std::nullopt)->route, NumberRoute::sip);

  EXPECT_EQ(db_number_fallback_set(lock, tx->id, "+40722000111")->fallback_number, "+40722000111");
  EXPECT_EQ(db_number_fallback_set_opt(lock, tx->id, std::nullopt)->fallback_number, std::nullopt);
  ASSERT_TRUE(db_number_forwarded_set(lock, tx->id, "+40722000999", 1234).ok());
  auto fwd = db_number_get_locked(lock, tx->id);
  EXPECT_EQ(fwd->last_forwarded_from, "+40722000999");
  EXPECT_EQ(fwd->last_forwarded_at, 1234);

  // A failed deletion leaves the private key in place.
  ASSERT_TRUE(with_db(lock, [](Connection& c) {
                return c.execute("INSERT INTO settings (key, value) VALUES ('twilio.prev_voice.PN9', '{}')");
              }).ok());
  // The number and its settings key go together: for an unknown number the call fails and the key
  // is still counted below.
  EXPECT_FALSE(db_number_delete_prev_voice(lock, "nope", "twilio.prev_voice.PN9").ok());
  EXPECT_EQ(with_db(lock, [](Connection& c) { return c.query_int("SELECT count(*) FROM settings WHERE key LIKE 'twilio.%'"); }).value(), 1);
  ASSERT_TRUE(db_number_delete_prev_voice(lock, zd->id, "twilio.prev_voice.PN9").ok());
  EXPECT_EQ(with_db(lock, [](Connection& c) { return c.query_int("SELECT count(*) FROM settings WHERE key LIKE 'twilio.%'"); }).value(), 0);
  EXPECT_TRUE(db_number_delete(lock, tx->id).ok());
  // An empty list also confirms that the earlier call removed zd along with its key.
  EXPECT_TRUE(db_numbers_list(lock)->empty());
}

}  // namespace
}  // namespace corvane::db::testing
