// The four commands of the Numbers & SIP page that work on the registry and
// the store directly: the list of connections with their live status, the
// Twilio SIP connection's state, adding a number to a connection, and
// deleting a connection with its user agent, numbers and password.
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/account_texts.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::sip {

namespace texts {
// clang-format off
CORVANE_TEXT(kTelnyxNumbersImported, "sip.numbers.telnyx_imported",
             "Numerele Telnyx se importă din contul Telnyx.",
             "Telnyx numbers are imported from the Telnyx account.",
             "I numeri Telnyx si importano dall'account Telnyx.",
             "Los números de Telnyx se importan desde la cuenta de Telnyx.");
CORVANE_TEXT(kTwilioNumbersImported, "sip.numbers.twilio_imported",
             "Numerele Twilio se importă din contul Twilio.",
             "Twilio numbers are imported from the Twilio account.",
             "I numeri Twilio si importano dall'account Twilio.",
             "Los números de Twilio se importan desde la cuenta de Twilio.");
CORVANE_TEXT(kTwilioSipDelete, "sip.accounts.twilio_delete",
             "Conexiunea SIP Twilio se șterge cu „Deconectează SIP” (șterge și resursele din Twilio).",
             "The Twilio SIP connection is removed with “Disconnect SIP” (this also deletes its resources in Twilio).",
             "La connessione SIP di Twilio si rimuove con «Scollega SIP» (elimina anche le risorse in Twilio).",
             "La conexión SIP de Twilio se elimina con «Desconectar SIP» (también elimina los recursos en Twilio).");
// clang-format on
}  // namespace texts

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;
using commands::AsyncCommandRegistration;

// An absent value and an empty string both count as missing.
bool has(const std::optional<std::string>& v) { return v && !v->empty(); }

// The whole list is built in one blocking job, because it reads the database and the vault. An
// error on one connection fails the list instead of leaving that connection out.
Async<Result<std::vector<SipAccountSummary>>> sip_account_list(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  auto list = rt.spawn_blocking([state]() -> Result<std::vector<SipAccountSummary>> {
    CV_TRY(accounts, db_sip_accounts_list(*state->db));
    std::vector<SipAccountSummary> out;
    for (const auto& a : accounts) {
      // Each status is read at its own moment, so the list is no single snapshot of all the
      // agents.
      const SipRegStatus status = sip_registry(*state).status_build(a.id);
      CV_TRY(summary, db_sip_account_with_password(*state->db, state->vault, a, status));
      out.push_back(std::move(summary));
    }
    return out;
  });
  co_return co_await std::move(list);
}

// Without a Twilio connection this still succeeds, with `ready` and the account left at their
// defaults.
Async<Result<TwilioSipStatus>> twilio_sip_status(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  // The hooks are copied before the job starts, so they run without holding the mutex that guards
  // them.
  const TwilioSipStatusHooks hooks = twilio_sip_status_hooks();
  auto build = rt.spawn_blocking([state, hooks]() -> Result<TwilioSipStatus> {
    TwilioSipStatus out;
    CV_TRY(account, db_sip_account_twilio(*state->db));
    if (account) {
      const auto& r = account->config.twilio;
      // All four values must be there. If only `build_sid` is empty, `ready` keeps its default and
      // no function URL is given, but the account summary below is still filled in.
      if (r && has(r->domain_sid) && has(r->registration_mapping_sid) && has(r->build_sid) && has(r->function_domain)) {
        out.ready = true;
        out.function_url = "https://" + *r->function_domain + "/corvane";
        // Calling an empty `std::function` throws, so each hook is tested before use.
        out.function_outdated = hooks.function_outdated ? hooks.function_outdated(*r) : false;
      }
      const SipRegStatus status = sip_registry(*state).status_build(account->id);
      CV_TRY(summary, db_sip_account_with_password(*state->db, state->vault, *account, status));
      out.account = std::move(summary);
    }
    // This stands outside the account branch, so the last report can be shown even when no
    // connection is stored.
    if (hooks.last_report) out.last_report = hooks.last_report(*state);
    return out;
  });
  co_return co_await std::move(build);
}

// The kind is checked in the same job that adds the number. Telnyx and Twilio connections are
// refused, because their numbers come from an import.
Async<Result<numbers::NumberRecord>> sip_number_add(App app, runtime::Runtime& rt, std::string account_id,
                                                     std::string did, std::string label) {
  std::shared_ptr<AppState> state = app.state;
  // The job runs on another thread, so it captures copies of the strings and a shared pointer that
  // keeps the state alive.
  auto add = rt.spawn_blocking([state, account_id, did, label]() -> Result<numbers::NumberRecord> {
    CV_TRY(account, db_sip_account_get(*state->db, account_id));
    if (account.kind == SipAccountKind::telnyx) {
      return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTelnyxNumbersImported));
    }
    if (account.kind == SipAccountKind::twilio) {
      return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTwilioNumbersImported));
    }
    return db::db_sip_number_add(*state->db, account_id, did, label);
  });
  auto added = co_await std::move(add);
  // Sent only after the job has succeeded, so a listener that reads the numbers again finds the
  // new row.
  if (added) events_emit_data_changed(app, DataEntity::numbers, added->id);
  co_return added;
}

// All refusals come before the first change, so a refused delete leaves the agent, its failure
// record and the stored data as they were. After that the order is agent, row, password.
Async<Status> sip_account_delete(App app, runtime::Runtime& rt, std::string id) {
  std::shared_ptr<AppState> state = app.state;
  auto read = rt.spawn_blocking([state, id] { return db_sip_account_get(*state->db, id); });
  auto account = co_await std::move(read);
  if (!account) co_return std::move(account).error();
  if (account->kind == SipAccountKind::twilio) {
    co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTwilioSipDelete));
  }
  if (auto refusal = sip_account_managed_refusal(account->kind)) co_return *refusal;
  // A record left behind would outlive its connection, and the retry task would keep picking it
  // up.
  sip_registry(*state).failure_clear(id);
  // The agent is stopped while its row still exists. The wait has the default limit, so a task
  // that does not end cannot hold up the delete for good.
  co_await sip_ua_stop_wait(app, rt, id);
  auto remove = rt.spawn_blocking([state, id]() -> Status {
    // The row goes first: if that fails, the job ends here and the password stays with the
    // connection it belongs to. The result of removing the password is ignored, so a leftover
    // secret does not turn a finished delete into an error.
    CV_CHECK(db_sip_account_delete(*state->db, id));
    (void)secret_delete(state->vault, sip_password_key(id));
    return {};
  });
  Status removed = co_await std::move(remove);
  if (!removed) co_return std::move(removed).error();
  // No id is given, because the delete can touch several numbers or none.
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  co_return Status{};
}

// These namespace-scope objects register the commands when the program initialises its statics; no
// other call is needed. The strings are the names the commands are registered under.
const AsyncCommandRegistration reg_list{"sip_account_list", sip_account_list};
const AsyncCommandRegistration reg_twilio{"twilio_sip_status", twilio_sip_status};
const AsyncCommandRegistration reg_number{"sip_number_add", sip_number_add};
const AsyncCommandRegistration reg_delete{"sip_account_delete", sip_account_delete};

}  // namespace
}  // namespace corvane::sip
