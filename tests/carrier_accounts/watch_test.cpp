// One pass of the number watch per carrier against the carrier fakes: the
// numbers in `error` configured again and back to `unassigned` or
// `active`, the count returned, and the passes that read nothing.
#include <gtest/gtest.h>

#include "db/numbers.hpp"
#include "providers/hub.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/watch.hpp"
#include "telnyx_provisioning/world.hpp"

namespace corvane::telnyx_test {
namespace {

std::uint64_t pass(TelnyxWorld& t, std::string carrier) {
  auto& s = *t.w.state;
  return t.run(telephony::numbers_watch_run(t.w.rt, std::move(carrier), s.db, s.vault, s.providers->http(),
                                            app_state_settings(s)));
}

std::string add_account(World& w) {
  sip::SipConfig config;
  config.telnyx = sip::TelnyxSipResources{"C1", "corvane-abc"};
  auto acc = sip::db_sip_account_insert_carrier(*w.state->db, SipAccountKind::telnyx, config);
  EXPECT_TRUE(acc.ok());
  return acc->id;
}

TEST(NumberWatch, NothingInErrorOrAnUnknownWordReadsNothing) {
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40311111111")})));
  t.import("n1", "+40311111111", add_account(t.w));
  EXPECT_EQ(pass(t, "telnyx"), 0u);
  ASSERT_TRUE(db::db_number_set_status_b(*t.w.state->db, db::db_numbers_telnyx(*t.w.state->db)->front().id).ok());
  EXPECT_EQ(pass(t, "sms"), 0u);
  EXPECT_TRUE(t.fake.requests().empty());
}

TEST(NumberWatch, TelnyxNumbersInErrorAreAttachedAgainAndCounted) {
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+13125550123", "OLD"),
                                             telnyx_number("n2", "+40311111111", "C1"),
                                             telnyx_number("n3", "+40322222222")})));
  const std::string acc = add_account(t.w);
  std::vector<std::string> ids;
  for (auto [sid, e164] : {std::pair{"n1", "+13125550123"}, {"n2", "+40311111111"}, {"gone", "+40399999999"}}) {
    const auto n = t.import(sid, e164, acc);
    ASSERT_TRUE(db::db_number_set_status_b(*t.w.state->db, n.id).ok());
    ids.push_back(n.id);
  }
  t.import("n3", "+40322222222", acc);  // not in error: left alone
  EXPECT_EQ(pass(t, "telnyx"), 2u);
  EXPECT_EQ(db::db_number_get(*t.w.state->db, ids[0])->status, NumberStatus::unassigned);
  EXPECT_EQ(db::db_number_get(*t.w.state->db, ids[1])->status, NumberStatus::unassigned);
  EXPECT_EQ(db::db_number_get(*t.w.state->db, ids[2])->status, NumberStatus::error);
  EXPECT_EQ(t.fake.state()["numbers"][0]["connection_id"], "C1");
  EXPECT_EQ(t.fake.state()["numbers"][0]["hd_voice_enabled"], true);
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n1")), "\"OLD\"");
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n2")), std::nullopt);
  for (const auto& c : t.calls()) EXPECT_EQ(c.find("n3"), std::string::npos) << c;
  EXPECT_EQ(pass(t, "telnyx"), 0u);  // the one that left the account stays in error
}

TEST(NumberWatch, TelnyxWithoutKeyOrConnectionRepairsNothing) {
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40311111111")})), false);
  const auto n = t.import("n1", "+40311111111", add_account(t.w));
  ASSERT_TRUE(db::db_number_set_status_b(*t.w.state->db, n.id).ok());
  EXPECT_EQ(pass(t, "telnyx"), 0u);
  EXPECT_TRUE(t.fake.requests().empty());
}

}  // namespace
}  // namespace corvane::telnyx_test
