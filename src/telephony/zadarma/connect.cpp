/*
 * Connects the application to a Zadarma account, or renews that connection, from whatever mix of
 * new input and stored values is at hand. The run settles the API keys, the SIP login, the server
 * and the password in that order, and only then writes the connection row, because each choice
 * depends on the one before it. With a client the login is checked against the account and the
 * numbers are routed at the carrier; without one the work stays local. Writes made before a
 * failure are kept, so a repeated run finds them and continues from there.
 */
#include "telephony/zadarma/connect.hpp"

#include <algorithm>

#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/validate.hpp"
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/routing.hpp"
#include "telephony/zadarma/rules.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::zadarma {

namespace texts {
// clang-format off
CORVANE_TEXT(kKeysPaste, "zadarma.connect.keys_paste",
             "Lipește cheia și secretul API complete din contul Zadarma (Setări → Integrări și API → Chei), sau lasă-le pe amândouă goale.",
             "Paste the full API key and secret from your Zadarma account (Settings → Integrations and API → Keys), or leave both empty.",
             "Incolla la chiave e il segreto API completi dall'account Zadarma (Impostazioni → Integrazioni e API → Chiavi), oppure lasciali entrambi vuoti.",
             "Pega la clave y el secreto API completos de la cuenta de Zadarma (Ajustes → Integraciones y API → Claves), o deja ambos vacíos.");
// The first {} takes the login as typed, the second the full logins the PBX does have, such as
// "1234-100, 1234-101", so the user can copy one of them.
CORVANE_TEXT(kExtensionMissing, "zadarma.connect.extension_missing",
             "Extensia {} nu e în centrala contului Zadarma. Extensiile ei: {}.",
             "Extension {} isn't in the Zadarma account's PBX. Its extensions: {}.",
             "L'interno {} non è nel centralino dell'account Zadarma. I suoi interni: {}.",
             "La extensión {} no está en la centralita de la cuenta de Zadarma. Sus extensiones: {}.");
CORVANE_TEXT(kLoginMissing, "zadarma.connect.login_missing",
             "Login-ul SIP {} nu e în contul Zadarma. Login-urile contului: {}.",
             "The SIP login {} isn't in the Zadarma account. The account's logins: {}.",
             "Il login SIP {} non è nell'account Zadarma. I login dell'account: {}.",
             "El login SIP {} no está en la cuenta de Zadarma. Los logins de la cuenta: {}.");
CORVANE_TEXT(kLoginMissingNone, "zadarma.connect.login_missing_none",
             "Login-ul SIP {} nu e în contul Zadarma, care nu are niciun login SIP.",
             "The SIP login {} isn't in the Zadarma account, which has no SIP logins.",
             "Il login SIP {} non è nell'account Zadarma, che non ha alcun login SIP.",
             "El login SIP {} no está en la cuenta de Zadarma, que no tiene ningún login SIP.");
CORVANE_TEXT(kLoginPrompt, "zadarma.connect.login_prompt",
             "Scrie login-ul din contul Zadarma (ex. 123456, sau 1234-100 pentru o extensie de centrală).",
             "Enter the login from your Zadarma account (e.g. 123456, or 1234-100 for a PBX extension).",
             "Inserisci il login dell'account Zadarma (es. 123456, o 1234-100 per un interno del centralino).",
             "Escribe el login de la cuenta de Zadarma (p. ej. 123456, o 1234-100 para una extensión de centralita).");
CORVANE_TEXT(kNoLogins, "zadarma.connect.no_logins",
             "Contul Zadarma nu are niciun login SIP: scrie login-ul extensiei de centrală (ex. 1234-100) din contul Zadarma.",
             "The Zadarma account has no SIP login: enter the PBX extension login (e.g. 1234-100) from your Zadarma account.",
             "L'account Zadarma non ha alcun login SIP: inserisci il login dell'interno del centralino (es. 1234-100) dall'account Zadarma.",
             "La cuenta de Zadarma no tiene ningún login SIP: escribe el login de la extensión de centralita (p. ej. 1234-100) de la cuenta de Zadarma.");
CORVANE_TEXT(kSeveralLogins, "zadarma.connect.several_logins",
             "Contul Zadarma are mai multe login-uri SIP ({}): scrie-l pe cel pe care îl folosește aplicația.",
             "The Zadarma account has several SIP logins ({}): enter the one the app should use.",
             "L'account Zadarma ha più login SIP ({}): inserisci quello che l'app deve usare.",
             "La cuenta de Zadarma tiene varios logins SIP ({}): escribe el que debe usar la app.");
// clang-format on
}  // namespace texts

