// The Twilio account commands of the Numbers & SIP screen: connect, status,
// disconnect and the list of the account's numbers for import. The account
// is the settings `twilio.account_sid` and `twilio.friendly_name` and the
// vault entry of the auth token; everything else that talks to Twilio builds
// its client from them.
#include <memory>
#include <optional>
#include <string>

#include "db/access.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "models/numbers/carrier_lists.hpp"
#include "models/results/command_lists.hpp"
#include "models/services/service_status.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/helpers.hpp"
#include "telephony/public_url.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/rest/numbers.hpp"
#include "util/text.hpp"

namespace corvane::twilio {

namespace texts {
// clang-format off
CORVANE_TEXT(kSidForm, "twilio.connect.sid_form",
             "Account SID-ul începe cu „AC” și are 34 de caractere (îl găsești în consola Twilio).",
             "The Account SID starts with “AC” and is 34 characters long (you'll find it in the Twilio console).",
             "L'Account SID inizia con «AC» ed è lungo 34 caratteri (lo trovi nella console Twilio).",
             "El Account SID empieza por «AC» y tiene 34 caracteres (lo encuentras en la consola de Twilio).");
CORVANE_TEXT(kTokenForm, "twilio.connect.token_form",
             "Lipește Auth Token-ul complet din consola Twilio.", "Paste the full Auth Token from the Twilio console.",
             "Incolla l'Auth Token completo dalla console Twilio.", "Pega el Auth Token completo de la consola de Twilio.");
// clang-format on
}  // namespace texts

namespace {

using commands::AsyncCommandRegistration;
using services::TwilioStatus;

// In bytes, not characters, which matters for the masked form below.
constexpr std::size_t kTokenMinBytes = 16;
constexpr std::string_view kMaskedPrefix = "••••";

HttpClient http_of(const AppState& state) { return state.providers->http(); }

// The pass of the number watch for the account, when the watch is built in.
void numbers_watch_start(const App& app) {
  // The function is copied under the lock and called after it is released, so a start that is slow
  // or takes watch_mu itself can't block on it. The copy is empty when no watch is set, and
  // calling an empty std::function throws, hence the check.
  std::function<void(const App&, std::string)> start;
  {
    std::lock_guard lock(app.state->telephony.watch_mu);
    start = app.state->telephony.numbers_watch_start;
  }
  if (start) start(app, "twilio");
}

// The typed SID and token are tried against Twilio before anything is stored, so a refused pair
// leaves the account connected until now in place. The same fetch brings the account's name, which
// is stored with the SID.
Async<Result<TwilioStatus>> twilio_connect(App app, runtime::Runtime& rt, std::string account_sid,
                                           std::string auth_token) {
  // The trimmed copies are the ones checked, sent and stored, so whitespace picked up when pasting
  // never reaches the vault.
  std::string sid(util::trim(account_sid));
  std::string token(util::trim(auth_token));
  if (!twilio_account_sid_check(sid)) {
    co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kSidForm));
  }
  // The length check alone would let a masked token through: each bullet takes 3 bytes in UTF-8,
  // so four bullets and four more characters make 16 bytes, just enough to pass. Storing it would
  // overwrite the real token.
  if (token.size() < kTokenMinBytes || token.starts_with(kMaskedPrefix)) {
    co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTokenForm));
  }
  // This copy keeps the application state alive across the waits; the lambdas on the blocking pool
  // only borrow it.
  std::shared_ptr<AppState> state = app.state;
  auto base_op = rt.spawn_blocking([&state] { return twilio_api_base(*state->db); });
  std::string base = co_await std::move(base_op);
  auto fetch = twilio_account_fetch(twilio_client_new(http_of(*state), base, sid, token));
  auto name = co_await std::move(fetch);
  if (!name) co_return std::move(name).error();
  // The token goes first, and an error there returns before the database is touched, so a failed
  // vault write never leaves a new SID beside an old token.
  auto store = rt.spawn_blocking([&state, &sid, &token, &name]() -> Status {
    auto masked = secret_set(state->vault, kAuthTokenSecret, token);
    if (!masked) return std::move(masked).error();
    return db::db_twilio_account_set(*state->db, sid, name.value());
  });
  Status stored = co_await std::move(store);
  if (!stored) co_return std::move(stored).error();
  // Called only once the account is stored, so a failed connect never gets this far.
  telephony::public_url_sync_task(app, true);
  co_return services::twilio_status_build(sid, name);
}

