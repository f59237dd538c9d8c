/*
 * Repairs numbers marked as failed, one carrier at a time. A start through the slot or the task
 * function spawns a detached body, which takes the database, vault, HTTP client and settings from
 * the application state and hands them to the carrier's pass. Each pass reads its failed numbers
 * first and stops early when there are none or when the account or client it needs is missing. It
 * then repairs number by number, and the count it returns decides whether the interface is told to
 * reload.
 */
#include "telephony/watch.hpp"

#include <algorithm>

#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/carrier_store.hpp"
#include "telephony/helpers.hpp"
#include "telephony/public_url.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/provision/routing.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/telnyx/attach.hpp"
#include "telephony/telnyx/connection.hpp"
#include "telephony/twilio_sip.hpp"
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/routing.hpp"
#include "util/mask.hpp"

namespace corvane::telephony {

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;

constexpr std::string_view kLog = "telephony/watch";

// Logged at info level because the number stays in the list of failures and the next pass tries it
// again. The number is masked before it reaches the log.
void not_repaired(std::string_view carrier, const NumberRecord& number, const AppError& error) {
  log::info(kLog, "{}: numărul {} nu a fost refăcut încă: {}", carrier, log::outside_text(phone_mask(number.e164)),
            log::outside_text(error.text()));
}

// Handles two kinds of number with different needs: stream numbers need automatic answering and a
// public address, SIP numbers a finished SIP connection. The stream half comes first, and a
// missing address there does not stop the SIP half.
Async<std::uint64_t> twilio_pass(runtime::Runtime& rt, std::shared_ptr<db::DbLock> db, SecretVault vault,
                                 HttpClient http, Settings settings) {
  CarrierStore store{&rt, db};
  const auto errs = co_await store.run([](db::DbLock& d) { return numbers_in_error(d, NumberProvider::twilio); });
  if (errs.empty()) co_return 0;
  std::uint64_t count = 0;
  const bool any_stream = std::any_of(errs.begin(), errs.end(), [](const auto& n) { return n.route == NumberRoute::stream; });
  if (settings.auto_answer && any_stream) {
    // Without a public address there is nothing to point the numbers at, so the stream numbers are
    // left for a later pass.
    auto address = co_await store.run([settings](db::DbLock& d) { return public_base_url_from_settings(d, settings); });
    if (address) {
      auto repoint = twilio_numbers_repoint(rt, db, vault, http, *address);
      const auto results = co_await std::move(repoint);
      for (const auto& r : results) {
        if (!r.ok) continue;
        // Only a success whose id is among the failed numbers counts. If two numbers were in error
        // and a result names a third, the total does not rise for it.
        if (std::any_of(errs.begin(), errs.end(), [&](const auto& n) { return n.id == r.number_id; })) ++count;
      }
    }
  }
  std::vector<NumberRecord> sip_numbers;
  for (const auto& n : errs)
    if (n.route == NumberRoute::sip) sip_numbers.push_back(n);
  if (sip_numbers.empty()) co_return count;
  auto account = co_await store.run([](db::DbLock& d) { return sip::db_sip_account_twilio(d); });
  // Two tests: the read itself may have failed, or it may have succeeded and found no account.
  // This and the exits below return `count`, not 0, so stream numbers already repaired are still
  // reported.
  if (!account || !account.value()) co_return count;
  const auto domain = twilio_sip_function_domain(*account.value());
  if (!domain) co_return count;
  // Runs as blocking work, away from the coroutine. The lambda captures copies, so it shares
  // ownership of the database handle while it runs.
  auto client = co_await rt.spawn_blocking([db, vault, http] { return twilio::twilio_serverless_client_load(db, vault, http); });
  if (!client) co_return count;
  for (const auto& number : sip_numbers) {
    auto point = provision::twilio_number_point_to_app(client->rest, rt, db, number, *domain, account.value()->id);
    Status pointed = co_await std::move(point);
    if (!pointed) {
      not_repaired("twilio", number, pointed.error());
      // One refused number does not end the pass; the remaining ones are still tried. With three
      // numbers and one refusal the result is 2.
      continue;
    }
    ++count;
  }
  co_return count;
}

// Unlike the Twilio pass, this one does not look at the route: each failed number is attached to
// the one connection id held by the SIP account. Without that id it stops before loading a client.
Async<std::uint64_t> telnyx_pass(runtime::Runtime& rt, std::shared_ptr<db::DbLock> db, SecretVault vault,
                                 HttpClient http) {
  CarrierStore store{&rt, db};
  const auto errs = co_await store.run([](db::DbLock& d) { return numbers_in_error(d, NumberProvider::telnyx); });
  if (errs.empty()) co_return 0;
  auto account = co_await store.run([](db::DbLock& d) { return sip::db_sip_account_telnyx(d); });
  if (!account || !account.value()) co_return 0;
  const auto connection_id = telnyx::sip_account_telnyx_connection_id(*account.value());
  if (!connection_id) co_return 0;
  auto load = co_await rt.spawn_blocking([db, vault, http] { return telnyx::telnyx_client_load(*db, vault, http); });
  // An empty result is told apart from a failed load only by the second test; both end the pass
  // with 0.
  if (!load || !load.value()) co_return 0;
  std::uint64_t count = 0;
  for (const auto& number : errs) {
    auto attach = telnyx::telnyx_number_attach(store, *load.value(), number, *connection_id);
    Status attached = co_await std::move(attach);
    if (!attached) {
      not_repaired("telnyx", number, attached.error());
      continue;
    }
    ++count;
  }
  co_return count;
}

// Has the same shape as the Telnyx pass, but the numbers are tied to the SIP login stored as the
// account's user name.
Async<std::uint64_t> zadarma_pass(runtime::Runtime& rt, std::shared_ptr<db::DbLock> db, SecretVault vault,
                                  HttpClient http) {
  CarrierStore store{&rt, db};
  const auto errs = co_await store.run([](db::DbLock& d) { return numbers_in_error(d, NumberProvider::zadarma); });
  if (errs.empty()) co_return 0;
  auto account = co_await store.run([](db::DbLock& d) { return sip::db_sip_account_zadarma(d); });
  // An empty user name counts as no account, since there would be no login to attach to.
  if (!account || !account.value() || account.value()->config.username.empty()) co_return 0;
  const std::string login = account.value()->config.username;
  auto load = co_await rt.spawn_blocking([db, vault, http] { return zadarma::zadarma_client_load(*db, vault, http); });
  if (!load || !load.value()) co_return 0;
  std::uint64_t count = 0;
  for (const auto& number : errs) {
    auto attach = zadarma::zadarma_number_attach(store, *load.value(), number, login);
    Status attached = co_await std::move(attach);
    if (!attached) {
      not_repaired("zadarma", number, attached.error());
      continue;
    }
    ++count;
  }
  co_return count;
}

// Takes `app` by value so that the coroutine owns its copy: the task is detached and may outlive
// the caller's object.
Async<void> numbers_watch_body(App app, std::string carrier) {
  const std::shared_ptr<AppState> state = app.state;
  const Settings settings = app_state_settings(*state);
  auto pass = numbers_watch_run(*app.runtime, carrier, state->db, state->vault, state->providers->http(), settings);
  const std::uint64_t repaired = co_await std::move(pass);
  // No event is sent when nothing was repaired, so an idle check causes no reload.
  if (repaired == 0) co_return;
  log::info(kLog, "{}: {} număr(e) refăcut(e) după revenirea contului", carrier, repaired);
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
}

// corvane fills the slot at start-up; corvane-cmd, which never runs that
// step, starts no pass.
const bool registered = startup::startup_hooks_edit(
    [](startup::StartupHooks& h) { h.numbers_watch_install = [](const App& app) { numbers_watch_install(app); }; });

}  // namespace

