/*
 * Builds a bot from the settings and the vault, makes one Bot API request and turns the reply into
 * a value or a translated error, and joins these steps to deliver an alert. A send checks the
 * chat, loads the bot on the blocking pool, makes the call, has the reply judged and ends in a
 * report, so failures come back as text for the owner rather than as errors. No bot is kept
 * between sends: the token is read from the vault each time, so a token stored later is used by
 * the next alert.
 */
#include "alerts/telegram.hpp"

#include <fmt/format.h>

#include "alerts/request.hpp"
#include "alerts/web2sms_text.hpp"
#include "db/module_keys.hpp"
#include "app/app_state.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::alerts {

namespace texts {
// clang-format off
CORVANE_TEXT(kTelegramTokenMissing, "alerts.telegram.token_missing",
             "Token-ul botului lipsește; conectează din nou Telegram.",
             "The bot token is missing; connect Telegram again.",
             "Manca il token del bot; collega di nuovo Telegram.",
             "Falta el token del bot; vuelve a conectar Telegram.");
// The placeholder takes the reason picked in telegram_reply_read, either Telegram's own
// description or the HTTP status.
CORVANE_TEXT(kTelegramTokenRejected, "alerts.telegram.token_rejected",
             "Telegram a respins token-ul botului ({}). Verifică token-ul primit de la @BotFather.",
             "Telegram rejected the bot token ({}). Check the token you got from @BotFather.",
             "Telegram ha rifiutato il token del bot ({}). Controlla il token ricevuto da @BotFather.",
             "Telegram rechazó el token del bot ({}). Comprueba el token que recibiste de @BotFather.");
CORVANE_TEXT(kTelegramCannotWrite, "alerts.telegram.cannot_write",
             "Telegram nu poate scrie în conversație ({}). Pornește din nou conversația cu botul.",
             "Telegram can't write to the chat ({}). Start the chat with the bot again.",
             "Telegram non può scrivere nella chat ({}). Avvia di nuovo la chat con il bot.",
             "Telegram no puede escribir en el chat ({}). Vuelve a iniciar el chat con el bot.");
CORVANE_TEXT(kTelegramRefused, "alerts.telegram.refused",
             "Telegram a refuzat cererea: {}", "Telegram rejected the request: {}",
             "Telegram ha rifiutato la richiesta: {}", "Telegram rechazó la solicitud: {}");
CORVANE_TEXT(kTelegramDelivered, "alerts.telegram.delivered",
             "Mesaj Telegram trimis către {}.", "Telegram message sent to {}.",
             "Messaggio Telegram inviato a {}.", "Mensaje de Telegram enviado a {}.");
CORVANE_TEXT(kTelegramFailed, "alerts.telegram.failed",
             "Telegram: {}", "Telegram: {}", "Telegram: {}", "Telegram: {}");
// clang-format on
}  // namespace texts

// Reads the base address from the database, so coroutines call it through spawn_blocking. The
// token is trimmed here, which lets callers pass it as it was typed or stored.
TelegramBot telegram_bot_new(db::DbLock& db, std::string_view token, HttpClient http) {
  return TelegramBot{alerts_api_base(db, db::keys::kAlertsTelegramApiBase, kTelegramDefaultBase),
                     std::string(util::trim(token)), std::move(http)};
}

Result<std::optional<TelegramBot>> telegram_bot_load(db::DbLock& db, const SecretVault& vault, HttpClient http) {
  CV_TRY(token, secret_get(vault, kTelegramTokenSecret));
  // A token of blanks alone counts as none; otherwise it would give a request address with nothing
  // after "/bot".
  if (!token || util::trim(*token).empty()) return std::optional<TelegramBot>();
  return std::optional<TelegramBot>(telegram_bot_new(db, *token, std::move(http)));
}

