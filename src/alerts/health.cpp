/*
 * Checks the cloud providers and the phone carriers on a schedule and raises alerts for what fails
 * or runs low. A startup hook spawns one task, in which health_schedule waits, calls
 * health_run_once and, while a carrier keeps failing, repeats carrier_check alone until the next
 * full run is near. Checks follow one another inside that task, while credential loads and
 * alert_raise go to the blocking pool. What was already announced is remembered by the alert
 * core's throttle, which the checks prune once a problem is gone.
 */
#include "alerts/health.hpp"

#include <charconv>

#include "alerts/commands.hpp"
#include "alerts/core.hpp"
#include "providers/provider_test.hpp"
#include "engine/hooks/hooks.hpp"
#include "engine/session/session.hpp"
#include "engine/session_start.hpp"
#include "engine/util.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/contexts/mcp_context.hpp"
#include "app/contexts/providers_context.hpp"
#include "base/log.hpp"
#include "mcp/providers_in_use.hpp"
#include "models/services/service_status.hpp"
#include "providers/fallback.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/telnyx/calls.hpp"
#include "telephony/watch.hpp"
#include "telephony/zadarma/api.hpp"
#include "util/text.hpp"

namespace corvane::alerts {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelBalance, "alerts.health.label_balance",
             "Soldul contului", "Account balance", "Saldo dell'account", "Saldo de la cuenta");
// Used when the answer is valid JSON but its balance is missing or is not a number.
CORVANE_TEXT(kTwilioNoBalance, "alerts.health.twilio_no_balance",
             "Twilio nu a trimis soldul contului.", "Twilio didn't send the account balance.",
             "Twilio non ha inviato il saldo dell'account.", "Twilio no ha enviado el saldo de la cuenta.");
// clang-format on
}  // namespace texts

namespace {

constexpr std::string_view kLog = "alerts/health";
template <class T>
using Async = boost::asio::awaitable<T>;

}  // namespace

// Doubles the wait from 60 seconds up to a ceiling of 900: n = 0, 1, 2, 3 give 60, 120, 240, 480,
// and n = 4 gives 960, cut to 900. Capping the shift at 4 keeps it within the integer's width
// however large n grows.
runtime::Duration health_retry_delay(std::uint32_t n) {
  const std::uint32_t shift = n < 4 ? n : 4;
  const auto delay = std::chrono::seconds(60) * (1u << shift);
  return delay < std::chrono::seconds(900) ? runtime::Duration(delay) : runtime::Duration(std::chrono::seconds(900));
}

// Two decimals in any case: 4.1 with "EUR" gives "4.10 EUR".
std::string balance_amount_text(double balance, std::string_view currency) {
  return fmt::format("{:.2f} {}", balance, currency);
}

// Accepts the balance as a JSON string or a JSON number. A body that is not JSON and a body
// without a usable balance give different errors.
Result<TwilioBalance> twilio_balance_parse(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return twilio::twilio_unexpected_error(texts::kLabelBalance, doc.error().message);
  TwilioBalance out;
  const json::Value* balance = json::member(*doc, "balance");
  bool read = false;
  if (balance && balance->is_string()) {
    const std::string_view text = util::trim(balance->get_ref<const std::string&>());
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out.balance);
    // The whole trimmed text must be the number: " 12.50 " is read as 12.5, while "12.50 USD" is
    // refused because parsing stops before its end.
    read = ec == std::errc() && end == text.data() + text.size() && !text.empty();
  } else if (balance && balance->is_number()) {
    out.balance = balance->get<double>();
    read = true;
  }
  if (!read) return app_error_with_message(codes::provider, i18n::tr(texts::kTwilioNoBalance));
  const std::string* currency = json::string_member(*doc, "currency");
  // A missing currency does not fail the read; it is taken as USD.
  out.currency = currency ? *currency : "USD";
  return out;
}

