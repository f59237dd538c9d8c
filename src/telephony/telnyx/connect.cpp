// The commands `telnyx_connect` (the pasted key checked against the carrier
// and stored, the credential connection and the numbers provisioned under
// the carrier provisioning lock, the connection's user agent (re)started,
// and the status) and `telnyx_status`.
#include "telephony/telnyx/connect.hpp"

#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "app/sip_control.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/helpers.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/telnyx/calls.hpp"
#include "telephony/telnyx/connection.hpp"
#include "telephony/telnyx/sip.hpp"
#include "util/text.hpp"

namespace corvane::telnyx {

namespace texts {
// clang-format off
CORVANE_TEXT(kKeyPaste, "telnyx.connect.key_paste",
             "Lipește cheia API completă din portalul Telnyx (Account settings → Keys & Credentials → API Keys).",
             "Paste the full API key from the Telnyx portal (Account settings → Keys & Credentials → API Keys).",
             "Incolla la chiave API completa dal portale Telnyx (Account settings → Keys & Credentials → API Keys).",
             "Pega la clave API completa del portal de Telnyx (Account settings → Keys & Credentials → API Keys).");
// clang-format on
}  // namespace texts

// The quoted names are the keys of the JSON the page reads. A member added to the struct needs its
// own line here to be part of that JSON.
CORVANE_JSON_FIELDS(TelnyxStatus, "TelnyxStatus",
                    json::field<&TelnyxStatus::connected>("connected"),
                    json::field<&TelnyxStatus::key_masked>("key_masked"),
                    json::field<&TelnyxStatus::account_id>("account_id"),
                    json::field<&TelnyxStatus::ready>("ready"),
                    json::field<&TelnyxStatus::registrar>("registrar"),
                    json::field<&TelnyxStatus::connection_name>("connection_name"),
                    json::field<&TelnyxStatus::error>("error"),
                    json::field<&TelnyxStatus::rejected>("rejected"))
CORVANE_JSON_REGISTER(TelnyxStatus);

namespace {

// The guard lives until the coroutine ends, so the key check, the provisioning, the start of the
// user agent and the final status all happen under one hold of the lock.
Async<Result<TelnyxStatus>> telnyx_connect(App app, runtime::Runtime& rt, std::optional<std::string> api_key) {
  std::shared_ptr<AppState> state = app.state;
  auto locking = state->provision_lock.lock();
  runtime::AsyncMutex::Guard guard = co_await std::move(locking);

  // The client: a pasted key accepted by the balance and stored, or the stored one.
  std::optional<TelnyxClient> client;
  // An absent key and one made only of white space both become empty here, and an empty key means
  // the stored one is used.
  const std::string key = api_key ? std::string(util::trim(*api_key)) : std::string();
  if (!key.empty()) {
    // The form is checked before any request, so a key copied from the masked display never
    // reaches the carrier or replaces the stored one.
    if (!telnyx_key_acceptable(key)) {
      co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kKeyPaste));
    }
    auto base = co_await rt.spawn_blocking([state] { return telnyx_api_base(*state->db); });
    TelnyxClient fresh = telnyx_client_new(state->providers->http(), base, key);
    // The balance serves only as proof that the key works; its figures are not used. The key is
    // stored after that proof, so a refused key leaves the earlier one in the vault.
    auto check = telnyx_balance(fresh);
    auto balance = co_await std::move(check);
    if (!balance) co_return std::move(balance).error();
    auto store = co_await rt.spawn_blocking([state, key] { return secret_set(state->vault, kApiKeySecret, key); });
    if (!store) co_return std::move(store).error();
    client = std::move(fresh);
  } else {
    auto load = co_await rt.spawn_blocking(
        [state] { return telnyx_client_load(*state->db, state->vault, state->providers->http()); });
    if (!load) co_return std::move(load).error();
    if (!load.value()) co_return telnyx_missing_key_error();
    client = std::move(*load.value());
  }

  // Both branches above either set client or return, so it can be dereferenced here without
  // another check.
  TelnyxSipEnv env{telephony::CarrierStore{&rt, state->db}, state->vault, {}};
  auto provision = telnyx_sip_provision(std::move(env), std::move(*client));
  auto account = co_await std::move(provision);
  // Sent before the result is looked at, so listeners refresh even when provisioning failed after
  // changing some of the numbers.
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  if (!account) co_return std::move(account).error();
  auto start = sip_control_start(app, rt, account->id);
  Status started = co_await std::move(start);
  if (!started) co_return std::move(started).error();
  // Waiters are woken only once the user agent has started; a failed provisioning or start returns
  // before this.
  state->carrier_change_notify.notify_one();
  co_return co_await telnyx_status_build(app, rt);
}

// The status, and a pass of the number watch while the account works.
Async<Result<TelnyxStatus>> telnyx_status(App app, runtime::Runtime& rt) {
  auto build = telnyx_status_build(app, rt);
  auto status = co_await std::move(build);
  // A status that carries an error does not start the watch, so a refused key or a failed balance
  // request leaves it alone.
  if (status && status->connected && !status->error) telephony::numbers_watch_start(app, "telnyx");
  co_return status;
}

const commands::AsyncCommandRegistration reg_connect{"telnyx_connect", telnyx_connect};
const commands::AsyncCommandRegistration reg_status{"telnyx_status", telnyx_status};

}  // namespace

// The size counts bytes, and each bullet takes three in UTF-8. A masked key of four bullets and
// eight more characters is 12 + 8 = 20 bytes and would pass the length test, which is why the
// prefix is tested too.
bool telnyx_key_acceptable(std::string_view trimmed_key) {
  return trimmed_key.size() >= 20 && !util::contains_white_space(trimmed_key) && !trimmed_key.starts_with("••••");
}

// Fills the result in stages: the stored account, then the key, then the carrier's answer.
// Stopping early still returns what was gathered so far.
Async<Result<TelnyxStatus>> telnyx_status_build(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  TelnyxStatus out;
  auto read = co_await rt.spawn_blocking([state] { return sip::db_sip_account_telnyx(*state->db); });
  if (!read) co_return std::move(read).error();
  if (const auto& account = read.value()) {
    out.account_id = account->id;
    // Ready means that a connection id is stored, the same condition the import command requires.
    out.ready = sip_account_telnyx_connection_id(*account).has_value();
    if (!account->config.server.empty()) out.registrar = account->config.server;
    if (account->config.telnyx) out.connection_name = account->config.telnyx->connection_name;
  }
  auto load = co_await rt.spawn_blocking(
      [state] { return telnyx_client_load(*state->db, state->vault, state->providers->http()); });
  if (!load) co_return std::move(load).error();
  // Without a key the answer is still a success, with connected false and the account fields as
  // read above.
  if (!load.value()) co_return out;
  // Connected says that a key is stored, not that the carrier accepted it; error and rejected tell
  // the rest.
  out.connected = true;
  // A failure here is not returned and only leaves key_masked unset.
  auto masked = co_await rt.spawn_blocking([state] { return secret_get_known(state->vault, kApiKeySecret); });
  if (masked && masked.value()) out.key_masked = *masked.value();
  auto ask = telnyx_balance(std::move(*load.value()));
  auto balance = co_await std::move(ask);
  // Every balance failure fills error, but only unauthorized and no_credit set rejected. A network
  // failure therefore gives connected true, an error text and rejected false.
  if (!balance) {
    out.error = balance.error().message;
    out.rejected = balance.error().is(codes::unauthorized) || balance.error().is(codes::no_credit);
  }
  co_return out;
}

}  // namespace corvane::telnyx