namespace {

constexpr std::string_view kLog = "telephony/zadarma";

AppError invalid(const i18n::Text& text) { return app_error_with_message(codes::invalid_input, i18n::tr(text)); }

// Joins with ", " between items and none at the ends: "a" and "b" give "a, b", an empty list gives
// an empty text. Only used to fill the messages.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

// ASCII letters, digits and "-" only, compared by range so the locale plays no part. "1234-100"
// passes, "1234 100" does not. An empty text would pass too; the caller hands in only input that
// is not blank.
bool login_shape_ok(std::string_view login) {
  return std::all_of(login.begin(), login.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Reduces the account's SIP lines to their ids, which are the logins, keeping the answer's order.
// An empty list is a valid result and is told apart from a failed request by the callers.
Async<Result<std::vector<std::string>>> sip_logins(ZadarmaClient client) {
  auto op = zadarma_sip_lines(client);
  auto lines = co_await std::move(op);
  if (!lines) co_return std::move(lines).error();
  std::vector<std::string> out;
  for (auto& l : lines.value()) out.push_back(std::move(l.id));
  co_return out;
}

// A PBX extension login checked against the account's PBX.
Async<Status> pbx_extension_check(ZadarmaClient client, std::string login) {
  auto op = zadarma_request(client, Method::get, "/v1/pbx/internal/", {}, texts::kLabelPbx);
  auto answer = co_await std::move(op);
  if (!answer) co_return std::move(answer).error();
  // Without the PBX id no full login can be built or compared, so its absence is an unexpected
  // answer and not a login the user got wrong.
  auto pbx_id = zadarma_field_text(answer.value(), "pbx_id");
  if (!pbx_id) co_return zadarma_unexpected_response_error(texts::kLabelPbx, "pbx_id");
  std::vector<std::string> extensions;
  // A missing `numbers` member, or one that is not a list, leaves `extensions` empty, and the
  // login is then refused below as not being in the PBX.
  if (const json::Value* numbers = json::member(answer.value(), "numbers"); numbers && numbers->is_array()) {
    for (const auto& n : *numbers) {
      // `zadarma_field_text` reads a named member, so each bare element is wrapped in an object
      // with one member. That way 100 and "100" both become the text "100", and a null or blank
      // element is left out.
      json::Value holder = json::Value::object();
      holder["v"] = n;
      if (auto text = zadarma_field_text(holder, "v")) extensions.push_back(std::move(*text));
    }
  }
  // The caller must have made sure the login has an extension part, since the optional is
  // dereferenced without a test. With PBX id "1234" and extensions "100" and "101", the login
  // "1234-100" passes; "1234-102" is refused because of the extension and "9999-100" because of
  // the PBX.
  const auto extension = zadarma_login_extension(login);
  if (zadarma_login_pbx(login) == pbx_id &&
      std::find(extensions.begin(), extensions.end(), *extension) != extensions.end()) {
    co_return Status{};
  }
  // The PBX reports bare extensions, so its id is put back in front: "1234" and "100" become
  // "1234-100", the form the user has to type.
  std::vector<std::string> full;
  for (const auto& e : extensions) full.push_back(*pbx_id + "-" + e);
  co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kExtensionMissing, login, joined(full)));
}

// Picks the login in a fixed order. A given one is either accepted or refused, never replaced by
// another. Without one, the stored login comes first if it still holds, then the account's only
// login, then the one its direct numbers point to; failing all these the user is asked. Both
// `given` and `stored` must be none when empty, because their presence alone decides the branch.
Async<Result<std::string>> login_choose(std::optional<ZadarmaClient> client, std::optional<std::string> given,
                                        std::optional<std::string> stored) {
  if (given) {
    const std::string& login = *given;
    // The shape is tested before any request, and without a client it is the only test the login
    // gets.
    if (!login_shape_ok(login)) co_return zadarma_login_shape_error(login);
    if (!client) co_return login;
    // The two kinds of login live in different lists of the account: one with an extension is
    // looked up in the PBX, any other among the SIP logins.
    if (zadarma_login_extension(login)) {
      auto check = pbx_extension_check(*client, login);
      Status ok = co_await std::move(check);
      if (!ok) co_return std::move(ok).error();
      co_return login;
    }
    auto list = sip_logins(*client);
    auto logins = co_await std::move(list);
    if (!logins) co_return std::move(logins).error();
    if (std::find(logins->begin(), logins->end(), login) != logins->end()) co_return login;
    // An account with no logins needs its own sentence, as the general one would end in an empty
    // list.
    if (logins->empty()) {
      co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kLoginMissingNone, login));
    }
    co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kLoginMissing, login, joined(*logins)));
  }
  // With no keys there is no account to ask, so the stored login is taken as it is, and the user
  // is prompted only when there is none.
  if (!client) {
    if (stored) co_return *stored;
    co_return invalid(texts::kLoginPrompt);
  }
  // A stored extension login is kept without a request. It has to return before the lookup below,
  // which searches the SIP logins and not the PBX.
  if (stored && zadarma_login_extension(*stored)) co_return *stored;
  auto list = sip_logins(*client);
  auto logins = co_await std::move(list);
  if (!logins) co_return std::move(logins).error();
  // A stored login still in the account wins even when there are others beside it. One that has
  // disappeared is dropped, and the choice goes on as if none had been stored.
  if (stored && std::find(logins->begin(), logins->end(), *stored) != logins->end()) co_return *stored;
  if (logins->size() == 1) co_return logins->front();
  if (logins->empty()) co_return invalid(texts::kNoLogins);
  // Several logins: the one the direct numbers are routed to, when only one is.
  auto numbers_op = zadarma_direct_numbers(*client);
  auto numbers = co_await std::move(numbers_op);
  // Only a help for the choice: if the direct numbers cannot be read, this list stays empty and
  // the user is asked to pick. Numbers routed to something outside the account's logins are not
  // counted.
  std::vector<std::string> routed;
  if (numbers) {
    for (const auto& n : numbers.value()) {
      if (n.sip && std::find(logins->begin(), logins->end(), *n.sip) != logins->end()) routed.push_back(*n.sip);
    }
  }
  // Sorting brings equal logins together so that `unique` can drop the repeats, which makes the
  // size below a count of different logins. With logins A, B and C, numbers routed to A and A
  // leave one entry and A is chosen; numbers routed to A and B leave two and the user has to
  // decide.
  std::sort(routed.begin(), routed.end());
  routed.erase(std::unique(routed.begin(), routed.end()), routed.end());
  if (routed.size() == 1) co_return routed.front();
  co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kSeveralLogins, joined(*logins)));
}

