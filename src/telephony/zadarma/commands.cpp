// The commands `zadarma_import_number` (one direct number of the account
// taken in and routed to the application's SIP login) and
// `zadarma_disconnect` (the numbers and the login's forwarding given back,
// then everything local removed whatever the carrier answered).
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "json/record.hpp"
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
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/routing.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::zadarma {

namespace texts {
// clang-format off
CORVANE_TEXT(kNotReady, "zadarma.import.not_ready",
             "Conexiunea Zadarma nu e gata: apasă „Reia conectarea” la Zadarma în Numere și SIP.",
             "The Zadarma connection isn't ready: click “Reconnect” on Zadarma in Numbers & SIP.",
             "La connessione Zadarma non è pronta: premi «Ricollega» su Zadarma in Numeri e SIP.",
             "La conexión de Zadarma no está lista: pulsa «Volver a conectar» en Zadarma, en Números y SIP.");
CORVANE_TEXT(kInApp, "zadarma.import.in_app",
             "Numărul este deja în aplicație.", "The number is already in the app.", "Il numero è già nell'app.",
             "El número ya está en la app.");
CORVANE_TEXT(kLabelKeys, "zadarma.disconnect.label.keys", "Cheile API", "API keys", "Chiavi API", "Claves API");
CORVANE_TEXT(kLabelRedirection, "zadarma.disconnect.label.redirection",
             "Redirecționarea din Zadarma", "Call forwarding in Zadarma", "Inoltro in Zadarma", "Desvío en Zadarma");
CORVANE_TEXT(kLabelLocal, "zadarma.disconnect.label.local", "Aplicația", "App", "App", "App");
CORVANE_TEXT(kReleased, "zadarma.disconnect.released",
             "{} eliberate în Zadarma", "{} released in Zadarma", "{} liberati in Zadarma", "{} liberados en Zadarma");
CORVANE_TEXT(kPutBack, "zadarma.disconnect.put_back",
             "readusă cum era", "put back as it was", "ripristinato com'era", "restaurado como estaba");
CORVANE_TEXT(kRemoved, "zadarma.disconnect.removed",
             "conexiunea și numerele Zadarma au fost scoase", "the Zadarma connection and numbers were removed",
             "la connessione e i numeri Zadarma sono stati rimossi",
             "la conexión y los números de Zadarma se han eliminado");
// clang-format on
}  // namespace texts

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;

constexpr std::string_view kLog = "telephony/zadarma";

using telephony::provision::provision_step_ok;
using telephony::provision::provision_steps_all_ok;

// The one conflict answer for both duplicate checks of the import, the one by stored id and the
// one by E.164 form, so the user reads the same text whichever of them matched.
AppError in_app_error() { return app_error_with_message(codes::conflict, i18n::tr(texts::kInApp)); }

// Takes one direct number in. The connection, the duplicates and the number's presence in the
// account are all checked before the first write, so a refusal there leaves the database as it
// was. Once the row exists, a refusal by the carrier no longer fails the command: the number stays
// imported and is only marked.
Async<Result<NumberRecord>> zadarma_import_number(App app, runtime::Runtime& rt, std::string id_arg) {
  std::shared_ptr<AppState> state = app.state;
  CarrierStore store{&rt, state->db};
  // Trimmed once and then used unchanged as the stored id, as the number searched for in the
  // account and as the source of the E.164 form. The account search compares the exact spelling,
  // so all of them must start from the same text.
  const std::string id(util::trim(id_arg));
  auto load = co_await rt.spawn_blocking(
      [state] { return zadarma_client_load(*state->db, state->vault, state->providers->http()); });
  // Two different stops: an error means the database or the vault could not be read, an empty
  // optional means no key pair is stored, and only the second tells the user to connect the
  // account.
  if (!load) co_return std::move(load).error();
  if (!load.value()) co_return zadarma_missing_key_error();
  ZadarmaClient client = std::move(*load.value());

  auto read = co_await store.run([](db::DbLock& db) { return sip::db_sip_account_zadarma(db); });
  if (!read) co_return std::move(read).error();
  // The login is what the number gets routed to further down, so a connection row with an empty
  // username is as unusable here as no row at all.
  if (!read.value() || read.value()->config.username.empty()) {
    co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kNotReady));
  }
  const std::string account_id = read.value()->id;
  const std::string login = read.value()->config.username;

  // Asked before the carrier is, so a number already stored under this id costs no request.
  auto known = co_await store.run([id](db::DbLock& db) { return db::db_zadarma_number_by_sid(db, id); });
  if (!known) co_return std::move(known).error();
  if (known.value()) co_return in_app_error();

  // Confirms that the number still belongs to the account before anything is written. A number
  // gone from it ends the command with `not_found`.
  auto find = zadarma_direct_number_find(client, id);
  auto direct = co_await std::move(find);
  if (!direct) co_return std::move(direct).error();

  const std::string e164 = db::zadarma_e164(id);
  // The second duplicate check looks at the phone number instead of the carrier's id, which
  // catches the same number stored under a different id.
  auto same = co_await store.run([e164](db::DbLock& db) { return db::db_number_by_e164(db, e164); });
  if (!same) co_return std::move(same).error();
  if (same.value()) co_return in_app_error();

  auto listed = co_await store.run([](db::DbLock& db) { return db::db_numbers_zadarma(db); });
  if (!listed) co_return std::move(listed).error();
  // The new number inherits the first non-empty fallback found among the stored Zadarma numbers,
  // in list order. With fallbacks none, "", "A", "B" the loop stops at "A"; with none set, the
  // number is imported without one.
  std::optional<std::string> fallback;
  for (const auto& other : listed.value()) {
    if (other.fallback_number && !other.fallback_number->empty()) {
      fallback = other.fallback_number;
      break;
    }
  }

  // Import and fallback run in one visit to the store. The record returned is the one from the
  // last write, so it already carries the fallback when there is one.
  auto import = co_await store.run([id, account_id, fallback](db::DbLock& db) -> Result<NumberRecord> {
    CV_TRY(number, db::db_zadarma_number_import(db, id, account_id));
    if (!fallback) return number;
    return db::db_number_fallback_set(db, number.id, *fallback);
  });
  if (!import) co_return std::move(import).error();
  NumberRecord number = std::move(import).value();

  // The client is moved because this is its last use; the store and the number are still needed
  // below.
  auto attach = zadarma_number_attach(store, std::move(client), number, login);
  Status attached = co_await std::move(attach);
  if (!attached) {
    log::warn(kLog, "zadarma: numărul {} nu a fost îndreptat spre login: {}", log::outside_text(phone_mask(number.e164)),
              attached.error().text());
    Status marked = co_await store.run([nid = number.id](db::DbLock& db) { return db::db_number_set_status_b(db, nid); });
    if (!marked) co_return std::move(marked).error();
  }
  // Read again because the attach and the marking work on the stored row, while `number` still
  // holds what the import returned. The interface is told of the change only after this read
  // succeeded.
  auto reread = co_await store.run([nid = number.id](db::DbLock& db) { return db::db_number_get_locked(db, nid); });
  if (!reread) co_return std::move(reread).error();
  events_emit_data_changed(app, DataEntity::numbers, reread->id);
  co_return std::move(reread).value();
}