Result<json::Value> telegram_reply_read(std::uint16_t status, std::string_view body) {
  auto parsed = json::parse(body);
  // A body that does not parse becomes a null document instead of an error, so the status can
  // still choose the message. For example, a 502 with an HTML page ends as "Telegram rejected the
  // request: HTTP 502".
  const json::Value doc = parsed ? std::move(parsed).value() : json::Value();
  // `ok` must be a real boolean true; a missing `ok`, the string "true" or the number 1 all lead
  // to the error path.
  if (const json::Value* ok = json::member(doc, "ok"); ok && ok->is_boolean() && ok->get<bool>()) {
    const json::Value* result = json::member(doc, "result");
    return result ? *result : json::Value();
  }
  const std::string* description = json::string_member(doc, "description");
  const std::string reason = description ? text_cut(*description, kQuoteLimit) : fmt::format("HTTP {}", status);
  // The token is part of the path, so a token Telegram does not know can show up as 404 as well as
  // 401. Both therefore ask the owner to check the token.
  if (status == 401 || status == 404) {
    return app_error_with_message(codes::unauthorized, i18n::tr(texts::kTelegramTokenRejected, reason));
  }
  if (status == 403) return app_error_with_message(codes::provider, i18n::tr(texts::kTelegramCannotWrite, reason));
  return app_error_with_message(codes::provider, i18n::tr(texts::kTelegramRefused, reason));
}

// The bot, method and parameters are taken by value because the coroutine suspends and must own
// what it uses afterwards. A caller that needs the bot again passes a copy.
boost::asio::awaitable<Result<json::Value>> telegram_call(TelegramBot bot, std::string method, json::Value params) {
  HttpRequest request = HttpRequest::post(fmt::format("{}/bot{}/{}", bot.api_base, bot.token, method));
  request.json(params).with_timeout(kAlertRequestTimeout);
  auto sent = co_await bot.http.send(std::move(request));
  // Transport failures, here and while reading the body, are reported under the service name; only
  // a body read in full is judged as a Bot API reply.
  if (!sent) co_return http_error_brief(kTelegramService, sent.error());
  HttpResponse response = std::move(sent).value();
  auto body = co_await response.read_all();
  if (!body) co_return http_error_brief(kTelegramService, body.error());
  co_return telegram_reply_read(response.status(), util::utf8_lossy(body.value()));
}

json::Value telegram_message_params(std::int64_t chat_id, std::string text) {
  json::Value params = json::Value::object();
  params["chat_id"] = chat_id;
  params["disable_web_page_preview"] = true;
  params["text"] = std::move(text);
  return params;
}

boost::asio::awaitable<std::optional<ChannelReport>> telegram_send_message(std::optional<TelegramChat> chat,
                                                                           std::string text,
                                                                           std::shared_ptr<AppState> state,
                                                                           runtime::Runtime& rt) {
  if (!chat) co_return std::nullopt;
  auto loaded = co_await rt.spawn_blocking(
      [state] { return telegram_bot_load(*state->db, state->vault, state->providers->http()); });
  // Starts as a null success only because the result needs a value; each of the three branches
  // below overwrites it.
  Result<json::Value> outcome = json::Value();
  if (!loaded) {
    outcome = std::move(loaded).error();
  } else if (!loaded.value()) {
    outcome = app_error_invalid_input(i18n::tr(texts::kTelegramTokenMissing));
  } else {
    // The only branch that reaches the network. The bot is moved out of `loaded`, which is not
    // used again.
    outcome = co_await telegram_call(std::move(*loaded.value()), "sendMessage",
                                     telegram_message_params(chat->id, std::move(text)));
  }
  if (outcome) co_return ChannelReport{i18n::tr(texts::kTelegramDelivered, chat->name), AlertChannel::telegram, true};
  // Only the message of the error is kept; its code is dropped, so the report tells failures apart
  // by text alone.
  co_return ChannelReport{i18n::tr(texts::kTelegramFailed, outcome.error().message), AlertChannel::telegram, false};
}

}  // namespace corvane::alerts