Async<Result<TwilioBalance>> twilio_balance_read(twilio::TwilioClient client) {
  // Built before the client is moved into the request, since it needs the client's base URL and
  // account SID.
  const std::string url = fmt::format("{}{}{}{}", client.base_url, twilio::kAccountsPath,
                                      twilio::twilio_path_segment(client.account_sid), "/Balance.json");
  auto get = twilio::twilio_request_text(std::move(client), HttpRequest::get(url), texts::kLabelBalance);
  auto body = co_await std::move(get);
  if (!body) co_return std::move(body).error();
  co_return twilio_balance_parse(body.value());
}

namespace {

struct Reading {
  std::string carrier;
  double balance = 0;
  std::string currency;
};

// The stored client of one carrier; none when its credentials are absent or
// cannot be read.
template <class Client>
Async<std::optional<Client>> client_of(runtime::Runtime& rt, std::shared_ptr<AppState> state,
                                       Result<std::optional<Client>> (*load)(db::DbLock&, const SecretVault&,
                                                                             HttpClient)) {
  // The loader takes the database lock, so it runs on the pool. The lambda copies the shared state
  // and the function pointer, and needs nothing from this frame.
  auto loaded = co_await rt.spawn_blocking(
      [state, load] { return load(*state->db, state->vault, state->providers->http()); });
  if (!loaded || !loaded.value()) co_return std::nullopt;
  co_return std::move(*loaded.value());
}

// Has three outcomes: an error when the carrier's read fails, an empty optional when there is no
// client to ask with, or a reading. The carrier name is a reference used after suspension, so the
// caller must keep the string alive until this ends.
Async<Result<std::optional<Reading>>> balance_of(runtime::Runtime& rt, std::shared_ptr<AppState> state,
                                                 const std::string& carrier) {
  if (carrier == "twilio") {
    auto client = co_await client_of(rt, state, &twilio::twilio_client_from_store);
    if (!client) co_return std::optional<Reading>();
    auto read = co_await twilio_balance_read(std::move(*client));
    if (!read) co_return std::move(read).error();
    co_return std::optional<Reading>(Reading{carrier, read->balance, read->currency});
  }
  if (carrier == "telnyx") {
    auto client = co_await client_of(rt, state, &telnyx::telnyx_client_load);
    if (!client) co_return std::optional<Reading>();
    auto read = co_await telnyx::telnyx_balance(std::move(*client));
    if (!read) co_return std::move(read).error();
    co_return std::optional<Reading>(Reading{carrier, read->balance, read->currency});
  }
  // Any name other than the two above lands here, so a new carrier needs its own branch both here
  // and in probe_of.
  auto client = co_await client_of(rt, state, &zadarma::zadarma_client_load);
  if (!client) co_return std::optional<Reading>();
  auto read = co_await zadarma::zadarma_balance(std::move(*client));
  if (!read) co_return std::move(read).error();
  co_return std::optional<Reading>(Reading{carrier, read->balance, read->currency});
}

// The probe of one carrier: none when its credentials are not stored.
Async<std::optional<Status>> probe_of(runtime::Runtime& rt, std::shared_ptr<AppState> state,
                                      const std::string& carrier) {
  if (carrier == "twilio") {
    auto client = co_await client_of(rt, state, &twilio::twilio_client_from_store);
    if (!client) co_return std::nullopt;
    auto fetched = co_await twilio::twilio_account_fetch(std::move(*client));
    // Only success or failure matters; the fetched account is dropped.
    co_return fetched ? Status() : Status(std::move(fetched).error());
  }
  if (carrier == "telnyx") {
    auto client = co_await client_of(rt, state, &telnyx::telnyx_client_load);
    if (!client) co_return std::nullopt;
    // The balance request serves as the probe; its figure is dropped, and balance_of asks again
    // after the numbers watch.
    auto read = co_await telnyx::telnyx_balance(std::move(*client));
    co_return read ? Status() : Status(std::move(read).error());
  }
  auto client = co_await client_of(rt, state, &zadarma::zadarma_client_load);
  if (!client) co_return std::nullopt;
  auto read = co_await zadarma::zadarma_balance(std::move(*client));
  co_return read ? Status() : Status(std::move(read).error());
}

void data_changed_numbers(AppState& state) {
  auto services = engine::engine_services(engine_context(state));
  if (services && services->env.host) engine::emit_data_changed(*services->env.host, DataEntity::numbers, std::nullopt);
}

}  // namespace

