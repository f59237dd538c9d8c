// The commands `telnyx_import_number` (one number of the account taken in
// and moved onto the application's credential connection) and
// `telnyx_disconnect` (the numbers given back their connections, the
// credential connection deleted, then everything local removed whatever
// the carrier answered).
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/carrier_disconnect.hpp"
#include "telephony/carrier_removal.hpp"
#include "telephony/carrier_store.hpp"
#include "telephony/helpers.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/telnyx/attach.hpp"
#include "telephony/telnyx/calls.hpp"
#include "telephony/telnyx/connection.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::telnyx {

namespace texts {
// clang-format off
CORVANE_TEXT(kNotReady, "telnyx.import.not_ready",
             "Conexiunea Telnyx nu e gata: apasă „Reia conectarea” la Telnyx în Numere și SIP.",
             "The Telnyx connection isn't ready: click “Reconnect” on Telnyx in Numbers & SIP.",
             "La connessione Telnyx non è pronta: premi «Ricollega» su Telnyx in Numeri e SIP.",
             "La conexión de Telnyx no está lista: pulsa «Volver a conectar» en Telnyx, en Números y SIP.");
CORVANE_TEXT(kLabelKey, "telnyx.disconnect.label.key", "Cheia API", "API key", "Chiave API", "Clave API");
CORVANE_TEXT(kLabelConnection, "telnyx.disconnect.label.connection",
             "Conexiunea SIP Telnyx", "Telnyx SIP connection", "Connessione SIP Telnyx", "Conexión SIP de Telnyx");
CORVANE_TEXT(kLabelLocal, "telnyx.disconnect.label.local", "Aplicația", "App", "App", "App");
// The {} takes the count of numbers handed to i18n::tr, so every translation has to keep it.
CORVANE_TEXT(kReleased, "telnyx.disconnect.released",
             "{} eliberate în Telnyx", "{} released in Telnyx", "{} liberati in Telnyx", "{} liberados en Telnyx");
CORVANE_TEXT(kConnectionDeleted, "telnyx.disconnect.connection_deleted",
             "ștearsă din Telnyx", "deleted from Telnyx", "eliminata da Telnyx", "eliminada de Telnyx");
CORVANE_TEXT(kRemoved, "telnyx.disconnect.removed",
             "conexiunea și numerele Telnyx au fost scoase", "the Telnyx connection and numbers were removed",
             "la connessione e i numeri Telnyx sono stati rimossi",
             "la conexión y los números de Telnyx se han eliminado");
// clang-format on
}  // namespace texts

