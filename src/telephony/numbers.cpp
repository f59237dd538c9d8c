/*
 * Imports Twilio numbers, switches their route and removes numbers of any carrier, keeping the
 * stored row and the carrier's configuration in step. An import stores the configuration found at
 * Twilio before replacing it, and a removal gives it back before deleting the row. Database and
 * client loading run on the blocking pool, carrier requests are awaited between them, and each
 * closure holds its own share of the AppState. A change that went through ends with a data event
 * for the number.
 */
#include "telephony/numbers.hpp"

#include <unicode/uchar.h>

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/transaction.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/public_url.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/rest/numbers.hpp"
#include "telephony/sip/provision/routing.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/telnyx/api.hpp"
#include "telephony/telnyx/attach.hpp"
#include "telephony/telnyx/connection.hpp"
#include "telephony/twilio_sip.hpp"
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/routing.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::telephony {

namespace texts {
// clang-format off
CORVANE_TEXT(kRouteOnlyTwilio, "telephony.numbers.route_only_twilio",
             "Doar numerele Twilio pot alege între SIP și tunel.",
             "Only Twilio numbers can choose between SIP and the tunnel.",
             "Solo i numeri Twilio possono scegliere tra SIP e tunnel.",
             "Solo los números de Twilio pueden elegir entre SIP y túnel.");
// The placeholder takes the carrier's message. The closing sentence holds because number_remove
// returns on a refused release before it deletes the row.
CORVANE_TEXT(kReleaseTwilio, "telephony.numbers.release_twilio",
             "Webhook-ul numărului nu a putut fi eliberat în Twilio: {} Numărul nu a fost scos.",
             "The number's webhook couldn't be released in Twilio: {} The number wasn't removed.",
             "Impossibile liberare il webhook del numero in Twilio: {} Il numero non è stato rimosso.",
             "No se ha podido liberar el webhook del número en Twilio: {} El número no se ha eliminado.");
CORVANE_TEXT(kReleaseTelnyx, "telephony.numbers.release_telnyx",
             "Numărul nu a putut fi eliberat în Telnyx: {} Numărul nu a fost scos.",
             "The number couldn't be released in Telnyx: {} The number wasn't removed.",
             "Impossibile liberare il numero in Telnyx: {} Il numero non è stato rimosso.",
             "No se ha podido liberar el número en Telnyx: {} El número no se ha eliminado.");
CORVANE_TEXT(kReleaseZadarma, "telephony.numbers.release_zadarma",
             "Numărul nu a putut fi eliberat în Zadarma: {} Numărul nu a fost scos.",
             "The number couldn't be released in Zadarma: {} The number wasn't removed.",
             "Impossibile liberare il numero in Zadarma: {} Il numero non è stato rimosso.",
             "No se ha podido liberar el número en Zadarma: {} El número no se ha eliminado.");
// clang-format on
}  // namespace texts

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;
using commands::AsyncCommandRegistration;
using numbers::NumberRecord;
using telephony::CarrierStore;

constexpr std::string_view kLog = "telephony";

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // U+00AA is the first alphabetic character above ASCII, so the range from 0x80 to 0xA9 is
  // answered without asking ICU.
  return c >= 0xAA && u_isUAlphabetic(UChar32(c));
}

// The Twilio SIP connection a new number goes to: complete and enabled.
struct SipRoute {
  std::string account_id;
  std::string function_domain;
};

// What an import needs from the store before Twilio is contacted. When both a SIP route and a
// public base are present, the SIP route wins and the base goes unused.
struct ImportStart {
  std::optional<SipRoute> sip;
  std::optional<std::string> base;
  twilio::TwilioClient client;
};

// Runs as one blocking step. An error here ends the import before a request is sent or a row
// written.
Result<ImportStart> import_start(AppState& state, const std::string& sid) {
  ImportStart out;
  CV_TRY(account, sip::db_sip_account_twilio(*state.db));
  // A disabled account, or one without a function domain, leaves the route empty, and the number
  // then goes to the webhook path.
  if (account && account->enabled) {
    if (auto domain = twilio_sip_function_domain(*account)) out.sip = SipRoute{account->id, std::move(*domain)};
  }
  out.base = public_base_url(state).url;
  CV_TRY(client, twilio::twilio_client_or_missing_key(*state.db, state.vault, state.providers->http()));
  out.client = std::move(client);
  // Looked up after the client, so a failure to get the client is reported ahead of a duplicate.
  CV_TRY(existing, db::db_numbers_get_by_sid(*state.db, sid));
  if (existing) return app_error_with_message(codes::conflict, i18n::tr(db::texts::kNumberAlreadyImported));
  return out;
}

}  // namespace