// Returns true when at least one probe failed, which makes health_schedule come back early. It
// does not look for an alert target: the numbers watch runs regardless, and alert_raise does
// nothing without one.
Async<bool> carrier_check(std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  static const std::string kCarriers[] = {"twilio", "telnyx", "zadarma"};
  std::vector<std::pair<std::string, Status>> outcomes;
  for (const auto& carrier : kCarriers) {
    auto probe = co_await probe_of(rt, state, carrier);
    // Carriers without a usable client leave no outcome, so they cause neither an alert nor a
    // retry.
    if (probe) outcomes.emplace_back(carrier, std::move(*probe));
  }
  bool retry = false;
  std::vector<Reading> readings;
  for (auto& [carrier, outcome] : outcomes) {
    if (!outcome) {
      // Any failed probe asks for a retry, but only a credit or key cause raises an alert; a
      // timeout, for instance, is just logged and tried again.
      retry = true;
      const AppError& error = outcome.error();
      // The carrier's own text may quote the account's paths: its SID is shown as the interface shows it.
      log::warn(kLog, "verificarea conturilor: {}: {}", carrier, services::twilio_account_sids_masked(error.message));
      const AlertCause cause = alert_cause_of_code(error);
      if (cause == AlertCause::credit || cause == AlertCause::key) {
        AlertEvent event;
        event.alert_class = AlertClass::health;
        event.provider = carrier;
        event.cause = cause;
        event.detail = error_first_sentence(error);
        // Retries can raise the same key, such as "Health|twilio|Key", within minutes; the
        // throttle keeps those inside its 30-minute window quiet.
        co_await rt.spawn_blocking([state, event] { (void)alert_raise(*state, event); });
      }
      // A carrier that failed its probe gets no numbers watch and no balance read in this pass.
      continue;
    }
    const Settings settings = app_state_settings(*state);
    const std::uint64_t repaired = co_await telephony::numbers_watch_run(rt, carrier, state->db, state->vault,
                                                                         state->providers->http(), settings);
    if (repaired > 0) {
      log::info(kLog, "verificarea conturilor: {}: {} număr(e) refăcut(e) după revenirea contului", carrier, repaired);
      data_changed_numbers(*state);
    }
    auto reading = co_await balance_of(rt, state, carrier);
    // An unreadable balance is logged only: it sets no retry, since the account itself has just
    // answered the probe.
    if (!reading) {
      log::info(kLog, "verificarea conturilor: soldul {} nu a putut fi citit: {}", carrier,
                services::twilio_account_sids_masked(reading.error().message));
    } else if (reading.value()) {
      readings.push_back(std::move(*reading.value()));
    }
  }
  // Without a single reading the Balance entries stay, because nothing shows that an account was
  // topped up.
  if (!readings.empty()) {
    bool low = false;
    for (const auto& r : readings) {
      // A balance equal to kLowBalance is not low.
      if (!(r.balance < kLowBalance)) continue;
      low = true;
      AlertEvent event;
      event.alert_class = AlertClass::balance;
      event.amount = balance_amount_text(r.balance, r.currency);
      event.provider = r.carrier;
      event.cause = AlertCause::credit;
      co_await rt.spawn_blocking([state, event] { (void)alert_raise(*state, event); });
    }
    // Pruning drops the Balance entries of all carriers at once, so it waits until no balance read
    // in this pass is low. A later drop is then announced as new instead of being held back by the
    // old entry.
    if (!low) co_await rt.spawn_blocking([state] { throttle_prune_balance(*state); });
  }
  co_return retry;
}

