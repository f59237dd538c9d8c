/*
 * Tests and saves a SIP connection as two asynchronous commands, registered by name at the bottom.
 * Each first hands a blocking job its own copies of the input, and that job does the database and
 * vault work. A test then passes the settled account to one test run. A save applies the written
 * id, announces the change and reads the row again for its answer, so a failure at one step keeps
 * the later ones from running.
 */
#include "telephony/sip/commands.hpp"

#include <algorithm>

#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "app/sip_control.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/account_texts.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/sip/validate.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/twilio_sip.hpp"

namespace corvane::sip {

namespace texts {
// clang-format off
CORVANE_TEXT(kPasswordMissing, "sip.accounts.password_missing",
             "Scrie parola contului SIP.", "Enter the SIP account password.",
             "Inserisci la password dell'account SIP.", "Escribe la contraseña de la cuenta SIP.");
// clang-format on
}  // namespace texts

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;
using commands::AsyncCommandRegistration;

AppError password_missing() { return app_error_invalid_input(i18n::tr(texts::kPasswordMissing)); }

// No edge at all counts as not listed, so the merge below then keeps the stored one.
bool is_twilio_edge(const std::optional<std::string>& edge) {
  if (!edge) return false;
  const auto edges = telephony::twilio_edges();
  return std::find(edges.begin(), edges.end(), *edge) != edges.end();
}

// The Twilio connection as stored, with the user's media and timing
// choices; its server follows the edge when the SIP domain is known.
SipConfig twilio_config_merge(SipConfig stored, const SipConfig& typed) {
  stored.transport = typed.transport;
  stored.codecs = typed.codecs;
  stored.keepalive = typed.keepalive;
  stored.register_expires = typed.register_expires;
  stored.keepalive_interval_s = typed.keepalive_interval_s;
  stored.max_calls = typed.max_calls;
  // An edge outside the list is ignored rather than refused, and the stored edge stays.
  if (is_twilio_edge(typed.twilio_edge)) stored.twilio_edge = typed.twilio_edge;
  stored.port = std::nullopt;
  const std::optional<std::string> domain = stored.twilio ? stored.twilio->domain_name : std::nullopt;
  if (domain && stored.twilio_edge) {
    // This must follow the transport and edge assignments above, because the address is worked out
    // from the merged values. Without a domain or an edge, the stored server and proxy stay.
    auto at = telephony::provision::twilio_sip_server_for(*domain, *stored.twilio_edge, stored.transport);
    stored.server = std::move(at.server);
    stored.outbound_proxy = std::move(at.outbound_proxy);
  }
  return stored;
}

// The kind is set only from a stored row; a connection tested without an id keeps the default kind
// of the account type.
struct TestSettled {
  SipUaAccount account;
};

// The typed settings are validated and used for a new or generic connection. For any other kind
// the stored configuration is tested and the typed one is ignored, though the typed label is still
// taken.
Result<TestSettled> test_settle(AppState& state, const std::optional<std::string>& id, const SipAccountInput& input) {
  TestSettled out;
  out.account.id = id.value_or("test");
  out.account.label = input.label;
  if (id) {
    CV_TRY(stored, db_sip_account_get(*state.db, *id));
    out.account.kind = stored.kind;
    if (stored.kind == SipAccountKind::generic) {
      CV_TRY(config, sip_account_input_validate(SipAccountKind::generic, input.label, input.config));
      out.account.config = std::move(config);
    } else {
      out.account.config = std::move(stored.config);
    }
  } else {
    CV_TRY(config, sip_account_input_validate(SipAccountKind::generic, input.label, input.config));
    out.account.config = std::move(config);
  }
  if (auto fresh = sip_input_new_password(input)) {
    out.account.password = std::move(*fresh);
  } else if (!id) {
    return password_missing();
  } else {
    CV_TRY(secret, secret_get(state.vault, sip_password_key(*id)));
    // A connection with no stored secret goes on with an empty password; only a new one is refused
    // for lacking it.
    out.account.password = secret.value_or("");
  }
  return out;
}

// Steps 1 to 7 of a save: the row and the password; the id written.
Result<std::string> save_write(AppState& state, const std::optional<std::string>& id, const SipAccountInput& input) {
  SipAccountKind kind = SipAccountKind::generic;
  std::optional<SipAccount> stored;
  if (id) {
    CV_TRY(row, db_sip_account_get(*state.db, *id));
    kind = row.kind;
    stored = std::move(row);
  }
  // The kind comes from the row, not from the caller, and the refusal comes before anything is
  // written.
  if (auto refusal = sip_account_managed_refusal(kind)) return *refusal;
  SipConfig config = sip_config_clone(input.config);
  if (kind == SipAccountKind::twilio) {
    CV_TRY(again, db_sip_account_get(*state.db, *id));
    config = twilio_config_merge(std::move(again.config), input.config);
  }
  // Validation sees the merged Twilio settings, not the typed ones, so it judges exactly what
  // would be stored.
  CV_TRY(valid, sip_account_input_validate(kind, input.label, std::move(config)));
  const std::optional<std::string> fresh = sip_input_new_password(input);
  std::string written;
  if (id) {
    CV_TRY(row, db_sip_account_update(*state.db, *id, input.label, input.enabled, valid));
    written = std::move(row.id);
  } else {
    // Checked before the insert, so a new connection without a password leaves no row behind.
    if (!fresh) return password_missing();
    CV_TRY(row, db_sip_account_insert(*state.db, input.label, input.enabled, valid));
    written = std::move(row.id);
  }
  // The vault key is built from the row's id, which a new connection gets only from the insert, so
  // the password has to come second. Without a fresh password the vault is not touched.
  if (fresh) {
    CV_TRY(masked, secret_set(state.vault, sip_password_key(written), *fresh));
    (void)masked;
  }
  return written;
}

}  // namespace

