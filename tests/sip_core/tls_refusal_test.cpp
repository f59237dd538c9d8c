// A TLS server that the user agent refuses, on loopback: the account's
// status says why in the interface's language, read again in another one:
// a server that speaks only TLS 1.0 (as an old PBX's bundled stack does),
// a certificate for another name, one from an authority we don't trust.
#include <gtest/gtest.h>

#include "clock_steps.hpp"
#include "peer_process.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {
namespace {

TEST(TlsRefusals, TheStatusSaysWhyTheServerWasRefused) {
  struct Case {
    std::string version;
    std::vector<std::string> names;  // what the certificate names
    bool other_ca;                   // trust another authority than the server's
    std::string en, ro;
  };
  const Case cases[] = {
      {"1.0", {"localhost", "127.0.0.1"}, false,
       "the server offers only an outdated TLS version (TLS 1.2 or newer is needed)",
       "serverul oferă doar o versiune învechită de TLS (e nevoie de TLS 1.2 sau mai nou)"},
      {"1.2", {"pbx.other.test"}, false, "the server's certificate was issued for another name than the server's",
       "certificatul serverului e emis pentru alt nume decât cel al serverului"},
      {"1.3", {"localhost", "127.0.0.1"}, true, "the server's certificate isn't issued by a trusted authority",
       "certificatul serverului nu e emis de o autoritate de încredere"},
  };
  peers::TlsServer elsewhere("1.3");  // only its authority is used
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + c.names.front());
    peers::TlsServer server(c.version, c.names);
    runtime::ManualClock clock;
    runtime::Runtime rt({.clock = &clock});
    SipUaEnv env;
    env.io = &rt.io();
    env.clock = &clock;
    env.events = [](std::string_view, json::Value) {};
    env.tls_test_ca = c.other_ca ? elsewhere.ca_file() : server.ca_file();
    SipUaAccount account;
    account.id = "t1";
    account.label = "Birou";
    account.config.server = "127.0.0.1";
    account.config.port = server.port;
    account.config.transport = SipTransport::tls;
    account.config.username = "100";
    ui_language_set(UiLanguage::En);
    auto ua = sip_ua_spawn(env, account);
    sip_testing::wait_armed(clock, 2);  // the attempt's limit, then the wait after it
    auto status = sip_status_snapshot(*ua.shared);
    EXPECT_EQ(status.state, SipRegState::error);
    EXPECT_EQ(status.error, "TLS: the secure connection failed: " + c.en) << server.log();
    ui_language_set(UiLanguage::Ro);
    EXPECT_EQ(sip_status_snapshot(*ua.shared).error, "TLS: conexiunea securizată a eșuat: " + c.ro);
    ua.shared->cancel.cancel();
    ua.task.wait();
  }
}

}  // namespace
}  // namespace corvane::sip