// Everything after the user agent was stopped; the caller holds the lock.
Async<Result<sip::ProvisionReport>> zadarma_disconnect_run(std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  // Until the local removal, a refusal by the carrier only becomes a step in the report. A failed
  // read of the connection or of the number list ends the run before anything is given back or
  // removed.
  CarrierStore store{&rt, state->db};
  sip::ProvisionReport report;
  auto& steps = report.steps;
  auto second = co_await store.run([](db::DbLock& db) { return sip::db_sip_account_zadarma(db); });
  if (!second) co_return std::move(second).error();
  // Kept apart on purpose: a row with an empty username still yields an `account_id`, so its row
  // and password are removed, while `login` stays none for the restore calls.
  std::optional<std::string> account_id;
  std::optional<std::string> login;
  if (second.value()) {
    account_id = second.value()->id;
    if (!second.value()->config.username.empty()) login = second.value()->config.username;
  }
  // One snapshot of the numbers serves both the giving back and the local removal, so both work on
  // the same set.
  auto listed = co_await store.run([](db::DbLock& db) { return db::db_numbers_zadarma(db); });
  if (!listed) co_return std::move(listed).error();
  const std::vector<NumberRecord> numbers = std::move(listed).value();

  auto load = co_await rt.spawn_blocking(
      [state] { return zadarma_client_load(*state->db, state->vault, state->providers->http()); });
  // Three outcomes. A read error becomes a failed "key" step and the local removal still follows;
  // no stored keys skips the carrier part without adding a step; a client gives the numbers and
  // the forwarding back.
  if (!load) {
    telephony::provision_step_push(steps, "key", i18n::tr(texts::kLabelKeys), load.error());
  } else if (load.value()) {
    const ZadarmaClient client = std::move(*load.value());
    // One entry for each number that could not be given back. A failure does not stop the loop, so
    // the numbers after it still get their turn.
    std::vector<std::string> problems;
    for (const auto& number : numbers) {
      auto restore = zadarma_number_restore(store, client, number, login);
      Status restored = co_await std::move(restore);
      if (restored) continue;
      problems.push_back(number.e164 + ": " + restored.error().message);
      // The setting goes with the number below: keep what it held in the log.
      auto kept = co_await store.run([sid = number.sid](db::DbLock& db) {
        return db::db_setting_get_string(db, db::keys::zadarma_prev_sip_key(sid));
      });
      log::warn(kLog, "zadarma: numărul {} nu a fost eliberat; SIP id-ul de dinainte: {}", log::outside_text(phone_mask(number.e164)),
                kept && kept.value() ? *kept.value() : std::string("null"));
    }
    // An account without stored numbers gets no "numbers" step at all, neither good nor bad.
    if (!numbers.empty()) {
      const std::string label = i18n::tr(telephony::provision::texts::kLabelNumbers);
      // Success is reported only as a whole. Three numbers given back read "3 released in
      // Zadarma"; if one of the three fails, the step is failed and lists that number's problem,
      // without a count of the other two.
      if (problems.empty()) {
        provision_step_ok(steps, "numbers", label, i18n::tr(texts::kReleased, numbers.size()));
      } else {
        steps.push_back(sip::ProvisionStep{"numbers", label, false, telephony::restore_problems_join(problems)});
      }
    }
    // The step "redirection" appears only when a saved record was read; otherwise there is nothing
    // to put back and the report does not mention forwarding.
    auto saved = co_await store.run([](db::DbLock& db) { return db_zadarma_prev_redirection_get(db); });
    if (saved && saved.value()) {
      const SavedRedirection record = *saved.value();
      auto restore = zadarma_redirection_restore(store, client, record);
      Status restored = co_await std::move(restore);
      const std::string label = i18n::tr(texts::kLabelRedirection);
      if (restored) {
        provision_step_ok(steps, "redirection", label, i18n::tr(texts::kPutBack));
      } else {
        telephony::provision_step_push(steps, "redirection", label, restored.error());
        // The whole record goes into the log as JSON, so the earlier forwarding can still be
        // looked up and set by hand after this run.
        std::string text;
        json::append_text(text, record);
        log::warn(kLog, "zadarma: redirecționarea de dinainte nu a fost refăcută: {}", text);
      }
    }
  }

  // Must come after the carrier part, which still reads the stored numbers and settings. A failure
  // here returns an error in place of the report and leaves the secrets in the vault, so another
  // run can still load the client.
  Status local = co_await store.run(
      [numbers, account_id](db::DbLock& db) { return telephony::db_zadarma_remove_all(db, numbers, account_id); });
  if (!local) co_return std::move(local).error();
  // The password's deletion is allowed to fail without stopping the rest; a failure on either API
  // key is returned. The password's vault key is built from the account id, so without a
  // connection row there is none to delete.
  Status secrets = co_await rt.spawn_blocking([state, account_id]() -> Status {
    if (account_id) (void)secret_delete(state->vault, sip::sip_password_key(*account_id));
    CV_CHECK(secret_delete(state->vault, kApiKeySecret));
    return secret_delete(state->vault, kApiSecretSecret);
  });
  if (!secrets) co_return std::move(secrets).error();
  // Added only once both the rows and the secrets are gone. `ok` is computed last because it has
  // to cover this step and each one pushed before it.
  provision_step_ok(steps, "local", i18n::tr(texts::kLabelLocal), i18n::tr(texts::kRemoved));
  report.ok = provision_steps_all_ok(steps);
  co_return report;
}

// Not a coroutine itself: it hands the shared disconnect routine a way to read the connection and
// the function to run, and returns the awaitable it gets back.
Async<Result<sip::ProvisionReport>> zadarma_disconnect(App app, runtime::Runtime& rt) {
  return telephony::carrier_disconnect(
      std::move(app), rt, [](db::DbLock& db) { return sip::db_sip_account_zadarma(db); }, zadarma_disconnect_run);
}

// Constructed during static initialization, which is what binds each command name to its function;
// nothing else in this namespace calls the two functions.
const commands::AsyncCommandRegistration reg_import{"zadarma_import_number", zadarma_import_number};
const commands::AsyncCommandRegistration reg_disconnect{"zadarma_disconnect", zadarma_disconnect};

}  // namespace
}  // namespace corvane::zadarma
