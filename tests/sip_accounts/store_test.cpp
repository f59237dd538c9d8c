// The SIP connection store on a real database file: insert, read, list,
// carrier lookups, update, delete with the connection's numbers, row
// mapping of odd rows, and the summary with the vault's masked password.
#include <gtest/gtest.h>

#include "db/numbers.hpp"
#include "i18n/language.hpp"
#include "platform/secret_store_memory.hpp"
#include "store_agents/agent_fixture.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::sip {
namespace {

using db::testing::exec;
using db::testing::scalar;

// Exercises the SIP connection store through the inherited conn_, so column defaults, table
// constraints and the removal of numbers are checked together with the mapping to C++ values. Rows
// come from insert(), or from raw SQL where a test needs fixed ids, times or odd values. What the
// store returns is then compared with expected values and, in places, with what scalar() reads
// straight from the table. error_of() flattens a failure to "code: message", so one comparison
// checks both. These texts are English because SetUp selects language 1, and TearDown sets 0
// again.
class SipStore : public db::testing::AgentDb {
 protected:
  // This override hides the base SetUp from the test runner, so it must call it itself before a
  // test uses conn_.
  void SetUp() override {
    AgentDb::SetUp();
    ui_language_set(1);
  }
  void TearDown() override { ui_language_set(0); }
  // ASSERT macros need a void function, so a failed insert is recorded with EXPECT and the test
  // goes on with an empty account.
  SipAccount insert(SipAccountKind kind, const std::string& label, SipConfig config = {}) {
    auto r = sip_account_insert(conn_, kind, label, true, config);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : SipAccount{};
  }
  // An unexpected success gives "ok", which shows up as a plain mismatch and avoids reading an
  // error that isn't there.
  std::string error_of(const Status& st) { return st ? "ok" : st.error().code + ": " + st.error().message; }
  template <class T>
  std::string error_of(const Result<T>& r) {
    return r ? "ok" : r.error().code + ": " + r.error().message;
  }
};

TEST_F(SipStore, InsertTrimsTheLabelAndReadsBack) {
  SipConfig config;
  config.server = "pbx.example.com";
  config.username = "100";
  config.codecs = {Codec::pcma};
  // The label ends in a space and a no-break space (U+00A0), so trimming ASCII blanks alone would
  // leave a tail.
  SipAccount a = insert(SipAccountKind::generic, "  Asterisk birou \u00a0", config);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.label, "Asterisk birou");
  EXPECT_EQ(a.kind, SipAccountKind::generic);
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.config, config);
  EXPECT_EQ(a.created_at, a.updated_at);
  EXPECT_GT(a.created_at, 0);
  // Read from the table itself, to show that the trimmed label was stored and not only returned.
  EXPECT_EQ(scalar(conn_, "SELECT kind || '|' || label FROM sip_accounts"), "generic|Asterisk birou");
  auto again = sip_account_get(conn_, a.id);
  ASSERT_TRUE(again.ok());
  // Comparing whole accounts also covers the config's way through its text column and back.
  EXPECT_EQ(*again, a);
  EXPECT_EQ(error_of(sip_account_get(conn_, "nope")), "not_found: The SIP account doesn't exist.");
}

