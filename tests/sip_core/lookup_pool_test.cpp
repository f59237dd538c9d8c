// Host lookups that never return, as during a DNS outage: eight running
// user agents configured by name, on a program's runtime with its local
// server. The lookups hold only the resolver's own threads: a carrier's
// voice webhook and a database command are still answered, the user agents
// stop when asked, and the runtime stops without waiting for a lookup.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/commands/command_table.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "base/log.hpp"
#include "common/http_exchange.hpp"
#include "common/local_server_world.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/routes/webhooks.hpp"
#include "telephony/signature.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/ua/host_resolver.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {
namespace {

using namespace std::chrono_literals;

// A lookup that never returns until the gate opens (at the test's end, so
// that its threads leave), counting the lookups that got in.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void let_go() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
  int inside() {
    std::lock_guard lock(mu);
    return entered;
  }
};
struct GateOpener {
  std::shared_ptr<Gate> gate;
  ~GateOpener() { gate->let_go(); }
};

// Waits (real time, bounded) for `f`; false when it did not end in time.
template <class T>
bool ready(std::future<T>& f, std::chrono::seconds limit = 60s) {
  return f.wait_for(limit) == std::future_status::ready;
}

TEST(SipLookupPool, LookupsThatNeverReturnHoldNothingElse) {
  log::Capture cap;
  auto gate = std::make_shared<Gate>();
  SipHostResolver resolver([gate](const std::string&) -> stack::SipDnsAddresses {
    std::unique_lock lock(gate->mu);
    ++gate->entered;
    gate->cv.wait(lock, [&] { return gate->open; });
    return stack::SipDnsFailure{stack::SipDnsFailure::Kind::no_answer, "let go"};
  });

  testing::LocalServerWorld world;  // the program's runtime: two blocking threads
  commands::app_runtime_attach(world.app, world.rt);
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
  constexpr const char* kBase = "https://pub.example";
  ASSERT_TRUE(secret_set(world.state->vault, twilio::kAuthTokenSecret, kToken).ok());
  Settings s = app_state_settings(*world.state);
  s.public_url = kBase;
  ASSERT_TRUE(app_state_save_settings(*world.state, s).ok());
  if (!world.state->sip_uas) world.state->sip_uas = std::make_shared<SipUaRegistry>(world.rt.clock());
  SipUaRegistry& registry = *world.state->sip_uas;

  // Eight connections, each to a server known only by name.
  for (int i = 1; i <= 8; ++i) {
    SipUaAccount a;
    a.id = "s" + std::to_string(i);
    a.label = "pbx " + std::to_string(i);
    a.password = "pw";
    a.config.server = "pbx" + std::to_string(i) + ".test";
    a.config.port = 5060;
    a.config.username = "100";
    SipUaEnv env = sip_ua_env(world.app, world.rt);
    env.host_lookup = sip_system_host_lookup(resolver);
    registry.ua_insert(a.id, sip_ua_spawn(std::move(env), std::move(a)));
  }
  // Declared after the futures below would be too late: it opens the gate
  // first on the way out, so that a failed wait still lets them end.
  std::future<testing::HttpAnswer> webhook;
  std::future<std::optional<Result<std::string>>> command;
  GateOpener opener{gate};
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (gate->inside() < int(SipHostResolver::kThreads) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(gate->inside(), int(SipHostResolver::kThreads));

  // A carrier's webhook (its number looked up in the database) and a
  // command of the interface, both on the blocking pool.
  webhook = std::async(std::launch::async, [&] {
    const std::string path(telephony::kVoicePath);
    const telephony::FormParams params = {{"To", "+40399999999"}, {"CallSid", "CA1"}};
    const std::string headers = "Content-Type: application/x-www-form-urlencoded\r\nX-Twilio-Signature: " +
                                telephony::twilio_signature_compute(kToken, std::string(kBase) + path, params) +
                                "\r\n";
    return testing::http_exchange(
        port, testing::http_request("POST", path, port, headers, twilio::twilio_form_body(params)));
  });
  auto answered = std::make_shared<std::promise<std::optional<Result<std::string>>>>();
  command = answered->get_future();
  shell::CommandCall call;
  call.name = "agent_list";
  call.args_json = "{}";
  call.reply = [answered](Result<std::string> r) { answered->set_value(std::move(r)); };
  ASSERT_TRUE(commands::command_dispatch(world.app, call));
  ASSERT_TRUE(ready(webhook)) << "the webhook got no answer";
  const auto hook = webhook.get();
  EXPECT_EQ(hook.status, 200) << hook.raw;
  EXPECT_NE(hook.body.find("<Reject"), std::string::npos) << hook.body;
  ASSERT_TRUE(ready(command)) << "the command got no answer";
  const auto listed = command.get();
  ASSERT_TRUE(listed && listed->ok()) << (listed && !listed->ok() ? listed->error().message : "");
  EXPECT_EQ(listed->value(), "[]");
  // No more lookups than the resolver's threads ever ran.
  EXPECT_EQ(gate->inside(), int(SipHostResolver::kThreads));

  // The user agents end when asked, as the program's exit asks them.
  EXPECT_TRUE(registry.ua_stop_all(kSipUaStopAllWait));
  auto stopped = std::async(std::launch::async, [&] { world.rt.shutdown(); });
  ASSERT_TRUE(ready(stopped)) << "the runtime did not stop";
  // Every task unwound when cancelled: none waited out the runtime's grace.
  std::size_t held = 0;
  for (const auto& r : cap.records()) held += r.text.find("nu s-au încheiat după anulare") != std::string::npos;
  EXPECT_EQ(held, 0u);
}

}  // namespace
}  // namespace corvane::sip