// A Twilio account that can't be reached is still a status, not a command error: the fetch's error
// goes into the status together with the last stored name. Only a failure to load the stored
// account fails the command.
Async<Result<TwilioStatus>> twilio_status(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  auto load = rt.spawn_blocking([&state] { return twilio_client_from_store(*state->db, state->vault, http_of(*state)); });
  auto client = co_await std::move(load);
  if (!client) co_return std::move(client).error();
  // Loading worked but no account is stored: the status is built without a SID or a name.
  if (!client.value()) co_return services::twilio_status_build(std::nullopt, std::nullopt);
  // Copied now, because the next line moves the client away and the status still needs the SID.
  const std::string sid = client.value()->account_sid;
  auto fetch = twilio_account_fetch(std::move(*client.value()));
  Result<std::string> name = co_await std::move(fetch);
  if (name) {
    auto write = rt.spawn_blocking([&state, &name] { return db::db_twilio_friendly_name_set(*state->db, name.value()); });
    (void)co_await std::move(write);  // the stored name is only a fallback for later failures
    // Reached only when Twilio has just answered for this account, so the watch isn't started with
    // credentials that failed.
    numbers_watch_start(app);
    co_return services::twilio_status_build(sid, name);
  }
  auto read = rt.spawn_blocking([&state] { return db::db_twilio_friendly_name_get(*state->db); });
  auto stored = co_await std::move(read);
  // A failed read of the stored name counts as no name; the status still carries the error of the
  // fetch.
  co_return services::twilio_status_build(sid, name, stored ? stored.value() : std::nullopt);
}

// Works on the stored data alone. The token is deleted first: if that fails, the account's
// settings stay and the error is returned, so the account can still be seen and disconnected
// again.
Async<Status> twilio_disconnect(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  auto remove = rt.spawn_blocking([&state]() -> Status {
    CV_CHECK(secret_delete(state->vault, kAuthTokenSecret));
    return db::db_twilio_account_remove(*state->db);
  });
  co_return co_await std::move(remove);
}

// A missing account is an error here, unlike in twilio_status, because there is nothing to list
// without one.
Async<Result<std::vector<TwilioNumberItem>>> twilio_list_numbers(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  auto load = rt.spawn_blocking(
      [&state] { return twilio_client_or_missing_key(*state->db, state->vault, http_of(*state)); });
  auto client = co_await std::move(load);
  if (!client) co_return std::move(client).error();
  auto list = twilio_numbers_list(std::move(client).value());
  auto listed = co_await std::move(list);
  if (!listed) co_return std::move(listed).error();
  // Read after Twilio's answer, so a number stored while the request was running is already taken
  // into account.
  auto stored_op = rt.spawn_blocking([&state] { return db::db_numbers_list(*state->db); });
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::move(stored).error();
  numbers::SidSet sids;
  // Fills sids from the stored numbers; the entries are then built from Twilio's list and this set
  // together.
  telephony::carrier_numbers_collect(std::move(stored).value(), sids);
  co_return numbers::twilio_list_entries(std::move(listed).value(), sids);
}

// Constructing these objects registers the commands. The quoted names are what callers use, so a
// function can be renamed freely but its command name can't.
const AsyncCommandRegistration reg_connect{"twilio_connect", twilio_connect};
const AsyncCommandRegistration reg_status{"twilio_status", twilio_status};
const AsyncCommandRegistration reg_disconnect{"twilio_disconnect", twilio_disconnect};
const AsyncCommandRegistration reg_list{"twilio_list_numbers", twilio_list_numbers};

}  // namespace

}  // namespace corvane::twilio