TEST_F(SipStore, ListIsOldestFirstAndCarrierReadsTakeOneRow) {
  // Raw SQL fixes the times. 'b' goes in before 'a' but is younger (20 against 10), so a list in
  // insertion order would fail.
  exec(conn_, "INSERT INTO sip_accounts (id, kind, label, created_at, updated_at) VALUES "
              "('b', 'twilio', 'Twilio', 20, 20), ('a', 'generic', 'A', 10, 10), ('c', 'twilio', 'T2', 30, 30), "
              "('z', 'zadarma', 'Zadarma', 40, 40)");
  auto list = sip_accounts_list(conn_);
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].id, "a");
  EXPECT_EQ((*list)[3].id, "z");

  auto twilio = sip_account_twilio(conn_);
  ASSERT_TRUE(twilio.ok()) << twilio.error().text();
  ASSERT_TRUE(twilio->has_value());
  // With two Twilio rows the lookup returns one of them, and the test deliberately leaves open
  // which.
  EXPECT_TRUE((*twilio)->id == "b" || (*twilio)->id == "c");
  EXPECT_EQ((*twilio)->config, SipConfig{});  // the column default "{}"
  auto telnyx = sip_account_telnyx(conn_);
  ASSERT_TRUE(telnyx.ok());
  // A carrier without a row is a success holding nothing, unlike sip_account_get, where an unknown
  // id is a not_found error.
  EXPECT_FALSE(telnyx->has_value());
  auto zadarma = sip_account_zadarma(conn_);
  ASSERT_TRUE(zadarma.ok() && zadarma->has_value());
  EXPECT_EQ((*zadarma)->kind, SipAccountKind::zadarma);
}

TEST_F(SipStore, UpdateKeepsKindAndCreationAndRefusesMissingRows) {
  SipAccount a = insert(SipAccountKind::telnyx, "Telnyx");
  // Backdating both times to 5 lets the test tell them apart without waiting for the clock:
  // creation must stay 5, the update time must move past it.
  exec(conn_, "UPDATE sip_accounts SET created_at = 5, updated_at = 5");
  SipConfig changed;
  changed.server = "sip.telnyx.example";
  auto u = sip_account_update(conn_, a.id, " Telnyx 2 ", false, changed);
  ASSERT_TRUE(u.ok()) << u.error().text();
  EXPECT_EQ(u->label, "Telnyx 2");
  EXPECT_FALSE(u->enabled);
  EXPECT_EQ(u->kind, SipAccountKind::telnyx);
  EXPECT_EQ(u->created_at, 5);
  EXPECT_GT(u->updated_at, 5);
  EXPECT_EQ(u->config.server, "sip.telnyx.example");

  ASSERT_TRUE(sip_account_delete_row(conn_, a.id).ok());
  EXPECT_EQ(error_of(sip_account_update(conn_, a.id, "x", true, {})), "not_found: The SIP account doesn't exist.");
  // The count shows that the refused update did not create the row again.
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM sip_accounts"), "0");
  EXPECT_EQ(error_of(sip_account_delete_row(conn_, a.id)), "not_found: The SIP account doesn't exist.");
}

TEST_F(SipStore, DeleteTakesTheNumbersWithIt) {
  SipAccount a = insert(SipAccountKind::generic, "PBX");
  // The second connection is the control: deleting the first must leave its number alone.
  SipAccount b = insert(SipAccountKind::generic, "Other");
  ASSERT_TRUE(db::numbers_add_sip(conn_, a.id, "100", "").ok());
  ASSERT_TRUE(db::numbers_add_sip(conn_, a.id, "*", "").ok());
  ASSERT_TRUE(db::numbers_add_sip(conn_, b.id, "200", "").ok());
  EXPECT_EQ(sip_account_number_count(conn_, a.id).value(), 2u);
  ASSERT_TRUE(sip_account_delete_row(conn_, a.id).ok());
  // Counting for a deleted connection gives 0, not an error.
  EXPECT_EQ(sip_account_number_count(conn_, a.id).value(), 0u);
  // Three numbers were added and two belonged to the deleted connection. One row left means they
  // were removed, not just detached.
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM numbers"), "1");
  EXPECT_EQ(sip_account_number_count(conn_, b.id).value(), 1u);
}

