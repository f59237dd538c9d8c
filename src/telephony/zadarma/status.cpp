// The commands `zadarma_status` and `zadarma_list_numbers`: read-only views
// of the Zadarma connection and of the account's direct numbers.
#include "telephony/zadarma/status.hpp"

#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "models/results/provider_results.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/helpers.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/rules.hpp"

namespace corvane::zadarma {

// The quoted names are the JSON keys a reader of the status sees, so renaming a member leaves them
// as they are, while changing a string changes what is sent.
CORVANE_JSON_FIELDS(ZadarmaStatus, "ZadarmaStatus",
                    json::field<&ZadarmaStatus::connected>("connected"),
                    json::field<&ZadarmaStatus::key_masked>("key_masked"),
                    json::field<&ZadarmaStatus::api_ok>("api_ok"),
                    json::field<&ZadarmaStatus::account_id>("account_id"),
                    json::field<&ZadarmaStatus::sip_login>("sip_login"),
                    json::field<&ZadarmaStatus::extension>("extension"),
                    json::field<&ZadarmaStatus::ready>("ready"),
                    json::field<&ZadarmaStatus::registrar>("registrar"),
                    json::field<&ZadarmaStatus::error>("error"),
                    json::field<&ZadarmaStatus::rejected>("rejected"))
CORVANE_JSON_REGISTER(ZadarmaStatus);

// Database and vault reads go through spawn_blocking so they don't hold up the coroutine's thread,
// and each lambda holds its own shared_ptr, which keeps the state alive while it runs.
boost::asio::awaitable<Result<ZadarmaStatus>> zadarma_status_build(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  ZadarmaStatus out;
  auto stored = co_await rt.spawn_blocking([state]() -> Result<ZadarmaStatus> {
    ZadarmaStatus s;
    CV_TRY(account, sip::db_sip_account_zadarma(*state->db));
    // Without a stored account the default status goes back as a success, so the API keys are
    // still looked at below.
    if (!account) return s;
    s.account_id = account->id;
    if (!account->config.username.empty()) {
      s.sip_login = account->config.username;
      s.extension = zadarma_login_extension(*s.sip_login);
      // A vault failure here ends the whole status with an error; a missing or empty password only
      // leaves `ready` false.
      CV_TRY(password, secret_get(state->vault, sip::sip_password_key(account->id)));
      s.ready = password && !password->empty();
      // A SIP login alone counts as connected, even when no API key is stored.
      s.connected = true;
    }
    if (!account->config.server.empty()) s.registrar = account->config.server;
    return s;
  });
  if (!stored) co_return std::move(stored).error();
  out = std::move(stored).value();
  auto load = co_await rt.spawn_blocking(
      [state] { return zadarma_client_load(*state->db, state->vault, state->providers->http()); });
  if (!load) co_return std::move(load).error();
  // The result has two layers: an error has already returned above, while an empty value means
  // there is no key. In that case no request is made, and `api_ok` stays false with no `error`.
  if (load.value()) {
    out.connected = true;
    auto masked = co_await rt.spawn_blocking([state] { return secret_get_known(state->vault, kApiKeySecret); });
    // Failing to read the masked key is ignored: the field stays empty and the balance is still
    // asked for.
    if (masked && masked.value()) out.key_masked = *masked.value();
    auto ask = zadarma_balance(std::move(*load.value()));
    auto balance = co_await std::move(ask);
    if (balance) {
      out.api_ok = true;
    } else {
      out.error = balance.error().message;
      // Only these two codes count as a refusal. With no_credit, `rejected` is true and `api_ok`
      // false; with any other failure `rejected` is false and `api_ok` true, and `error` holds the
      // message either way.
      out.rejected = balance.error().is(codes::unauthorized) || balance.error().is(codes::no_credit);
      out.api_ok = !out.rejected;
    }
  }
  // A balance error of either kind keeps the watch from starting, but a connection by SIP login
  // alone, which asks for no balance, does start it.
  if (out.connected && !out.error) telephony::numbers_watch_start(app, "zadarma");
  co_return out;
}

namespace {

Async<Result<ZadarmaStatus>> zadarma_status(App app, runtime::Runtime& rt) { return zadarma_status_build(app, rt); }

Async<Result<std::vector<ZadarmaNumber>>> zadarma_list_numbers(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  auto load = co_await rt.spawn_blocking(
      [state] { return zadarma_client_load(*state->db, state->vault, state->providers->http()); });
  if (!load) co_return std::move(load).error();
  // Unlike the status, the list can't be made without the API, so a missing key is an error here.
  if (!load.value()) co_return zadarma_missing_key_error();
  // The stored numbers are read before the request, so a database error returns without asking the
  // provider.
  auto stored = co_await rt.spawn_blocking([state] { return db::db_numbers_list(*state->db); });
  if (!stored) co_return std::move(stored).error();
  // Stored numbers are collected under both sid and e164, and zadarma_list_entries gets the two
  // sets beside the account's own entries.
  numbers::SidSet sids, e164s;
  for (const auto& n : stored.value()) {
    sids.insert(n.sid);
    e164s.insert(n.e164);
  }
  auto list = zadarma_direct_numbers(std::move(*load.value()));
  auto listed = co_await std::move(list);
  if (!listed) co_return std::move(listed).error();
  std::vector<numbers::ZadarmaNumberEntry> entries;
  entries.reserve(listed->size());
  for (const auto& n : listed.value()) entries.push_back(zadarma_number_entry(n));
  co_return numbers::zadarma_list_entries(std::move(entries), sids, e164s);
}

const commands::AsyncCommandRegistration reg_status{"zadarma_status", zadarma_status};
const commands::AsyncCommandRegistration reg_list{"zadarma_list_numbers", zadarma_list_numbers};

}  // namespace
}  // namespace corvane::zadarma
