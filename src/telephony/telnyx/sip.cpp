/*
 * Provisioning runs as one coroutine that alternates between the local database, the secret vault
 * and requests to the carrier, and leaves at the first error in nearly every step. It picks a SIP
 * server, makes sure an account row with a valid user name and a stored password exists, then
 * finds or creates the matching credential connection. Once that connection's id is saved, the
 * registration settings are written and the stored numbers are routed and attached. After each
 * save the local account is replaced by the one the save returned, so later steps build on that.
 */
#include "telephony/telnyx/sip.hpp"

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "runtime/runtime.hpp"
#include "telephony/carrier_answers.hpp"
#include "telephony/sip/provision/password.hpp"
#include "telephony/sip/ua/locate.hpp"
#include "telephony/sip/ua/shared.hpp"
#include "telephony/sip/validate.hpp"
#include "telephony/telnyx/attach.hpp"
#include "telephony/telnyx/calls.hpp"
#include "telephony/telnyx/connection.hpp"
#include "timezone/timezone.hpp"
#include "util/mask.hpp"

namespace corvane::telnyx {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelSipConnection, "telnyx.label.sip_connection",
             "Conexiunea SIP Telnyx", "Telnyx SIP connection", "Connessione SIP Telnyx", "Conexión SIP de Telnyx");
CORVANE_TEXT(kNoConnectionId, "telnyx.no_connection_id",
             "Telnyx nu a întors id-ul conexiunii.", "Telnyx didn't return the connection id.",
             "Telnyx non ha restituito l'id della connessione.", "Telnyx no ha devuelto el id de la conexión.");
// clang-format on
}  // namespace texts

namespace {

constexpr std::string_view kLog = "telephony/telnyx";
// A stored password of fewer bytes than this is replaced by a generated one, which then reaches
// the carrier with the connection's settings.
constexpr std::size_t kPasswordMinBytes = 12;

// Used when the environment brings no lookup of its own. Any answer other than a located server
// becomes false, so server_choose can't tell one kind of failure from another and simply tries the
// next host.
Async<bool> system_lookup(runtime::Runtime& rt, std::string host, std::uint16_t port, runtime::Duration limit) {
  auto locate = sip::sip_locate_server(rt.io(), rt.clock(), std::move(host), port, SipTransport::udp, limit,
                                       sip::sip_system_host_lookup());
  auto answer = co_await std::move(locate);
  co_return std::holds_alternative<sip::SipLocated>(answer);
}

// There is no error result: a setting that can't be read counts as unset, and when none of the
// region's hosts resolves the last one is answered anyway. A failed lookup therefore doesn't stop
// the provisioning.
Async<telephony::SipServer> server_choose(TelnyxSipEnv env, std::vector<RawNumber> listed) {
  auto setting = co_await env.store.run(
      [](db::DbLock& db) { return db::db_setting_get_string(db, db::keys::kTelnyxSipServer); });
  // The read must have worked, a value must exist and it must not be empty. Such a setting wins
  // over the region and is taken without a lookup.
  if (setting && setting.value() && !setting.value()->empty()) {
    co_return telephony::sip_server_split(**setting);
  }
  std::vector<std::string> phones;
  for (const auto& n : listed) phones.push_back(n.phone_number);
  const std::string zone = timezone_current().name;
  // `hosts` must hold at least one entry, because the fallback below takes its last element. An
  // account without numbers gives an empty `phones`, which leaves the time zone as the only hint
  // for the region.
  const auto hosts = telnyx_region_hosts(telnyx_region_pick(phones, zone));
  for (auto host : hosts) {
    // Hosts are tried one after another, each for at most kSipLookupLimit, so two hosts that don't
    // answer cost up to 6 seconds. Port 5060 serves the lookup only: the server answered below has
    // no port set.
    auto look = env.lookup ? env.lookup(std::string(host), 5060, kSipLookupLimit)
                           : system_lookup(*env.store.rt, std::string(host), 5060, kSipLookupLimit);
    if (co_await std::move(look)) co_return telephony::SipServer{std::string(host), std::nullopt};
  }
  co_return telephony::SipServer{std::string(hosts.back()), std::nullopt};
}

std::string connection_path(std::string_view id) { return "/credential_connections/" + telnyx_path_segment(id); }

// The connection's id: the stored one while the carrier still has it, else
// one whose name holds the user name, else a new one. `created` tells the
// caller that the body was just sent.
struct FoundConnection {
  std::string id;
  bool created = false;
};

// Makes at most three requests: a GET by the stored id, a search by name and a POST. Only the POST
// sends `body`, so a connection that was found still has its earlier settings until the caller
// updates it.
Async<Result<FoundConnection>> connection_find_or_create(TelnyxClient client, std::optional<std::string> stored_id,
                                                         std::string user_name, json::Value body) {
  if (stored_id) {
    auto get = telnyx_request(client, HttpRequest::get(telnyx_url(client, connection_path(*stored_id))),
                              texts::kLabelSipConnection);
    auto found = co_await std::move(get);
    if (found) co_return FoundConnection{*stored_id, false};
    // Only "not found" lets the search go on. After any other failure the stored connection may
    // still exist, and going on could create a second one beside it.
    if (!found.error().is(codes::not_found)) co_return std::move(found).error();
  }
  HttpRequest search = HttpRequest::get(telnyx_url(client, "/credential_connections"));
  // The filter matches a part of the name, so the user name alone finds "Corvane " + user name.
  // This recovers a connection made by a run that ended before its id was saved.
  search.query("filter[connection_name][contains]", user_name);
  auto list = telnyx_request(client, std::move(search), texts::kLabelSipConnection);
  auto listed = co_await std::move(list);
  if (!listed) co_return std::move(listed).error();
  if (const json::Value* data = json::member(listed.value(), "data"); data && data->is_array() && !data->empty()) {
    // A first item without a string id doesn't end the search in an error: control falls through
    // to the creation below.
    if (const std::string* id = json::string_member(data->front(), "id")) co_return FoundConnection{*id, false};
  }
  HttpRequest create = HttpRequest::post(telnyx_url(client, "/credential_connections"));
  create.json(body);
  auto post = telnyx_request(client, std::move(create), texts::kLabelSipConnection);
  auto made = co_await std::move(post);
  if (!made) co_return std::move(made).error();
  // Stands in for a missing `data` member, so that string_member has a value to look in.
  static const json::Value null_value;
  const json::Value* data = json::member(made.value(), "data");
  const std::string* id = json::string_member(data ? *data : null_value, "id");
  // The carrier may have made the connection all the same. No id is saved in this case, but the
  // search by name can find the connection on the next run.
  if (!id) co_return app_error_with_message(codes::provider, i18n::tr(texts::kNoConnectionId));
  co_return FoundConnection{*id, true};
}

}  // namespace