TEST_F(SipStore, RowMappingOfOddRows) {
  // A kind outside the four (only possible without the table's CHECK).
  exec(conn_, "PRAGMA ignore_check_constraints = ON");
  exec(conn_, "INSERT INTO sip_accounts (id, kind, label, enabled, config, created_at, updated_at) VALUES "
              "('k', 'pbx', 'Old', 7, '{}', 1, 2)");
  exec(conn_, "PRAGMA ignore_check_constraints = OFF");
  auto k = sip_account_get(conn_, "k");
  ASSERT_TRUE(k.ok()) << k.error().text();
  // An unknown kind is read as generic, so the row stays usable. A bad config, below, fails the
  // read instead.
  EXPECT_EQ(k->kind, SipAccountKind::generic);
  EXPECT_TRUE(k->enabled);

  // Columns count from 1 and mark where parsing stopped. In the first text the closing quote of
  // "TLS" is character 18; in the second the stray x is character 4; in the third the "o" of "not"
  // is character 2.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"transport":"TLS"})", "db: Database error: unknown variant `TLS`, expected one of `udp`, `tcp`, `tls` at "
                                 "line 1 column 18"},
      {R"({} x)", "db: Database error: trailing characters at line 1 column 4"},
      {R"(not json)", "db: Database error: expected ident at line 1 column 2"},
  };
  for (const auto& [config, error] : bad) {
    exec(conn_, std::string("UPDATE sip_accounts SET config = '") + config + "' WHERE id = 'k'");
    EXPECT_EQ(error_of(sip_account_get(conn_, "k")), error) << config;
    // A list fails as a whole on such a row.
    EXPECT_EQ(error_of(sip_accounts_list(conn_)), error) << config;
  }
  // Blanks and a newline around the object are accepted, while other text after it is not. Keys
  // left out do not make the read fail.
  exec(conn_, "UPDATE sip_accounts SET config = '  {\"max_calls\":2}\n' WHERE id = 'k'");
  auto spaced = sip_account_get(conn_, "k");
  ASSERT_TRUE(spaced.ok()) << spaced.error().text();
  EXPECT_EQ(spaced->config.max_calls, 2u);
}

TEST_F(SipStore, SummaryMasksThePasswordAndCountsNumbers) {
  // The test keeps its own pointer to the store so that it can make reads fail later on.
  auto store = std::make_shared<MemorySecretStore>();
  SecretVault vault = secret_vault_with_store(store);
  SipAccount a = insert(SipAccountKind::generic, "PBX");
  ASSERT_TRUE(db::numbers_add_sip(conn_, a.id, "100", "").ok());
  SipRegStatus status;
  status.state = SipRegState::registered;

  // The order matters: nothing is stored for the first case, and each later password replaces the
  // one before. Five characters show no tail at all, while twelve show the last four.
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> masked;
  } cases[] = {{std::nullopt, std::nullopt}, {"pw100", "••••"}, {"abcdefgh1234", "••••1234"}};
  for (const auto& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(secret_set(vault, sip_password_key(a.id), *c.stored).ok());
    }
    // The caller supplies the status and the masked password; the number count has to come from
    // the database.
    auto s = sip_account_summary_build(conn_, a, status, sip_account_password_masked(vault, a.id));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->password_masked, c.masked);
    EXPECT_EQ(s->number_count, 1u);
    EXPECT_EQ(s->status, status);
    EXPECT_EQ(s->label, "PBX");
  }
  // Passwords are found under this exact name, so a change of format would lose sight of those
  // already saved.
  EXPECT_EQ(sip_password_key("x1"), "sip:x1:password");

  // A locked keyring: a fresh vault whose store refuses every read.
  store->fail(MemorySecretStore::Op::get, "", -1);
  // The last password is still in the shared store, so the empty mask below comes from the refused
  // read and not from a missing entry.
  SecretVault locked = secret_vault_with_store(store);
  auto s = sip_account_summary_build(conn_, a, status, sip_account_password_masked(locked, a.id));
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s->password_masked, std::nullopt);
  // The key must be present with an explicit null, not left out of the JSON.
  EXPECT_NE(json::to_text(*s).find(R"("password_masked":null)"), std::string::npos);
}

}  // namespace
}  // namespace corvane::sip
