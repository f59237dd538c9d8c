// The command `number_update`: one number's settings changed in the store,
// then, when the change carries the fallback number, the carrier told where
// unanswered calls go (the Twilio function's address, Telnyx's forwarding
// on failure, or the Zadarma login's forwarding after the fallback number
// was copied to every Zadarma number). The change stays stored whatever the
// carrier answers.
#include "db/access.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "models/numbers/carrier_lists.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/carrier_store.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/provision/routing.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/telnyx/attach.hpp"
#include "telephony/twilio_sip.hpp"
#include "telephony/zadarma/routing.hpp"

namespace corvane::telephony {

namespace texts {
// clang-format off
CORVANE_TEXT(kFallbackSavedCarrierNot, "numbers.update.carrier_not_updated",
             "Numărul de rezervă e salvat, dar {} nu a fost actualizat: {}",
             "The fallback number is saved, but {} wasn't updated: {}",
             "Il numero di riserva è salvato, ma {} non è stato aggiornato: {}",
             "El número de reserva se ha guardado, pero {} no se ha actualizado: {}");
// clang-format on
}  // namespace texts

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;

using numbers::NumberPatch;
using numbers::NumberRecord;

// Points the number at the function again so that the carrier learns the new fallback. Without a
// Twilio SIP account or a function domain there is nothing to tell, and that counts as success.
Async<Status> twilio_sip_step(std::shared_ptr<AppState> state, runtime::Runtime& rt, NumberRecord number) {
  CarrierStore store{&rt, state->db};
  auto read = co_await store.run([](db::DbLock& db) { return sip::db_sip_account_twilio(db); });
  if (!read) co_return std::move(read).error();
  if (!read.value()) co_return Status{};
  auto domain = twilio_sip_function_domain(*read.value());
  if (!domain) co_return Status{};
  auto load = co_await rt.spawn_blocking([state] {
    return twilio::twilio_serverless_client_load(state->db, state->vault, state->providers->http());
  });
  // This loader has no "not configured" outcome as the Telnyx and Zadarma ones have: a client that
  // can't be loaded is an error.
  if (!load) co_return std::move(load).error();
  co_return co_await provision::twilio_number_point_to_app(load->rest, rt, state->db, number, *domain,
                                                           read.value()->id);
}

// A failed client load is an error, but a store without a Telnyx client is a success with nothing
// sent.
Async<Status> telnyx_step(std::shared_ptr<AppState> state, runtime::Runtime& rt, NumberRecord number) {
  auto load = co_await rt.spawn_blocking(
      [state] { return telnyx::telnyx_client_load(*state->db, state->vault, state->providers->http()); });
  if (!load) co_return std::move(load).error();
  if (!load.value()) co_return Status{};
  co_return co_await telnyx::telnyx_failover_sync(CarrierStore{&rt, state->db}, std::move(*load.value()),
                                                  std::move(number));
}

// The forwarding belongs to the login and not to a single number, so the stored numbers are made
// to agree first and the login is aligned after that.
Async<Status> zadarma_step(std::shared_ptr<AppState> state, runtime::Runtime& rt, NumberRecord number) {
  CarrierStore store{&rt, state->db};
  auto listed = co_await store.run([](db::DbLock& db) { return db::db_numbers_zadarma(db); });
  if (!listed) co_return std::move(listed).error();
  for (const auto& other : listed.value()) {
    // With the fallback X just saved on one number, a second that already has X is skipped and a
    // third with Y is written.
    if (other.id == number.id || other.fallback_number == number.fallback_number) continue;
    auto copy = co_await store.run([id = other.id, fallback = number.fallback_number](db::DbLock& db) {
      return db::db_number_fallback_set_opt(db, id, fallback);
    });
    // Each copy is a store operation of its own, so the rows written before a failure keep the new
    // fallback.
    if (!copy) co_return std::move(copy).error();
  }
  // Loaded after the copies, so the stored numbers agree even when no Zadarma client is
  // configured.
  auto load = co_await rt.spawn_blocking(
      [state] { return zadarma::zadarma_client_load(*state->db, state->vault, state->providers->http()); });
  if (!load) co_return std::move(load).error();
  if (!load.value()) co_return Status{};
  auto read = co_await store.run([](db::DbLock& db) { return sip::db_sip_account_zadarma(db); });
  if (!read) co_return std::move(read).error();
  // The login names the forwarding to change; without one the stored copies are the whole job.
  if (!read.value() || read.value()->config.username.empty()) co_return Status{};
  // No number is left out of the alignment here; a removal passes the id of the number that is
  // leaving.
  co_return co_await zadarma::zadarma_redirection_align(store, std::move(*load.value()), std::nullopt,
                                                        read.value()->config.username);
}

// The name is asked for only after a carrier step failed, and those steps run for Twilio, Telnyx
// and Zadarma alone, so the default stands for Twilio.
std::string_view carrier_name(NumberProvider provider) {
  switch (provider) {
    case NumberProvider::zadarma: return "Zadarma";
    case NumberProvider::telnyx: return "Telnyx";
    default: return "Twilio";
  }
}

Async<Result<NumberRecord>> number_update(App app, runtime::Runtime& rt, std::string id, NumberPatch patch) {
  std::shared_ptr<AppState> state = app.state;
  // Read before the patch is moved into the closure below.
  const bool fallback_given = patch.fallback_number.given();
  auto store = co_await rt.spawn_blocking(
      [state, id, patch = std::move(patch)] { return db::db_number_update_keep_error(*state->db, id, patch); });
  if (!store) co_return std::move(store).error();
  const NumberRecord number = std::move(store).value();

  Status carrier;
  // A change without the fallback number never reaches a carrier, and the status stays a success.
  if (fallback_given) {
    // A Twilio number on another route than SIP is just stored.
    if (number.provider == NumberProvider::twilio && number.route == NumberRoute::sip) {
      carrier = co_await twilio_sip_step(state, rt, number);
    } else if (number.provider == NumberProvider::telnyx) {
      carrier = co_await telnyx_step(state, rt, number);
    } else if (number.provider == NumberProvider::zadarma) {
      carrier = co_await zadarma_step(state, rt, number);
      // The step may have written other Zadarma rows, even when it failed halfway, so the whole
      // list is announced without an id.
      events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
    }
  }
  // Announced before the carrier's outcome is looked at, because the row has changed either way.
  events_emit_data_changed(app, DataEntity::numbers, number.id);
  if (!carrier) {
    const AppError& error = carrier.error();
    // The carrier's error code is kept and its message wrapped: for a Telnyx number the user reads
    // that the fallback is saved but Telnyx wasn't updated, followed by the carrier's own words.
    co_return app_error_with_message(
        error.code, i18n::tr(texts::kFallbackSavedCarrierNot, carrier_name(number.provider), error.message));
  }
  co_return number;
}

const commands::AsyncCommandRegistration reg_update{"number_update", number_update};

}  // namespace
}  // namespace corvane::telephony