// Keeps a friendly name only when it holds a letter: " Front desk 2 " becomes "Front desk 2",
// while a name made of digits and signs, such as "+1 555 0100", gives an empty label.
std::string twilio_number_label(std::string_view friendly_name) {
  const std::string_view trimmed = util::trim(friendly_name);
  for (std::size_t i = 0; i < trimmed.size();) {
    const util::Utf8Char c = util::utf8_next(trimmed, i);
    // Bytes that aren't valid UTF-8 never count as letters, but they stay in a label that has a
    // letter elsewhere.
    if (c.valid && is_letter(c.code)) return std::string(trimmed);
    i += c.size;
  }
  return {};
}

// The row is written between reading the number at Twilio and changing it there. Once it is
// stored, a refused webhook or a failed move to SIP no longer fails the import; it is logged and
// noted on the row.
Async<Result<NumberRecord>> number_import(App app, runtime::Runtime& rt, std::string sid_arg) {
  const std::shared_ptr<AppState> state = app.state;
  // Trimmed once, so the duplicate check, the request and the stored row use the same identifier.
  const std::string sid(util::trim(sid_arg));
  auto start_op = rt.spawn_blocking([state, sid] { return import_start(*state, sid); });
  auto start = co_await std::move(start_op);
  if (!start) co_return std::move(start).error();

  auto fetch = twilio::twilio_number_get(start->client, sid);
  auto raw = co_await std::move(fetch);
  if (!raw) co_return std::move(raw).error();
  // Has to be taken from this first answer: after the webhooks are set, Twilio would report the
  // application's own configuration.
  const twilio::VoiceConfig previous = twilio::voice_config_from_number(*raw);
  const std::string label = twilio_number_label(raw->friendly_name.value_or(""));

  // Stored before Twilio is changed, so the earlier configuration can be given back later, and a
  // failed insert leaves Twilio as it was.
  auto insert = rt.spawn_blocking([state, sid, e164 = raw->phone_number, label, previous] {
    return db::db_twilio_number_import(*state->db, sid, e164, label, previous);
  });
  auto stored = co_await std::move(insert);
  if (!stored) co_return std::move(stored).error();
  NumberRecord number = std::move(stored).value();

  // With neither a SIP route nor a public base the number is stored and nothing is sent to Twilio.
  if (!start->sip && start->base) {
    auto post = twilio::twilio_number_set_webhooks(start->client, sid, twilio::twilio_voice_webhook(*start->base));
    auto posted = co_await std::move(post);
    if (!posted) {
      // The number is masked before it goes to the log.
      log::warn(kLog, "twilio: webhook-ul pentru {} nu a fost setat: {}", log::outside_text(phone_mask(number.e164)),
                log::outside_text(posted.error().text()));
      // The error status is what numbers_in_error selects by, so the number can be found again for
      // repair.
      auto mark = rt.spawn_blocking([state, id = number.id] { return db::db_number_mark_error(*state->db, id); });
      auto marked = co_await std::move(mark);
      if (!marked) co_return std::move(marked).error();
      // The answer carries the marked row and not the one from the insert.
      number = std::move(marked).value();
    }
  }

  // Moving to SIP takes the serverless client, not the one that read the number.
  if (start->sip) {
    auto load = rt.spawn_blocking([state] {
      return twilio::twilio_serverless_client_load(state->db, state->vault, state->providers->http());
    });
    auto serverless = co_await std::move(load);
    if (!serverless) co_return std::move(serverless).error();
    auto point = provision::twilio_number_point_to_app(serverless->rest, rt, state->db, number,
                                                       start->sip->function_domain, start->sip->account_id);
    Status pointed = co_await std::move(point);
    if (!pointed) {
      log::warn(kLog, "sip: numărul {} nu a fost mutat pe SIP: {}", log::outside_text(phone_mask(number.e164)), pointed.error().text());
      auto mark = rt.spawn_blocking([state, id = number.id] { return db::db_number_set_status_b(*state->db, id); });
      Status marked = co_await std::move(mark);
      if (!marked) co_return std::move(marked).error();
    }
    // Pointing and marking report only success or failure, so the row is read again to return what
    // is stored now.
    auto read = rt.spawn_blocking([state, id = number.id] { return db::db_number_get_locked(*state->db, id); });
    auto again = co_await std::move(read);
    if (!again) co_return std::move(again).error();
    number = std::move(again).value();
  }

  events_emit_data_changed(app, DataEntity::numbers, number.id);
  co_return number;
}

