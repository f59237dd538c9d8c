/*
 * Checks and stores a new bot token, then looks for a chat that has written to the bot and binds
 * it. Both entry routes, with and without a token, end in bind_chat, which loads the bot from the
 * vault; the token must therefore be stored before binding starts. Binding reads the waiting
 * updates, confirms them, greets the chat and saves it last. Database and vault work runs on the
 * blocking pool, while the Bot API calls are awaited directly.
 */
#include "alerts/telegram_connect.hpp"

#include <limits>

#include "alerts/telegram.hpp"
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "app/app_state.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::alerts {

namespace texts {
// clang-format off
CORVANE_TEXT(kTelegramTokenForm, "alerts.telegram.token_form",
             "Token-ul nu arată ca unul de la @BotFather (ex. 123456:ABC…).",
             "The token doesn't look like one from @BotFather (e.g. 123456:ABC…).",
             "Il token non sembra uno di @BotFather (es. 123456:ABC…).",
             "El token no parece uno de @BotFather (p. ej. 123456:ABC…).");
CORVANE_TEXT(kTelegramPasteToken, "alerts.telegram.paste_token",
             "Lipește token-ul botului primit de la @BotFather.",
             "Paste the bot token you got from @BotFather.",
             "Incolla il token del bot ricevuto da @BotFather.",
             "Pega el token del bot que recibiste de @BotFather.");
CORVANE_TEXT(kTelegramConnected, "alerts.telegram.connected",
             "Corvane e conectat. Aici vei primi alertele despre apeluri.",
             "Corvane is connected. You'll get call alerts here.",
             "Corvane è collegato. Qui riceverai gli avvisi sulle chiamate.",
             "Corvane está conectado. Aquí recibirás los avisos sobre las llamadas.");
CORVANE_TEXT(kTelegramYourChat, "alerts.telegram.your_chat",
             "conversația ta", "your chat", "la tua chat", "tu chat");
// clang-format on
}  // namespace texts

// A cheap filter before the network call: "123456:ABC" passes, "123456 ABC" and "123456" do not.
// Whether the token really works is left to getMe.
bool telegram_token_form_ok(std::string_view token) {
  return !util::contains_white_space(token) && token.find(':') != std::string_view::npos;
}

namespace {

// Gives none for a missing member, a string or a fraction, so an unusable id is skipped instead of
// being converted.
std::optional<std::int64_t> int64_of(const json::Value* v) {
  if (!v) return std::nullopt;
  // Unsigned values are tested first so that one above the int64 maximum gives none rather than
  // wrapping to a negative id. Negative ids, which Telegram groups have, take the signed branch
  // below.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::string text_member(const json::Value& v, std::string_view name) {
  const std::string* s = json::string_member(v, name);
  return s ? *s : std::string();
}

}  // namespace

std::string telegram_chat_name(const json::Value& chat) {
  if (const std::string* title = json::string_member(chat, "title")) return *title;
  // Joining with a space and then trimming covers a missing part: "Ana" with no last name gives
  // "Ana ", then "Ana". With both missing only the space is left, which trims to empty, and the
  // username is tried.
  const std::string joined = text_member(chat, "first_name") + " " + text_member(chat, "last_name");
  const std::string_view person = util::trim(joined);
  if (!person.empty()) return std::string(person);
  if (const std::string* user = json::string_member(chat, "username")) return "@" + *user;
  return i18n::tr(texts::kTelegramYourChat);
}

TelegramUpdatesScan telegram_updates_scan(const json::Value& result) {
  TelegramUpdatesScan scan;
  if (!result.is_array()) return scan;
  for (const auto& update : result) {
    // Counted before looking for a message, so updates without a chat are confirmed too. Later
    // entries overwrite earlier ones: update 10 from chat 5 followed by update 11 without a
    // message gives last id 11 and chat 5.
    if (auto id = int64_of(json::member(update, "update_id"))) scan.last_update_id = id;
    const json::Value* message = json::member(update, "message");
    const json::Value* chat = message ? json::member(*message, "chat") : nullptr;
    auto chat_id = chat ? int64_of(json::member(*chat, "id")) : std::nullopt;
    if (!chat_id) continue;
    scan.chat = TelegramChat{*chat_id, telegram_chat_name(*chat)};
  }
  return scan;
}