// `env` and `client` are taken by value and so live in the coroutine's frame across every
// suspension; `store` refers into that frame.
Async<Result<sip::SipAccount>> telnyx_sip_provision(TelnyxSipEnv env, TelnyxClient client) {
  const telephony::CarrierStore& store = env.store;

  // 1-2. The account's numbers, for the region of the SIP server.
  auto list = telnyx_numbers_list(client);
  auto listed = co_await std::move(list);
  if (!listed) co_return std::move(listed).error();
  auto choose = server_choose(env, listed.value());
  const telephony::SipServer server = co_await std::move(choose);

  // 3-4. The connection row, with a valid user name saved before any
  // carrier write.
  auto read = co_await store.run([](db::DbLock& db) { return sip::db_sip_account_telnyx(db); });
  if (!read) co_return std::move(read).error();
  std::optional<sip::SipAccount> found = std::move(read).value();
  sip::SipAccount account;
  if (!found) {
    // The first row holds little more than a user name: the connection's id isn't known yet, but
    // the row's own id is needed now to form the password key.
    sip::SipConfig fresh;
    fresh.username = telnyx_connection_name();
    auto insert = co_await store.run([fresh](db::DbLock& db) {
      return sip::db_sip_account_insert_carrier(db, SipAccountKind::telnyx, fresh);
    });
    if (!insert) co_return std::move(insert).error();
    account = std::move(insert).value();
  } else {
    account = std::move(*found);
  }
  // A new name also changes the search text and the connection's name below. If the connection's
  // id is already stored, that connection is kept and receives the new name through the PATCH.
  if (!telnyx_credential_name_valid(account.config.username)) {
    account.config.username = telnyx_connection_name();
    auto save = co_await store.run([account](db::DbLock& db) {
      return sip::db_sip_account_update(db, account.id, "Telnyx", true, account.config);
    });
    if (!save) co_return std::move(save).error();
    account = std::move(save).value();
  }
  const std::string user_name = account.config.username;

  // 5. The password, stored before it is sent.
  const std::string password_key = sip::sip_password_key(account.id);
  auto stored_password = co_await store.rt->spawn_blocking(
      [vault = env.vault, password_key] { return secret_get(vault, password_key); });
  if (!stored_password) co_return std::move(stored_password).error();
  std::string password;
  // A password of 11 bytes is replaced, one of 12 is kept. Keeping it makes repeated runs send the
  // same credentials.
  if (stored_password.value() && stored_password.value()->size() >= kPasswordMinBytes) {
    password = *stored_password.value();
  } else {
    password = sip::sip_password_generate();
    auto set = co_await store.rt->spawn_blocking(
        [vault = env.vault, password_key, password] { return secret_set(vault, password_key, password); });
    if (!set) co_return std::move(set).error();
  }

  // 6-7. The credential connection, its id saved as soon as it is known.
  const std::string connection_name = "Corvane " + user_name;
  const json::Value body = telnyx_connection_settings(user_name, password, connection_name);
  auto find = connection_find_or_create(client, sip_account_telnyx_connection_id(account), user_name, body);
  auto connection = co_await std::move(find);
  if (!connection) co_return std::move(connection).error();
  const std::string connection_id = connection->id;
  // Writes only when the id is new or different, or the recorded name has changed, so an unchanged
  // repeat run skips this save. It comes before the PATCH so that a failure there doesn't lose the
  // id.
  if (sip_account_telnyx_connection_id(account) != connection_id ||
      !account.config.telnyx || account.config.telnyx->connection_name != connection_name) {
    account.config.telnyx = sip::TelnyxSipResources{connection_id, connection_name};
    auto save = co_await store.run([account](db::DbLock& db) {
      return sip::db_sip_account_update(db, account.id, "Telnyx", true, account.config);
    });
    if (!save) co_return std::move(save).error();
    account = std::move(save).value();
  }
  // A connection created a moment ago already has this body. One that was found may hold an older
  // user name or password, so the settings are sent to it on every run.
  if (!connection->created) {
    HttpRequest update = HttpRequest::make("PATCH", telnyx_url(client, connection_path(connection_id)));
    update.json(body);
    auto patch = telnyx_request(client, std::move(update), texts::kLabelSipConnection);
    auto patched = co_await std::move(patch);
    if (!patched) co_return std::move(patched).error();
  }

  // 8. The configuration the user agent registers with.
  sip::SipConfig config = account.config;
  config.mode = SipMode::register_;
  config.server = server.host;
  config.port = server.port;
  config.transport = SipTransport::udp;
  config.auth_username.reset();
  config.realm.reset();
  config.outbound_proxy.reset();
  config.register_expires = 180;
  config.keepalive = true;
  config.codecs = {Codec::g722, Codec::pcmu, Codec::pcma};
  config.dtmf_mode = DtmfMode::rfc4733;
  config.transfer_mode = TransferMode::refer;
  config.did_source = DidSource::to;
  config.did_header.reset();
  // Validation precedes the save: if it fails, the row keeps the user name and connection id
  // stored earlier, but none of these settings.
  auto validated = sip::sip_account_input_validate(SipAccountKind::telnyx, "Telnyx", std::move(config));
  if (!validated) co_return std::move(validated).error();
  auto update = co_await store.run([id = account.id, config = std::move(validated).value()](db::DbLock& db) {
    return sip::db_sip_account_update(db, id, "Telnyx", true, config);
  });
  if (!update) co_return std::move(update).error();
  const sip::SipAccount saved = std::move(update).value();

  // 9. Every stored Telnyx number on the connection and attached to it.
  auto numbers = co_await store.run([](db::DbLock& db) { return db::db_numbers_telnyx(db); });
  if (!numbers) co_return std::move(numbers).error();
  for (const auto& number : numbers.value()) {
    if (number.sip_account_id != saved.id) {
      auto route = co_await store.run([id = number.id, acc = saved.id](db::DbLock& db) {
        return db::db_number_set_route_locked(db, id, acc);
      });
      if (!route) co_return std::move(route).error();
    }
    // Read again because the route may just have changed; the row in `numbers` was loaded before
    // that.
    auto again = co_await store.run([id = number.id](db::DbLock& db) { return db::db_number_get_locked(db, id); });
    if (!again) co_return std::move(again).error();
    auto attach = telnyx_number_attach(store, client, again.value(), connection_id);
    Status attached = co_await std::move(attach);
    if (!attached) {
      // A failed attachment is logged with the phone number masked and marked on the number's row,
      // and the loop goes on, so one number doesn't hold back the rest. A database error does end
      // the run.
      log::warn(kLog, "telnyx: numărul {} nu a fost legat de conexiune: {}", log::outside_text(phone_mask(number.e164)),
                attached.error().text());
      Status marked = co_await store.run([id = number.id](db::DbLock& db) { return db::db_number_set_status_b(db, id); });
      if (!marked) co_return std::move(marked).error();
    }
  }
  // Success here doesn't mean that every number was attached: a failure shows only in the log and
  // in that number's status.
  co_return saved;
}

}  // namespace corvane::telnyx
