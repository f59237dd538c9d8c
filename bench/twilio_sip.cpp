// The Twilio SIP provisioning: the routing function's source rendered and
// hashed (what the status command does for every look at the connection),
// and a `twilio_sip_connect` that finds everything in place and creates
// nothing, against an in-process Twilio double that answers at once, on a
// real database file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>


#include "common/command_answers.hpp"
#include "common/json_http_double.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/provision/function.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/sip/provision/resources.hpp"
#include "telephony/twilio_sip.hpp"

namespace corvane::bench {
namespace {

namespace asio = boost::asio;

constexpr const char* kSid = "ACa1b2c3d4e5f60718293a4b5c6d7e8f90";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kList = "CL00000000000000000000000000000001";
constexpr const char* kDomain = "corvane-abc123.sip.twilio.com";
constexpr const char* kPn = "PN00000000000000000000000000000009";

// What Twilio answers for the resources of a connection in place: the
// account, the list and its mapping, the credential, the domain, the
// service and the number; every answer at once.
std::string answer_for(const std::string& target) {
  // The first match wins, so the order matters: a mapping path that lies under "/SIP/Domains/"
  // would also satisfy the next test and get the domain's answer instead of the list.
  if (target.ends_with("/CredentialListMappings.json")) return std::string(R"({"contents":[{"sid":")") + kList + "\"}]}";
  if (target.find("/SIP/Domains/") != std::string::npos)
    return std::string(R"({"sid":"SD1","domain_name":")") + kDomain + "\"}";
  if (target.find("/IncomingPhoneNumbers/") != std::string::npos)
    return std::string(R"({"sid":")") + kPn + R"(","phone_number":"+40311111111","voice_url":"https://x.twil.io/corvane",)"
           R"("voice_method":"POST","status_callback":"","status_callback_method":"POST","voice_application_sid":"",)"
           R"("trunk_sid":null})";
  // Only the account itself ends in its sid and ".json"; the resources below it have a longer path
  // and are handled above or by the general answer.
  if (target.ends_with(std::string(kSid) + ".json")) return R"({"friendly_name":"Test Co","status":"active"})";
  return R"({"sid":"XX1"})";
}

void BM_FunctionSource(benchmark::State& state) {
  sip::TwilioSipResources r;
  r.domain_name = kDomain;
  r.function_domain = "corvane-abc123-1000.twil.io";
  // The digest is taken from the source rendered for the same domain, so the check in the loop has
  // to find the function current. A different domain name here would change the source and with it
  // the digest.
  r.code_hash = telephony::provision::sha256_hex(telephony::provision::twilio_function_source(kDomain));
  for (auto _ : state) {
    const bool outdated = telephony::provision::twilio_function_outdated(r);
    if (outdated) state.SkipWithError("the recorded digest should match");
    benchmark::DoNotOptimize(outdated);
  }
}
BENCHMARK(BM_FunctionSource)->Unit(benchmark::kMicrosecond);

// Takes JSON text, so strings come with their quotes. Setup errors abort rather than let the
// benchmark run with a missing setting.
void put(AppState& state, std::string_view key, const std::string& json_text) {
  auto g = state.db->lock();
  if (!g || !db::settings_private_put(g->conn(), key, json_text)) std::abort();
}

// Everything is local, so each call by the library sets up its own double, runtime and database.
// Locals are destroyed in reverse order: the app goes first, then the runtime, then the double
// that answers it.
void BM_ConnectReuse(benchmark::State& state) {
  testing::JsonHttpDouble twilio(answer_for);
  runtime::Runtime rt;
  const auto dir = std::filesystem::temp_directory_path() / "corvane_bench_twilio_sip";
  // Each call starts from an empty database, without the account and number recorded by the one
  // before.
  std::filesystem::remove_all(dir);
  AppStateOpenOptions options;
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto opened = app_state_open(dir, options);
  if (!opened) {
    state.SkipWithError("no state");
    return;
  }
  App app;
  app.state = std::move(opened).value();
  app.state->providers = std::make_shared<ProviderHub>(HttpClient(), BaseOverrides{});
  commands::app_runtime_attach(app, rt);
  AppState& s = *app.state;
  // All three service addresses point to the one double, which tells the resources apart by path
  // alone.
  const std::string base = "\"" + twilio.base() + "\"";
  put(s, db::keys::kTwilioApiBase, base);
  put(s, db::keys::kTwilioServerlessBase, base);
  put(s, db::keys::kTwilioServerlessUploadBase, base);
  put(s, db::keys::kTwilioAccountSid, std::string("\"") + kSid + "\"");
  if (!secret_set(s.vault, twilio::kAuthTokenSecret, kToken)) std::abort();
  // The connection in place: every resource recorded, the function current.
  auto account = telephony::twilio_sip_account_prepare(*s.db, sip::TwilioSipRequest{"dublin", SipTransport::udp, {}});
  if (!account) std::abort();
  auto saved = telephony::provision::sip_account_resources_edit(*s.db, *account, [](sip::TwilioSipResources& r) {
    // The same list sid is recorded as the credential list and as the registration mapping, and it
    // is also what the double returns for the mappings, so record and answer agree.
    r.credential_list_sid = kList;
    r.credential_sid = "CR1";
    r.domain_sid = "SD1";
    r.domain_name = kDomain;
    r.registration_mapping_sid = kList;
    r.service_sid = "ZS1";
    r.service_unique_name = "corvane-abc123";
    r.environment_sid = "ZE1";
    r.function_sid = "ZH1";
    r.build_sid = "ZB1";
    r.function_domain = "corvane-abc123-1000.twil.io";
    // The digest of the current source, computed as in BM_FunctionSource, keeps the function from
    // counting as outdated.
    r.code_hash = telephony::provision::sha256_hex(telephony::provision::twilio_function_source(kDomain));
  });
  if (!saved || !secret_set(s.vault, sip::sip_password_key(account->id), "Abcdefghjkmnpqrstuvw2Kq7")) std::abort();
  std::string number_id;
  {
    // The guard lives only in this block, so the database lock is released before the command runs
    // and needs the database itself.
    auto g = s.db->lock();
    // The sid and number match what answer_for returns for an incoming number.
    auto n = db::numbers_import_twilio(g->conn(), kPn, "+40311111111", "");
    if (!n) std::abort();
    // The request names the number by the id of its database record, not by the Twilio sid.
    number_id = n->id;
  }
  // Edge and transport repeat those the account was prepared with, so the request asks for the
  // connection that is already recorded.
  const nlohmann::json args = {
      {"request", {{"edge", "dublin"}, {"transport", "udp"}, {"number_ids", nlohmann::json::array({number_id})}}}};
  for (auto _ : state) {
    const nlohmann::json report = testing::command_answer(app, "twilio_sip_connect", args);
    // A report without "ok" counts as a failure, and the whole report becomes the error text, so
    // the reason shows in the benchmark's output.
    if (report.value("ok", false) != true) {
      state.SkipWithError(report.dump().c_str());
      break;
    }
  }
  // Stops the runtime while the app and the double still exist; both are still in scope for any
  // work it has left.
  rt.shutdown();
}
// The command's work may run on the runtime's threads or wait for the double, which the CPU time
// of this thread would miss, so wall-clock time is used.
BENCHMARK(BM_ConnectReuse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::bench