namespace {

boost::asio::awaitable<Status> bind_chat(std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  auto stored = co_await rt.spawn_blocking(
      [state] { return db::db_setting_get_telegram(*state->db, db::keys::kAlertsTelegramChat); });
  // An existing binding ends the work with success and no request to Telegram. To bind another
  // chat the stored one has to be dropped first, as storing a new token does.
  if (stored && stored.value()) co_return Status();
  auto loaded = co_await rt.spawn_blocking(
      [state] { return telegram_bot_load(*state->db, state->vault, state->providers->http()); });
  if (!loaded) co_return std::move(loaded).error();
  if (!loaded.value()) co_return app_error_invalid_input(i18n::tr(texts::kTelegramPasteToken));
  // Kept as a local and copied into each call below, since telegram_call takes its bot by value.
  TelegramBot bot = std::move(*loaded.value());

  json::Value look = json::Value::object();
  look["allowed_updates"] = json::Value::array({"message"});
  // A zero timeout makes Telegram answer at once with what is waiting instead of holding the
  // request open.
  look["timeout"] = 0;
  auto updates = co_await telegram_call(bot, "getUpdates", std::move(look));
  if (!updates) co_return std::move(updates).error();
  TelegramUpdatesScan scan = telegram_updates_scan(updates.value());
  // With no update read there is nothing to confirm. After update 11 the offset sent is 12. The
  // reply is ignored, so a failed confirmation does not stop the binding.
  if (scan.last_update_id) {
    json::Value confirm = json::Value::object();
    // The id after the last one read tells Telegram those updates are consumed.
    confirm["offset"] = *scan.last_update_id + 1;
    confirm["timeout"] = 0;
    (void)co_await telegram_call(bot, "getUpdates", std::move(confirm));
  }
  // Success here does not mean a chat is bound; it also covers "no message yet".
  if (!scan.chat) co_return Status();
  // The greeting doubles as a test that the bot can write to this chat. It comes before the save,
  // so a chat that refuses it is never stored.
  auto greeted = co_await telegram_call(bot, "sendMessage",
                                        telegram_message_params(scan.chat->id, i18n::tr(texts::kTelegramConnected)));
  if (!greeted) co_return std::move(greeted).error();
  TelegramChat chat = std::move(*scan.chat);
  co_return co_await rt.spawn_blocking([state, chat] { return db::db_telegram_chat_set(*state->db, chat); });
}

}  // namespace

boost::asio::awaitable<Status> telegram_connect(std::optional<std::string> token, std::shared_ptr<AppState> state,
                                                runtime::Runtime& rt) {
  const std::string trimmed = token ? std::string(util::trim(*token)) : std::string();
  if (!trimmed.empty()) {
    if (!telegram_token_form_ok(trimmed)) co_return app_error_invalid_input(i18n::tr(texts::kTelegramTokenForm));
    // getMe runs before anything is stored, so a token that Telegram rejects leaves the earlier
    // token, bot name and chat as they were.
    TelegramBot bot = co_await rt.spawn_blocking(
        [state, trimmed] { return telegram_bot_new(*state->db, trimmed, state->providers->http()); });
    auto me = co_await telegram_call(bot, "getMe", json::Value::object());
    if (!me) co_return std::move(me).error();
    const std::string* username = json::string_member(me.value(), "username");
    const std::string bot_name = "@" + (username ? *username : std::string("bot"));
    // The token is written first; if the vault fails, the database keeps the old name and binding.
    auto stored = co_await rt.spawn_blocking([state, trimmed, bot_name]() -> Status {
      auto set = secret_set(state->vault, kTelegramTokenSecret, trimmed);
      if (!set) return std::move(set).error();
      // A new bot starts unbound: its name written, the old chat dropped.
      return db::db_telegram_bot_set(*state->db, bot_name);
    });
    if (!stored) co_return stored;
  }
  // After a new token the old chat has been dropped, so bind_chat goes on to search for one.
  // Without a token it returns early when a chat is already bound.
  co_return co_await bind_chat(std::move(state), rt);
}

}  // namespace corvane::alerts