// Changes the route at Twilio through the provisioning step, then returns the row as it is stored
// afterwards. Choosing the route the number already has isn't treated specially.
Async<Result<NumberRecord>> number_set_route(App app, runtime::Runtime& rt, std::string id, NumberRoute route) {
  const std::shared_ptr<AppState> state = app.state;
  auto read = rt.spawn_blocking([state, id] { return db::db_number_get_locked(*state->db, id); });
  auto number = co_await std::move(read);
  if (!number) co_return std::move(number).error();
  // Checked before a client is loaded, so a number of another carrier gets this refusal even
  // without a Twilio account.
  if (number->provider != NumberProvider::twilio) {
    co_return app_error_invalid_input(i18n::tr(texts::kRouteOnlyTwilio));
  }
  auto load = rt.spawn_blocking(
      [state] { return twilio::twilio_serverless_client_load(state->db, state->vault, state->providers->http()); });
  auto client = co_await std::move(load);
  if (!client) co_return std::move(client).error();
  if (route == NumberRoute::sip) {
    // The target is resolved first: when it can't be, the command ends with Twilio untouched.
    auto check = rt.spawn_blocking([state] { return provision::twilio_sip_target(*state->db); });
    auto target = co_await std::move(check);
    if (!target) co_return std::move(target).error();
    auto point = provision::twilio_number_point_to_app(client->rest, rt, state->db, *number, target->function_domain,
                                                       target->account_id);
    Status pointed = co_await std::move(point);
    if (!pointed) co_return std::move(pointed).error();
  } else {
    // Read at the moment of the switch, since the public base can change between commands.
    auto base_op = rt.spawn_blocking([state] { return public_base_url(*state).url; });
    auto base = co_await std::move(base_op);
    auto point = provision::twilio_number_point_to_stream(client->rest, rt, state->db, *number, std::move(base));
    Status pointed = co_await std::move(point);
    if (!pointed) co_return std::move(pointed).error();
  }
  // The record read at the start still shows the old route.
  auto reread = rt.spawn_blocking([state, id] { return db::db_number_get_locked(*state->db, id); });
  auto stored = co_await std::move(reread);
  if (!stored) co_return std::move(stored).error();
  events_emit_data_changed(app, DataEntity::numbers, stored->id);
  co_return stored;
}

namespace {

// A carrier's refusal to take the number back: its code, the carrier's text.
AppError release_refused(const i18n::Text& text, const AppError& carrier) {
  return app_error_with_message(carrier.code, i18n::tr(text, carrier.message));
}

// Gives a Twilio number its earlier configuration back (a cleared one when
// none was kept); a number Twilio no longer has is given back already.
Async<Status> twilio_release(runtime::Runtime& rt, std::shared_ptr<AppState> state, NumberRecord number) {
  // Loads the client and the kept configuration in one blocking step, so the request that follows
  // needs nothing more from the store.
  auto load = rt.spawn_blocking([state, sid = number.sid]() -> Result<std::optional<std::pair<twilio::TwilioClient, twilio::VoiceConfig>>> {
    CV_TRY(client, twilio::twilio_client_from_store(*state->db, state->vault, state->providers->http()));
    // Without a Twilio client there is nobody to give the number back to; the release counts as
    // done and the row can still be removed.
    if (!client) return std::nullopt;
    CV_TRY(kept, db::db_prev_voice_get(*state->db, sid));
    auto restore = provision::prev_voice_not_own(std::move(kept));
    return std::pair{std::move(*client), restore ? std::move(*restore) : twilio::voice_config_cleared()};
  });
  auto loaded = co_await std::move(load);
  if (!loaded) co_return std::move(loaded).error();
  if (!loaded.value()) co_return Status{};
  // Both names refer into the loaded value, which lives in the coroutine until it ends; each is
  // moved from just once below.
  auto& [client, config] = *loaded.value();
  auto post = twilio::twilio_number_set_webhooks(std::move(client), number.sid, std::move(config));
  auto posted = co_await std::move(post);
  // Any other error is passed on and keeps the number in the store.
  if (!posted && !posted.error().is(codes::not_found)) co_return release_refused(texts::kReleaseTwilio, posted.error());
  co_return Status{};
}

// Puts a Telnyx number back on the connection it had before (none when that
// was the application's own), its forwarding as it was.
Async<Status> telnyx_release(runtime::Runtime& rt, std::shared_ptr<AppState> state, NumberRecord number) {
  using Loaded = std::optional<std::pair<telnyx::TelnyxClient, std::optional<std::string>>>;
  auto load = rt.spawn_blocking([state]() -> Result<Loaded> {
    CV_TRY(client, telnyx::telnyx_client_load(*state->db, state->vault, state->providers->http()));
    if (!client) return Loaded{};
    CV_TRY(account, sip::db_sip_account_telnyx(*state->db));
    // Stays empty without a stored Telnyx account. The restore gets it to recognize the
    // application's own connection, which is no earlier state to return to.
    std::optional<std::string> own = account ? telnyx::sip_account_telnyx_connection_id(*account) : std::nullopt;
    return Loaded{std::pair{std::move(*client), std::move(own)}};
  });
  auto loaded = co_await std::move(load);
  if (!loaded) co_return std::move(loaded).error();
  // No Telnyx client: nothing to restore, and the removal goes on.
  if (!loaded.value()) co_return Status{};
  auto& [client, own] = *loaded.value();
  auto restore = telnyx::telnyx_number_restore(CarrierStore{&rt, state->db}, std::move(client), number, own);
  Status restored = co_await std::move(restore);
  if (!restored) co_return release_refused(texts::kReleaseTelnyx, restored.error());
  co_return Status{};
}

// Routes a Zadarma number back to the SIP id it had before, then lets the
// login's forwarding follow the numbers that stay.
Async<Status> zadarma_release(runtime::Runtime& rt, std::shared_ptr<AppState> state, NumberRecord number) {
  using Loaded = std::optional<std::pair<zadarma::ZadarmaClient, std::optional<std::string>>>;
  auto load = rt.spawn_blocking([state]() -> Result<Loaded> {
    CV_TRY(client, zadarma::zadarma_client_load(*state->db, state->vault, state->providers->http()));
    if (!client) return Loaded{};
    CV_TRY(account, sip::db_sip_account_zadarma(*state->db));
    std::optional<std::string> login;
    // An empty username is treated as no login. The number is still restored then; only the
    // alignment of the forwarding is skipped.
    if (account && !account->config.username.empty()) login = account->config.username;
    return Loaded{std::pair{std::move(*client), std::move(login)}};
  });
  auto loaded = co_await std::move(load);
  if (!loaded) co_return std::move(loaded).error();
  if (!loaded.value()) co_return Status{};
  auto& [client, login] = *loaded.value();
  const CarrierStore store{&rt, state->db};
  // The client is passed without a move because the alignment below needs it again.
  auto restore = zadarma::zadarma_number_restore(store, client, number, login);
  Status restored = co_await std::move(restore);
  if (!restored) co_return release_refused(texts::kReleaseZadarma, restored.error());
  if (login) {
    // The number's row is still stored at this point, so its id is handed over to keep it from
    // counting among those that stay.
    auto align = zadarma::zadarma_redirection_align(store, client, number.id, *login);
    Status aligned = co_await std::move(align);
    // A failed alignment also stops the removal, although the number itself is restored by then.
    if (!aligned) co_return release_refused(texts::kReleaseZadarma, aligned.error());
  }
  co_return Status{};
}

}  // namespace

