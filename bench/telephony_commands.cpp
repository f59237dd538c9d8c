// The telephony commands: the settings reaction to a changed public address
// while a tunnel runs (it must return without waiting for the kill, the
// address change or the synchronisation it starts), and number_import
// against an in-process Twilio double that answers at once, on a real
// database file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>


#include "common/json_http_double.hpp"
#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/commands.hpp"
#include "telephony/numbers.hpp"
#include "telephony/rest/client.hpp"

namespace corvane::bench {
namespace {

namespace asio = boost::asio;

constexpr const char* kSid = "ACa1b2c3d4e5f60718293a4b5c6d7e8f90";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// An IncomingPhoneNumber resource whose sid is taken from the path.
std::string number_answer(const std::string& target) {
  // The sid is what stands between the last slash and ".json": a target ending in
  // "/PN00000000000000000000000100000007.json" gives that sid, and its last nine characters make
  // the number "+40100000007". The sid needs at least nine characters, because substr throws when
  // its start lies past the end.
  const auto slash = target.rfind('/');
  const auto dot = target.rfind(".json");
  const std::string pn = target.substr(slash + 1, dot - slash - 1);
  const std::string digits = pn.substr(pn.size() - 9);
  return R"({"sid":")" + pn + R"(","phone_number":"+40)" + digits +
         R"(","friendly_name":"Birou","voice_url":"https://old.example/voice","voice_method":"POST",)"
         R"("status_callback":"","status_callback_method":"POST","voice_application_sid":"AP1",)"
         R"("trunk_sid":null})";
}

// Members are destroyed in reverse order, so app goes before rt, the runtime attached to it. Keep
// rt declared above app.
struct Bench {
  std::filesystem::path dir;
  runtime::Runtime rt;
  App app;
};

// Both benchmarks share this one state. The function-local statics build it on the first call and
// later calls only return it, so whatever one benchmark stores, the other finds.
Bench& bench() {
  static Bench b;
  static const bool ready = [] {
    b.dir = std::filesystem::temp_directory_path() / "corvane_bench_telephony_commands";
    // BM_NumberImport counts its sids from the same start in every process, so a database left by
    // an earlier run would already hold them.
    std::filesystem::remove_all(b.dir);
    AppStateOpenOptions options;
    options.secret_store = std::make_shared<MemorySecretStore>();
    auto state = app_state_open(b.dir, options);
    if (!state) std::abort();
    b.app.state = std::move(state).value();
    b.app.state->providers = std::make_shared<ProviderHub>(HttpClient(), BaseOverrides{});
    commands::app_runtime_attach(b.app, b.rt);
    return true;
  }();
  (void)ready;
  return b;
}

// The value is stored as JSON text, so a string must arrive with its own quotes, as the callers
// below build it. A failed lock or write aborts, since a benchmark on half a configuration would
// measure something else.
void put(AppState& state, std::string_view key, const std::string& json_text) {
  auto g = state.db->lock();
  if (!g || !db::settings_private_put(g->conn(), key, json_text)) std::abort();
}

void BM_SettingsReaction(benchmark::State& state) {
  Bench& b = bench();
  // A tunnel double: its task owns the runtime until it is killed, and the
  // address change and the synchronisation are only counted.
  telephony::TelephonyOps ops = telephony::telephony_ops();
  // Atomic, so the hook may count from whichever thread calls it; it is captured by reference and
  // has to outlive the calls.
  std::atomic<int> syncs{0};
  ops.tunnel_host = [&b](const App&) {
    telephony::TunnelHost h;
    h.rt = &b.rt;
    h.public_url_changed = [](std::optional<std::string>) -> asio::awaitable<void> { co_return; };
    h.task = [](std::shared_ptr<telephony::TunnelRuntime>, telephony::TunnelHost,
                std::uint64_t) -> asio::awaitable<void> { co_return; };
    return h;
  };
  ops.public_url_sync_task = [&syncs](const App&, bool) { syncs.fetch_add(1); };
  Settings old_settings = app_state_settings(*b.app.state);
  old_settings.auto_answer = true;
  old_settings.public_url = std::nullopt;
  // The two settings differ in public_url alone, from none to an address, so that change is all
  // there is to react to.
  Settings new_settings = old_settings;
  new_settings.public_url = "https://pub.example";
  const auto tunnel = telephony::tunnel_runtime_of(*b.app.state);
  for (auto _ : state) {
    // Every iteration needs a running tunnel to react to, and launching it is kept out of the
    // measured time.
    state.PauseTiming();
    (void)telephony::tunnel_launch(tunnel, ops.tunnel_host(b.app));
    state.ResumeTiming();
    telephony::telephony_settings_changed(b.app, old_settings, new_settings, ops);
  }
  // Checked once after the loop, so it speaks for the tunnel of the last iteration.
  if (telephony::tunnel_is_running(*tunnel)) state.SkipWithError("the tunnel was not killed");
  // A plain total over the run's iterations, not a figure per call: 1,000 iterations with one
  // synchronisation each show 1000.
  state.counters["syncs"] = double(syncs.load());
}
BENCHMARK(BM_SettingsReaction)->Unit(benchmark::kMicrosecond);

void BM_NumberImport(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the double and its address then stay the same throughout.
  static testing::JsonHttpDouble twilio(number_answer);
  Bench& b = bench();
  put(*b.app.state, db::keys::kTwilioApiBase, "\"" + twilio.base() + "\"");
  put(*b.app.state, db::keys::kTwilioAccountSid, std::string("\"") + kSid + "\"");
  if (!secret_set(b.app.state->vault, twilio::kAuthTokenSecret, kToken)) std::abort();
  Settings s = app_state_settings(*b.app.state);
  s.public_url = "https://pub.example";
  if (!app_state_save_settings(*b.app.state, s)) std::abort();
  static std::uint64_t next = 0;  // every run of the benchmark imports new numbers
  for (auto _ : state) {
    char sid[40];
    // "PN", 23 zeros and nine digits make 34 characters, which fit the buffer with the terminator.
    // Counting from 100000000 keeps the last part at nine digits for 900 million imports, and
    // number_answer turns those digits into a distinct phone number for each sid.
    std::snprintf(sid, sizeof sid, "PN%023d%09llu", 0, static_cast<unsigned long long>(100000000 + next++));
    // block_on waits for the coroutine's result, so an iteration covers the whole import,
    // including the exchange with the double.
    auto imported = b.rt.block_on(telephony::number_import(b.app, b.rt, sid));
    if (!imported || imported->status != NumberStatus::unassigned) {
      state.SkipWithError(imported ? "the number is not unassigned" : imported.error().text().c_str());
      // SkipWithError marks the run as failed but does not leave a range-for loop, so the break is
      // what stops at the first failed import.
      break;
    }
  }
}
BENCHMARK(BM_NumberImport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