// The arguments are taken by value and moved on, so the chosen pass owns what it uses across its
// waits.
Async<std::uint64_t> numbers_watch_run(runtime::Runtime& rt, std::string carrier, std::shared_ptr<db::DbLock> db,
                                       SecretVault vault, HttpClient http, Settings settings) {
  if (carrier == "twilio") co_return co_await twilio_pass(rt, std::move(db), std::move(vault), std::move(http), std::move(settings));
  if (carrier == "telnyx") co_return co_await telnyx_pass(rt, std::move(db), std::move(vault), std::move(http));
  if (carrier == "zadarma") co_return co_await zadarma_pass(rt, std::move(db), std::move(vault), std::move(http));
  co_return 0;
}

void numbers_watch_task(const App& app, std::string carrier) {
  // The body dereferences both handles without testing them, so a missing one has to be caught
  // here.
  if (!app.runtime || !app.state) return;
  app.runtime->spawn(numbers_watch_body(app, std::move(carrier))).detach();
}

void numbers_watch_install(const App& app) {
  // The slot is written under its mutex. The stored function captures nothing and gets the
  // application handle on each call, so the state does not hold a reference to itself.
  std::lock_guard lock(app.state->telephony.watch_mu);
  app.state->telephony.numbers_watch_start = [](const App& a, std::string carrier) {
    numbers_watch_task(a, std::move(carrier));
  };
}

}  // namespace corvane::telephony