// Releases the number at its carrier first and deletes the row last. A refused release leaves the
// row in place, with what is needed to try again.
Async<Status> number_remove(App app, runtime::Runtime& rt, std::string id) {
  const std::shared_ptr<AppState> state = app.state;
  auto read = rt.spawn_blocking([state, id] { return db::db_number_get_locked(*state->db, id); });
  auto number = co_await std::move(read);
  if (!number) co_return std::move(number).error();
  Status released;
  switch (number->provider) {
    // A plain SIP number has no carrier to give it back to, so its release is an immediate
    // success.
    case NumberProvider::sip:
      break;
    case NumberProvider::twilio: {
      auto release = twilio_release(rt, state, *number);
      released = co_await std::move(release);
      break;
    }
    case NumberProvider::telnyx: {
      auto release = telnyx_release(rt, state, *number);
      released = co_await std::move(release);
      break;
    }
    case NumberProvider::zadarma: {
      auto release = zadarma_release(rt, state, *number);
      released = co_await std::move(release);
      break;
    }
  }
  if (!released) co_return std::move(released).error();
  auto remove = rt.spawn_blocking([state, n = *number]() -> Status {
    if (n.provider == NumberProvider::twilio) {
      // The kept voice configuration is filed under the number's sid and goes together with the
      // row. It must not go earlier, because the release above reads it.
      return db::db_number_delete_prev_voice(*state->db, n.id, db::keys::twilio_prev_voice_key(n.sid));
    }
    return db::db_number_delete(*state->db, n.id);
  });
  Status removed = co_await std::move(remove);
  if (!removed) co_return std::move(removed).error();
  // Sent with the id the command was given; the row itself no longer exists.
  events_emit_data_changed(app, DataEntity::numbers, id);
  co_return Status{};
}

namespace {
const AsyncCommandRegistration reg_import{"number_import", number_import};
const AsyncCommandRegistration reg_route{"number_set_route", number_set_route};
const AsyncCommandRegistration reg_remove{"number_remove", number_remove};
}  // namespace

}  // namespace corvane::telephony