namespace {

constexpr std::string_view kLog = "telephony/telnyx";

using telephony::provision::provision_step_ok;
using telephony::provision::provision_steps_all_ok;

// The database checks come first, then the request for the number, then the local record, and the
// move onto the connection last. A failure before the record is written ends the command without
// an import, while a failed move afterwards leaves the number imported.
Async<Result<NumberRecord>> telnyx_import_number(App app, runtime::Runtime& rt, std::string id) {
  std::shared_ptr<AppState> state = app.state;
  telephony::CarrierStore store{&rt, state->db};
  // The lambda holds its own shared_ptr to the state, which keeps the database, vault and
  // providers alive while the blocking work runs.
  auto load = co_await rt.spawn_blocking(
      [state] { return telnyx_client_load(*state->db, state->vault, state->providers->http()); });
  // The answer has two layers: an error when the load failed, and an empty value when there is no
  // key, which gets its own message.
  if (!load) co_return std::move(load).error();
  if (!load.value()) co_return telnyx_missing_key_error();
  TelnyxClient client = std::move(*load.value());

  auto read = co_await store.run([](db::DbLock& db) { return sip::db_sip_account_telnyx(db); });
  if (!read) co_return std::move(read).error();
  // A missing SIP account and an account without a connection id both leave this empty and end in
  // the same "not ready" message. Past that check read.value() is known to hold an account, so its
  // id can be taken.
  std::optional<std::string> connection_id;
  if (read.value()) connection_id = sip_account_telnyx_connection_id(*read.value());
  if (!connection_id) co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kNotReady));
  const std::string account_id = read.value()->id;

  // A number that is already stored is refused here, before any request goes to the carrier.
  auto known = co_await store.run([id](db::DbLock& db) { return db::db_numbers_get_by_sid(db, id); });
  if (!known) co_return std::move(known).error();
  if (known.value()) co_return app_error_with_message(codes::conflict, i18n::tr(db::texts::kNumberAlreadyImported));

  // The client is passed as a copy because the attach below still needs it; there it is moved,
  // being used for the last time.
  auto fetch = telnyx_number_get(client, id);
  auto at_carrier = co_await std::move(fetch);
  if (!at_carrier) co_return std::move(at_carrier).error();

  // The record takes the id and phone number from the carrier's answer, not the id the caller
  // sent. The captures copy them, along with the account id, into the database task.
  auto import = co_await store.run([sid = at_carrier->id, e164 = at_carrier->phone_number, account_id](db::DbLock& db) {
    return db::db_telnyx_number_import(db, sid, e164, account_id);
  });
  if (!import) co_return std::move(import).error();
  NumberRecord number = std::move(import).value();

  auto attach = telnyx_number_attach(store, std::move(client), number, *connection_id);
  Status attached = co_await std::move(attach);
  // A number that could not be moved onto the connection is not an error of the command: the
  // record stays, its status is changed through db_number_set_status_b, and the caller still
  // receives it. Only a failure to write that status is returned.
  if (!attached) {
    log::warn(kLog, "telnyx: numărul {} nu a fost legat de conexiune: {}", log::outside_text(phone_mask(number.e164)),
              attached.error().text());
    Status marked = co_await store.run([nid = number.id](db::DbLock& db) { return db::db_number_set_status_b(db, nid); });
    if (!marked) co_return std::move(marked).error();
  }
  // The record is read again because number was copied before the attach and the status change, so
  // it could show the caller an outdated row.
  auto reread = co_await store.run([nid = number.id](db::DbLock& db) { return db::db_number_get_locked(db, nid); });
  if (!reread) co_return std::move(reread).error();
  // Reached after a failed attach too, so listeners also learn of a number that was imported but
  // not linked.
  events_emit_data_changed(app, DataEntity::numbers, reread->id);
  co_return std::move(reread).value();
}

// What was saved for a number, as stored, for the warning of a restore
// that failed (the settings go with the number).
Async<std::string> telnyx_saved_state(const telephony::CarrierStore& store, std::string sid) {
  // A failed read and a setting that was never saved both end as the text "null", so the warning
  // can be written either way.
  auto kept = co_await store.run([sid](db::DbLock& db) {
    return db::db_setting_get_string(db, db::keys::telnyx_prev_connection_key(sid));
  });
  if (kept && kept.value()) co_return *kept.value();
  co_return std::string("null");
}

