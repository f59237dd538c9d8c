#pragma once
// A stored SIP connection registering, with its stored configuration and
// the password from the vault, through the connection test at a sipp
// registrar (tests/peers/sipp/reg_digest.xml) that checks the digest of its
// user name and password. Tests define CORVANE_PEERS_DIR.
#include <string>

#include "app/app_state.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "sip_core/peer_process.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/sip/ua/test_run.hpp"

namespace corvane::testing {

// The registrar's port is free when the test starts; the connection's
// server is pointed at it. `sent` replaces the password the user agent
// sends (the registrar still expects the stored one).
inline sip::SipTestResult register_at_sipp(runtime::Runtime& rt, AppState& state, const sip::SipAccount& stored,
                                           std::uint16_t port, std::optional<std::string> sent = std::nullopt) {
  auto password = secret_get(state.vault, sip::sip_password_key(stored.id));
  if (!password.ok() || !password.value()) return sip::SipTestResult{false, std::nullopt, "no stored password"};
  sip::peers::Sipp registrar("reg_digest", port, 1, std::nullopt, "127.0.0.1",
                             {"-key", "user", stored.config.username, "-key", "password", *password.value()});
  sip::SipUaAccount account;
  account.id = "test";
  account.label = stored.label;
  account.config = stored.config;
  account.password = sent.value_or(*password.value());
  account.kind = stored.kind;
  sip::SipUaEnv env;
  env.io = &rt.io();
  env.rt = &rt;
  env.clock = &rt.clock();
  return rt.block_on(sip::sip_account_test_run(account, env));
}

}  // namespace corvane::testing