namespace {

// The numbers are those AlertEvent::stage expects: 0 listens, 1 thinks, 2 speaks. They are written
// out so that the enum's own order does not matter.
std::optional<std::uint8_t> stage_byte(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::stt: return 0;
    case PipelineStage::llm: return 1;
    case PipelineStage::tts: return 2;
  }
  return std::nullopt;
}

Async<void> providers_check(std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  // The provider context and the list of providers in use are read in one trip to the pool and
  // serve every test of this run.
  auto setup = co_await rt.spawn_blocking([state] {
    ProviderContext ctx = provider_context_for_app(*state);
    return std::make_pair(std::move(ctx), agent_cloud_providers(mcp_context(*state)));
  });
  std::vector<std::string> current_keys;
  for (const auto& [provider, stage] : setup.second) {
    auto tested = co_await provider_test(rt, state->providers, setup.first, provider);
    if (tested) continue;
    const AppError& error = tested.error();
    log::warn(kLog, "verificarea orară: {}: {}", provider, error.message);
    AlertEvent event;
    event.alert_class = AlertClass::health;
    event.provider = provider;
    event.stage = stage_byte(stage);
    event.cause = alert_cause_of_code(error);
    event.detail = error_first_sentence(error);
    // Recorded whether or not alert_raise then stays silent, so the throttle entry of a problem
    // that persists survives the pruning below.
    current_keys.push_back(alert_key(event));
    co_await rt.spawn_blocking([state, event] { (void)alert_raise(*state, event); });
  }
  // Runs once, after all tests, because an entry missing from the list is taken as solved and
  // dropped; if that problem returns, it is announced at once. With no failures the list is empty
  // and every Health entry goes.
  co_await rt.spawn_blocking([state, current_keys] { throttle_prune_health(*state, current_keys); });
}

}  // namespace

Async<bool> health_run_once(std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  const bool target = co_await rt.spawn_blocking([state] { return alerts_has_target(*state); });
  // Testing providers only serves to alert, so it is skipped without a target. It comes before the
  // carriers because its pruning would otherwise drop the Health entries that carrier_check has
  // just made.
  if (target) co_await providers_check(state, rt);
  co_return co_await carrier_check(state, rt);
}

// Loops without end. Clock and steps are passed in, so the timing depends on nothing else.
Async<void> health_schedule(runtime::Clock& clock, HealthStep run, HealthStep retry_check) {
  co_await runtime::sleep_for(clock, kHealthFirstRun);
  for (;;) {
    // Taken before any check, so a slow run doesn't shift the schedule.
    const runtime::TimePoint next_run = clock.now() + kHealthPeriod;
    bool retry = co_await run();
    // The retry count starts again at 0 in each period, so every period begins with the short
    // waits.
    for (std::uint32_t n = 0; retry;) {
      const runtime::Duration delay = health_retry_delay(n++);
      // A wait that would reach the next full run is given up, as that run checks the carriers
      // anyway. With a period of one hour and instant checks, retries come at minutes 1, 3, 7, 15,
      // 30 and 45; the next would fall on minute 60, so the loop stops.
      if (clock.now() + delay >= next_run) break;
      co_await runtime::sleep_for(clock, delay);
      retry = co_await retry_check();
    }
    co_await runtime::sleep_until(clock, next_run);
  }
}

// The lambdas only start coroutines that take the state by value, so those frames do not point
// into a lambda. The runtime is held by reference and must outlive the task.
Async<void> health_watch_task(std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  co_await health_schedule(
      rt.clock(), [state, &rt] { return health_run_once(state, rt); }, [state, &rt] { return carrier_check(state, rt); });
}

namespace {

// The constant exists for its initializer, which sets the hook during static initialization; the
// watch itself starts only when the hook is called.
const bool kStartup = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.alerts_health_watch = [](const startup::StartupContext& c) {
    // Without a runtime or a state there is nothing to run on, so no watch is started.
    if (!c.app.runtime || !c.app.state) return;
    c.app.runtime->spawn(health_watch_task(c.app.state, *c.app.runtime)).detach();
  };
});

}  // namespace

}  // namespace corvane::alerts
