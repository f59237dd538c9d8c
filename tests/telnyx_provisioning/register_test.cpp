// The connected Telnyx connection registers, with what the connect stored
// (configuration and password), at a registrar that checks its digest.
#include <gtest/gtest.h>

#include "common/sipp_register.hpp"
#include "telnyx_provisioning/world.hpp"

namespace corvane::telnyx_test {
namespace {

TEST(TelnyxRegister, TheStoredConnectionRegisters) {
  TelnyxWorld t(telnyx_account());
  const std::uint16_t port = sip::peers::free_port();
  put_setting(t.w, db::keys::kTelnyxSipServer, "127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(t.w.run("telnyx_connect", {{"api_key", kKey}})["ready"], true);
  const auto account = sip::db_sip_account_telnyx(*t.w.state->db).value();
  ASSERT_TRUE(account);
  EXPECT_EQ(t.fake.state()["connections"][0]["user_name"], account->config.username);
  const sip::SipTestResult r = testing::register_at_sipp(t.w.rt, *t.w.state, *account, port);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.status_code, 200);
  // The registrar does check: another password is refused.
  const sip::SipTestResult wrong = testing::register_at_sipp(t.w.rt, *t.w.state, *account, port, "not-the-password");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.status_code, 403);
}

}  // namespace
}  // namespace corvane::telnyx_test