// The configuration the connection registers with; the other fields keep
// their stored values.
sip::SipConfig zadarma_config(sip::SipConfig config, const std::string& login, const SipServer& server) {
  // Written over the stored configuration at every connect, so manual changes to these fields do
  // not survive a reconnect.
  config.mode = SipMode::register_;
  config.server = server.host;
  config.port = server.port;
  config.transport = SipTransport::udp;
  config.username = login;
  // Cleared so that values kept from an earlier configuration cannot take part in registering the
  // new login.
  config.auth_username.reset();
  config.realm.reset();
  config.outbound_proxy.reset();
  config.register_expires = 120;
  config.keepalive = true;
  config.codecs = {Codec::g722, Codec::pcma, Codec::pcmu};
  config.dtmf_mode = DtmfMode::rfc4733;
  config.transfer_mode = TransferMode::refer;
  // The called number is taken from a SIP header, and the name below says which one; the two
  // fields belong together.
  config.did_source = DidSource::header;
  config.did_header = "CALLED_DID";
  return config;
}

}  // namespace

// What counts as given: text that is left after trimming and does not begin with four bullets. "
// 123456 " gives "123456"; blank text and a masked value sent back both give none, so the stored
// value is used and the mask is never saved as a secret.
std::optional<std::string> zadarma_input_given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = util::trim(*value);
  if (trimmed.empty() || trimmed.starts_with("••••")) return std::nullopt;
  return std::string(trimmed);
}