// Everything after the user agent was stopped; the caller holds the lock.
Async<Result<sip::ProvisionReport>> telnyx_disconnect_run(std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  // The order matters: the numbers are given back first, then the connection is deleted, then the
  // local records go, and the secrets last. Carrier failures become steps of the report, while
  // database and vault failures end the run with an error.
  telephony::CarrierStore store{&rt, state->db};
  sip::ProvisionReport report;
  auto& steps = report.steps;
  auto second = co_await store.run([](db::DbLock& db) { return sip::db_sip_account_telnyx(db); });
  if (!second) co_return std::move(second).error();
  // Without a SIP account both stay empty: the connection's deletion is skipped, but the numbers
  // are still restored and the local removal still runs.
  std::optional<std::string> account_id;
  std::optional<std::string> connection_id;
  if (second.value()) {
    account_id = second.value()->id;
    connection_id = sip_account_telnyx_connection_id(*second.value());
  }
  // The list is taken before anything is removed, as both the restore loop and the final removal
  // work from it.
  auto listed = co_await store.run([](db::DbLock& db) { return db::db_numbers_telnyx(db); });
  if (!listed) co_return std::move(listed).error();
  const std::vector<NumberRecord> numbers = std::move(listed).value();

  auto load = co_await rt.spawn_blocking(
      [state] { return telnyx_client_load(*state->db, state->vault, state->providers->http()); });
  // A key that cannot be loaded adds a failed step and the run goes on to the local removal. When
  // no key is stored at all, neither branch runs and the report holds the local step alone.
  if (!load) {
    telephony::provision_step_push(steps, "key", i18n::tr(texts::kLabelKey), load.error());
  } else if (load.value()) {
    const TelnyxClient client = std::move(*load.value());
    std::vector<std::string> problems;
    // One number's failure does not stop the loop. With three numbers of which the second fails,
    // the third is still restored and the numbers step lists one problem.
    for (const auto& number : numbers) {
      auto restore = telnyx_number_restore(store, client, number, connection_id);
      Status restored = co_await std::move(restore);
      if (restored) continue;
      problems.push_back(number.e164 + ": " + restored.error().message);
      // The saved connection is logged now because the local removal below deletes the setting,
      // after which it could no longer be looked up. The log masks the phone number, while the
      // report's problem text has it in full.
      auto read_saved = telnyx_saved_state(store, number.sid);
      const std::string saved = co_await std::move(read_saved);
      log::warn(kLog, "telnyx: numărul {} nu a fost eliberat; conexiunea de dinainte: {}", log::outside_text(phone_mask(number.e164)),
                saved);
    }
    const std::string label = i18n::tr(telephony::provision::texts::kLabelNumbers);
    if (problems.empty()) {
      provision_step_ok(steps, "numbers", label, i18n::tr(texts::kReleased, numbers.size()));
    } else {
      steps.push_back(sip::ProvisionStep{"numbers", label, false, telephony::restore_problems_join(problems)});
    }
    // This comes after the loop because the restore still works with the connection's id, and it
    // runs even when some numbers failed.
    if (connection_id) {
      HttpRequest request = HttpRequest::make(
          "DELETE", telnyx_url(client, "/credential_connections/" + telnyx_path_segment(*connection_id)));
      auto remove = telnyx_request(client, std::move(request), texts::kLabelConnection);
      auto removed = co_await std::move(remove);
      // An answer of not found counts as deleted, so repeating the disconnect after the connection
      // is already gone still gives a good step.
      if (removed || removed.error().is(codes::not_found)) {
        provision_step_ok(steps, "connection", i18n::tr(texts::kLabelConnection), i18n::tr(texts::kConnectionDeleted));
      } else {
        telephony::provision_step_push(steps, "connection", i18n::tr(texts::kLabelConnection), removed.error());
      }
    }
  }

  // A database failure returns here with the vault untouched, so the key is still there for
  // another disconnect.
  Status local = co_await store.run(
      [numbers, account_id](db::DbLock& db) { return telephony::db_telnyx_remove_all(db, numbers, account_id); });
  if (!local) co_return std::move(local).error();
  Status secrets = co_await rt.spawn_blocking([state, account_id]() -> Status {
    // The outcome of deleting the SIP password is dropped on purpose by the cast; the result of
    // deleting the API key alone decides whether the run goes on.
    if (account_id) (void)secret_delete(state->vault, sip::sip_password_key(*account_id));
    return secret_delete(state->vault, kApiKeySecret);
  });
  if (!secrets) co_return std::move(secrets).error();
  provision_step_ok(steps, "local", i18n::tr(texts::kLabelLocal), i18n::tr(texts::kRemoved));
  report.ok = provision_steps_all_ok(steps);
  co_return report;
}

// The shared carrier_disconnect is given the lookup of the Telnyx account and the run above, which
// relies on it for the stopped user agent and the held lock.
Async<Result<sip::ProvisionReport>> telnyx_disconnect(App app, runtime::Runtime& rt) {
  return telephony::carrier_disconnect(
      std::move(app), rt, [](db::DbLock& db) { return sip::db_sip_account_telnyx(db); }, telnyx_disconnect_run);
}

// Building these constants registers the handlers under their command names during static
// initialization; nothing here calls them directly.
const commands::AsyncCommandRegistration reg_import{"telnyx_import_number", telnyx_import_number};
const commands::AsyncCommandRegistration reg_disconnect{"telnyx_disconnect", telnyx_disconnect};

}  // namespace
}  // namespace corvane::telnyx
