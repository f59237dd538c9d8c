// The connected Zadarma login registers, with what the connect stored
// (configuration and password), at a registrar that checks its digest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/carrier_fake.hpp"
#include "common/sipp_register.hpp"
#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "provider_commands/world.hpp"

namespace corvane::zadarma {
namespace {

TEST(ZadarmaRegister, TheStoredLoginRegisters) {
  provider_commands_test::World w;
  const std::uint16_t port = sip::peers::free_port();
  {
    auto g = w.state->db->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::kZadarmaSipServer,
                                         "\"127.0.0.1:" + std::to_string(port) + "\"").ok());
  }
  // No API keys: the connection is made from what the user typed alone.
  const auto answer = w.run("zadarma_connect", {{"sip_login", "555001"}, {"sip_password", "pw-555001-zadarma"}});
  ASSERT_EQ(answer["ready"], true) << answer.dump();
  const auto account = sip::db_sip_account_zadarma(*w.state->db).value();
  ASSERT_TRUE(account);
  const sip::SipTestResult r = testing::register_at_sipp(w.rt, *w.state, *account, port);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.status_code, 200);
}

}  // namespace
}  // namespace corvane::zadarma