Async<Result<SipTestResult>> sip_account_test(App app, runtime::Runtime& rt, std::optional<std::string> id,
                                              SipAccountInput input) {
  const std::shared_ptr<AppState> state = app.state;
  // The job captures the shared state pointer and copies of the id and input, so the references
  // inside test_settle stay valid on whatever thread it runs.
  auto settle = rt.spawn_blocking([state, id, input] { return test_settle(*state, id, input); });
  auto settled = co_await std::move(settle);
  if (!settled) co_return std::move(settled).error();
  auto run = sip_account_test_run(std::move(settled->account), sip_ua_env(app, rt));
  co_return co_await std::move(run);
}

Async<Result<SipAccountSummary>> sip_account_save(App app, runtime::Runtime& rt, std::optional<std::string> id,
                                                  SipAccountInput input) {
  const std::shared_ptr<AppState> state = app.state;
  auto write = rt.spawn_blocking([state, id, input] { return save_write(*state, id, input); });
  auto written = co_await std::move(write);
  if (!written) co_return std::move(written).error();
  const std::string saved = std::move(written).value();
  auto apply = sip_control_start(app, rt, saved);
  Status applied = co_await std::move(apply);
  if (!applied) co_return std::move(applied).error();
  // Reached only after the connection was applied; a failed apply has already returned its error.
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  // Reading the row and the registry status after the apply lets the summary show the connection
  // as it stands now, not as it was typed.
  auto summary = rt.spawn_blocking([state, saved]() -> Result<SipAccountSummary> {
    CV_TRY(account, db_sip_account_get(*state->db, saved));
    return db_sip_account_with_password(*state->db, state->vault, account, sip_registry(*state).status_build(saved));
  });
  co_return co_await std::move(summary);
}

namespace {
// These are namespace-scope objects, so their constructors run during static initialisation, with
// no call from elsewhere in the code above.
const AsyncCommandRegistration reg_test{"sip_account_test", sip_account_test};
const AsyncCommandRegistration reg_save{"sip_account_save", sip_account_save};
}  // namespace

}  // namespace corvane::sip
