// The registration that ends a Twilio SIP connection, through the user
// agent start corvane installs: a start that fails is the report's failed
// last step with everything provisioned left in place, and the next connect
// starts the agent, which registers with the credential Twilio was given.
// Kamailio on loopback stands in for Twilio's edge, whose names don't
// resolve here: the stored account is pointed at it just before the start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/sip_control.hpp"
#include "secrets/vault.hpp"
#include "secrets/vault_index.hpp"
#include "sip_core/peer_process.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/twilio_sip.hpp"
#include "twilio_sip_provisioning/provision_world.hpp"

namespace corvane::twilio_test {
namespace {

// The password kamailio expects for the user "corvane"; long enough for
// the connection to keep it.
constexpr const char* kRegistrarPassword = "Pw-Corvane-Twilio1";

class TwilioSipRegister : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kamailio_ = new sip::peers::Kamailio(); }
  static void TearDownTestSuite() {
    delete kamailio_;
    kamailio_ = nullptr;
  }
  static sip::peers::Kamailio* kamailio_;
};
sip::peers::Kamailio* TwilioSipRegister::kamailio_ = nullptr;

// The connection's registration state once it is registered or 20 s have passed.
std::optional<sip::SipRegStatus> registered_within(sip::SipUaRegistry& registry, const std::string& id) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::optional<sip::SipRegStatus> s;
  while (std::chrono::steady_clock::now() < end) {
    s = registry.status_get(id);
    if (s && s->state == SipRegState::registered) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return s;
}

TEST_F(TwilioSipRegister, AFailedStartIsTheLastStepAndTheNextConnectRegisters) {
  ProvisionWorld p;
  auto made = telephony::twilio_sip_account_prepare(*p.w.state->db, sip::TwilioSipRequest{"dublin", SipTransport::udp, {}});
  ASSERT_TRUE(made.ok());
  const std::string id = made->id;
  p.w.put(sip::sip_password_key(id), kRegistrarPassword);

  // The start as corvane installs it, preceded by what the test arranges.
  startup::startup_hooks().sip_control_install(p.w.app);
  const SipControl real = p.w.state->sip_control.get();
  ASSERT_TRUE(real.start);
  const AppError keyring_down = app_error_new(codes::io, "The keyring didn't answer.");
  bool keyring_fails = true;
  SipControl control = real;
  control.start = [&, real](App a, runtime::Runtime& rt, std::string started) {
    if (keyring_fails) {
      // The vault reads its store afresh, and that read fails once.
      SecretVault fresh = secret_vault_with_store(p.w.store);
      secret_vault_attach_index(fresh, p.w.index);
      p.w.state->vault = fresh;
      p.w.store->fail(MemorySecretStore::Op::get, "", 1, keyring_down);
    } else {
      auto stored = sip::db_sip_account_get(*p.w.state->db, started);
      EXPECT_TRUE(stored.ok());
      sip::SipConfig config = stored->config;
      config.server = "127.0.0.1";
      config.port = kamailio_->udp;
      EXPECT_TRUE(sip::db_sip_account_update(*p.w.state->db, started, stored->label, stored->enabled, config).ok());
    }
    return real.start(std::move(a), rt, std::move(started));
  };
  p.w.state->sip_control.install(control);
  sip::SipUaRegistry& registry = sip::sip_registry(*p.w.state);

  const njson failed = p.connect();
  EXPECT_EQ(failed["ok"], false);
  ASSERT_EQ(failed["steps"].size(), 8u) << failed.dump();
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(failed["steps"][i]["ok"], true) << failed["steps"][i].dump();
  EXPECT_EQ(failed["steps"][7], (njson{{"key", "register"}, {"label", "Registration"}, {"ok", false},
                                       {"detail", "The keyring didn't answer."}}));
  EXPECT_EQ(njson::parse(json::to_text(p.w.state->twilio_sip_last_report.get().value())), failed);
  EXPECT_EQ(p.w.data_changed().back(), (njson{{"entity", "numbers"}, {"id", nullptr}}));
  EXPECT_FALSE(registry.ua_get(id));
  ASSERT_TRUE(registry.failure_get(id));
  EXPECT_EQ(registry.failure_get(id)->message, "The keyring didn't answer.");
  // What was provisioned stays.
  EXPECT_EQ(p.held(), p.recorded());
  EXPECT_EQ(p.stored_number().route, NumberRoute::sip);

  keyring_fails = false;
  const njson again = p.connect();
  ASSERT_EQ(again["ok"], true) << again.dump();
  ASSERT_EQ(again["steps"].size(), 8u) << again.dump();
  const auto resources = *p.account()->config.twilio;
  EXPECT_EQ(again["steps"][7], (njson{{"key", "register"}, {"label", "Registration"}, {"ok", true},
                                      {"detail", "started with " + resources.domain_name->substr(0, 14) +
                                                     ".sip.dublin.twilio.com"}}));
  EXPECT_FALSE(registry.failure_get(id));

  // The agent registers as the user and password Twilio holds.
  const njson credential = p.fake.state()["sip"]["credential_lists"][*resources.credential_list_sid]["credentials"]
                                            [*resources.credential_sid];
  EXPECT_EQ(credential["username"], "corvane");
  EXPECT_EQ(credential["password"], kRegistrarPassword);
  const auto status = registered_within(registry, id);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, SipRegState::registered) << status->error.value_or("") << "\n" << kamailio_->log();

  p.w.rt.block_on(sip_control_stop(p.w.app, p.w.rt, id));
  EXPECT_FALSE(registry.ua_get(id));
}

}  // namespace
}  // namespace corvane::twilio_test