// The steps are ordered so that a missing login or password is reported before the connection row
// is touched. New API keys are the exception: they are stored in step 1 and remain stored if a
// later step fails.
Async<Result<sip::SipAccount>> zadarma_connect_run(App app, runtime::Runtime& rt, ZadarmaConnectInput input) {
  std::shared_ptr<AppState> state = app.state;
  const telephony::CarrierStore store{&rt, state->db};

  // 1. The API keys: both pasted and accepted by the balance, or the stored ones.
  const auto key = zadarma_input_given(input.api_key);
  const auto secret = zadarma_input_given(input.api_secret);
  std::optional<ZadarmaClient> client;
  // Neither key given means the stored pair is used. If none is stored, `client` stays empty,
  // which is not an error: the steps that need the carrier are skipped.
  if (!key && !secret) {
    auto load = co_await rt.spawn_blocking(
        [state] { return zadarma_client_load(*state->db, state->vault, state->providers->http()); });
    if (!load) co_return std::move(load).error();
    client = std::move(load).value();
  } else {
    // The key and the secret are valid only as a pair, so one without the other is refused and
    // never combined with a stored half.
    if (!key || !secret || !zadarma_key_given(*key) || !zadarma_key_given(*secret)) co_return invalid(texts::kKeysPaste);
    auto base = co_await rt.spawn_blocking([state] { return zadarma_api_base(*state->db); });
    // The client is built from the pasted pair itself, so the balance request tests exactly those
    // values. A refusal returns before the vault is written, and the earlier pair stays in place.
    ZadarmaClient fresh = zadarma_client_new(state->providers->http(), base, *key, *secret);
    auto check = zadarma_balance(fresh);
    auto balance = co_await std::move(check);
    if (!balance) co_return std::move(balance).error();
    Status stored_keys = co_await rt.spawn_blocking([state, &key, &secret]() -> Status {
      CV_CHECK(secret_set(state->vault, kApiKeySecret, *key));
      CV_CHECK(secret_set(state->vault, kApiSecretSecret, *secret));
      return {};
    });
    if (!stored_keys) co_return std::move(stored_keys).error();
    client = std::move(fresh);
  }

  // 2-3. The stored connection and the login.
  auto read = co_await rt.spawn_blocking([state] { return sip::db_sip_account_zadarma(*state->db); });
  if (!read) co_return std::move(read).error();
  std::optional<sip::SipAccount> account = std::move(read).value();
  std::optional<std::string> stored_login;
  // An empty username is treated as no stored login, so it can neither be chosen nor compare equal
  // to the new one.
  if (account && !account->config.username.empty()) stored_login = account->config.username;
  auto choose = login_choose(client, zadarma_input_given(input.sip_login), stored_login);
  auto chosen = co_await std::move(choose);
  if (!chosen) co_return std::move(chosen).error();
  const std::string login = std::move(chosen).value();
  // Decides whether the stored server and password may be used again, as both belong to a login.
  // With no stored login it is false.
  const bool same_login = stored_login == login;

  // 4. The server.
  std::optional<std::string> hint = zadarma_input_given(input.server);
  // The stored server is carried over only for the same login and only when it is one of the two
  // known hosts. A given server takes precedence; in the remaining cases the choice is made
  // without a hint.
  if (!hint && account && same_login && (account->config.server == kSipHost || account->config.server == kPbxHost)) {
    hint = account->config.server;
  }
  auto pick = co_await rt.spawn_blocking(
      [state, hint, login] { return zadarma_sip_server_choose(*state->db, hint, login); });
  if (!pick) co_return std::move(pick).error();
  const SipServer server = std::move(pick).value();

  // 5. The password: the given one, else the stored one of the same login.
  const std::optional<std::string> new_password = zadarma_input_given(input.sip_password);
  if (!new_password) {
    std::optional<std::string> stored_password;
    // The password of another login is never reused: changing from login A to B without typing a
    // password ends in the prompt for B, before the connection row is created or changed.
    if (account && same_login) {
      auto secret_read = co_await rt.spawn_blocking(
          [state, id = account->id] { return secret_get(state->vault, sip::sip_password_key(id)); });
      if (!secret_read) co_return std::move(secret_read).error();
      if (secret_read.value() && !secret_read.value()->empty()) stored_password = secret_read.value();
    }
    if (!stored_password) co_return zadarma_password_prompt_error(login);
  }

  // 6. The forwarding an earlier connection changed on another login goes back first.
  if (client) {
    auto saved = co_await rt.spawn_blocking([state] { return db_zadarma_prev_redirection_get(*state->db); });
    // A record saved for the chosen login itself is left alone here. For any other login a failed
    // restore stops the connect, so the old login's forwarding is not forgotten while the
    // application moves on.
    if (saved && saved.value() && saved.value()->sip_id != login) {
      auto restore = zadarma_redirection_restore(store, *client, std::move(*saved.value()));
      Status restored = co_await std::move(restore);
      if (!restored) co_return std::move(restored).error();
    }
  }

  // 7. The connection row (created at once, so a later failure leaves it to
  // be found again), its password stored before anything registers with it,
  // then its configuration.
  if (!account) {
    // Only the username is filled in at first. It is enough for a later run to recognise the
    // login, and the complete configuration follows in the update below.
    sip::SipConfig fresh;
    fresh.username = login;
    auto insert = co_await rt.spawn_blocking([state, fresh] {
      return sip::db_sip_account_insert_carrier(*state->db, SipAccountKind::zadarma, fresh);
    });
    if (!insert) co_return std::move(insert).error();
    account = std::move(insert).value();
  }
  // The vault key is made from the account id, so the password can be stored only after the row
  // exists. With no new password, the stored one was already found in step 5.
  if (new_password) {
    auto set = co_await rt.spawn_blocking([state, id = account->id, new_password] {
      return secret_set(state->vault, sip::sip_password_key(id), *new_password);
    });
    if (!set) co_return std::move(set).error();
  }
  // The configuration is validated as a whole, after the fixed values were laid over the stored
  // ones, so an unsuitable value kept from before is caught as well.
  auto validated = sip::sip_account_input_validate(SipAccountKind::zadarma, "Zadarma",
                                                   zadarma_config(account->config, login, server));
  if (!validated) co_return std::move(validated).error();
  auto update = co_await rt.spawn_blocking([state, id = account->id, config = std::move(validated).value()] {
    return sip::db_sip_account_update(*state->db, id, "Zadarma", true, config);
  });
  if (!update) co_return std::move(update).error();
  const sip::SipAccount saved_account = std::move(update).value();

  // 8. Every stored Zadarma number on the connection and routed to the login.
  auto numbers = co_await rt.spawn_blocking([state] { return db::db_numbers_zadarma(*state->db); });
  if (!numbers) co_return std::move(numbers).error();
  for (const auto& number : numbers.value()) {
    // The link to the connection is local and is set even without a client; a number already on
    // this connection is not written again.
    if (number.sip_account_id != saved_account.id) {
      auto route = co_await rt.spawn_blocking([state, id = number.id, acc = saved_account.id] {
        return db::db_number_set_route_locked(*state->db, id, acc);
      });
      if (!route) co_return std::move(route).error();
    }
    if (!client) continue;
    // Read again so the attach sees the row as it is after the route was set, not the copy from
    // the list.
    auto again = co_await rt.spawn_blocking([state, id = number.id] { return db::db_number_get_locked(*state->db, id); });
    if (!again) co_return std::move(again).error();
    auto attach = zadarma_number_attach(store, *client, again.value(), login);
    Status attached = co_await std::move(attach);
    // A number the carrier refuses is logged and marked, and the loop goes on to the next. Errors
    // of the database, by contrast, end the run.
    if (!attached) {
      log::warn(kLog, "zadarma: numărul {} nu a fost îndreptat spre login: {}", log::outside_text(phone_mask(number.e164)),
                attached.error().text());
      Status marked = co_await rt.spawn_blocking(
          [state, id = number.id] { return db::db_number_set_status_b(*state->db, id); });
      if (!marked) co_return std::move(marked).error();
    }
  }

  // 9. The login's forwarding follows the fallback number (only logged when it fails).
  if (client) {
    auto align = zadarma_redirection_align(store, *client, std::nullopt, login);
    Status aligned = co_await std::move(align);
    if (!aligned) log::warn(kLog, "zadarma: redirecționarea nu a fost aliniată: {}", aligned.error().text());
  }
  // The account as the update in step 7 returned it; the work on numbers and forwarding after that
  // is not reflected in it.
  co_return saved_account;
}

}  // namespace corvane::zadarma
