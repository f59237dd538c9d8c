#include "providers/chatgpt/refresh.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "providers/chatgpt/not_connected.hpp"
#include "providers/errors.hpp"
#include "providers/chatgpt/token_endpoint.hpp"
#include "providers/http/client.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"

namespace corvane::chatgpt {

namespace texts {
CORVANE_TEXT(kRefreshDied, "providers.chatgpt.refresh.died",
             "reîmprospătarea sesiunii ChatGPT a eșuat: {}",
             "refreshing the ChatGPT session failed: {}",
             "il rinnovo della sessione ChatGPT non è riuscito: {}",
             "la renovación de la sesión de ChatGPT ha fallado: {}");
CORVANE_TEXT(kRefreshInvalidAnswer, "providers.chatgpt.refresh.invalid_answer",
             "OpenAI a trimis un răspuns de autentificare invalid.",
             "OpenAI sent an invalid authentication response.",
             "OpenAI ha inviato una risposta di autenticazione non valida.",
             "OpenAI ha enviado una respuesta de autenticación no válida.");
CORVANE_TEXT(kRefreshNoToken, "providers.chatgpt.refresh.no_token",
             "OpenAI nu a întors un token nou.",
             "OpenAI didn't return a new token.",
             "OpenAI non ha restituito un nuovo token.",
             "OpenAI no ha devuelto un token nuevo.");
CORVANE_TEXT(kSessionRevoked, "providers.chatgpt.refresh.revoked",
             "Sesiunea ChatGPT a expirat sau a fost revocată. Reconectează-te cu ChatGPT în Furnizori cloud.",
             "The ChatGPT session expired or was revoked. Reconnect with ChatGPT in Cloud providers.",
             "La sessione ChatGPT è scaduta o è stata revocata. Ricollegati con ChatGPT in Fornitori cloud.",
             "La sesión de ChatGPT ha caducado o se ha revocado. Vuelve a conectarte con ChatGPT en Proveedores en la nube.");
CORVANE_TEXT(kClientInvalid, "providers.chatgpt.refresh.client_invalid",
             "Înregistrarea Corvane la ChatGPT nu mai este validă (a fost deconectată din ChatGPT?). Conectează-te din nou.",
             "Corvane's registration with ChatGPT is no longer valid (was it disconnected in ChatGPT?). Connect again.",
             "La registrazione di Corvane su ChatGPT non è più valida (è stata scollegata da ChatGPT?). Collegati di nuovo.",
             "El registro de Corvane en ChatGPT ya no es válido (¿se ha desconectado desde ChatGPT?). Vuelve a conectarte.");
CORVANE_TEXT(kRefreshDetail, "providers.chatgpt.refresh.detail",
             "Detaliu: {}", "Details: {}", "Dettagli: {}", "Detalles: {}");
CORVANE_TEXT(kRefreshRefused, "providers.chatgpt.refresh.refused",
             "OpenAI a refuzat reîmprospătarea sesiunii ChatGPT ({}).{}",
             "OpenAI refused to refresh the ChatGPT session ({}).{}",
             "OpenAI ha rifiutato il rinnovo della sessione ChatGPT ({}).{}",
             "OpenAI ha rechazado la renovación de la sesión de ChatGPT ({}).{}");
}  // namespace texts

namespace {

namespace asio = boost::asio;

constexpr std::string_view kLog = "providers/chatgpt";
constexpr std::int64_t kDefaultLifetimeMs = 3'600'000;

bool reconnect_code(std::string_view code) {
  return code == "invalid_grant" || code == "token_expired" || code == "refresh_token_expired" ||
         code == "invalid_refresh_token" || code == "refresh_token_reused" || code == "refresh_token_invalidated";
}

// A refused refresh: its error, after marking the account when the session
// or the client is gone.
[[gnu::noinline]] AppError refusal(ChatGptAuthState& st, const SecretVault& vault, std::uint16_t status,
                                   const std::string& body) {
  auto parsed = json::parse(body);
  const json::Value value = parsed ? std::move(parsed).value() : json::Value();
  const auto code = token_error_code(value);
  if (!code || status >= 500) return provider_error_from_response("OpenAI", status, body);
  const auto description = token_error_description(value, true);
  if (reconnect_code(*code)) {
    log::warn(kLog, "chatgpt: refresh respins ({}); e nevoie de reconectare", *code);
    std::string message = i18n::tr(texts::kSessionRevoked);
    chatgpt_mark_reconnect(st, vault, message, false);
    return app_error_with_message(codes::unauthorized, std::move(message));
  }
  if (*code == "invalid_client") {
    log::warn(kLog, "chatgpt: refresh respins (invalid_client)");
    std::string message = i18n::tr(texts::kClientInvalid);
    chatgpt_mark_reconnect(st, vault, message, true);
    if (description) message += " " + i18n::tr(texts::kRefreshDetail, *description);
    return app_error_with_message(codes::unauthorized, std::move(message));
  }
  return app_error_with_message(codes::provider,
                                i18n::tr(texts::kRefreshRefused, *code, description ? " " + *description : ""));
}

// The new set of a successful answer, saved.
[[gnu::noinline]] Result<Creds> new_set(ChatGptAuthState& st, const ChatGptAuthConfig& config, const Creds& stored,
                                        const std::string& body) {
  auto read = json::read_text<TokenResponse>(body);
  if (!read) return app_error_with_message(codes::provider, i18n::tr(texts::kRefreshInvalidAnswer));
  const TokenResponse& answer = read.value();
  if (!answer.access_token || answer.access_token->empty()) {
    return app_error_with_message(codes::provider, i18n::tr(texts::kRefreshNoToken));
  }
  const std::int64_t now = wall_ms(config.http.clock());
  Creds creds;
  creds.access_token = *answer.access_token;
  creds.refresh_token =
      answer.refresh_token && !answer.refresh_token->empty() ? *answer.refresh_token : stored.refresh_token;
  creds.expires_at = saturating_add(now, answer.expires_in ? seconds_to_ms(*answer.expires_in) : kDefaultLifetimeMs);
  creds.scopes = answer.scope ? scope_words_collect(*answer.scope) : stored.scopes;
  creds.issued_at = now;
  creds.earliest_refresh_at = timestamp_millis_read(answer.earliest_refresh_at);
  if (auto saved = chatgpt_creds_write(st, config.vault, creds); !saved) {
    log::error(kLog, "chatgpt: setul nou de token-uri nu a putut fi salvat în keychain: {}", saved.error().message);
  }
  return creds;
}

[[gnu::noinline]] AppError died(std::string_view reason) {
  return app_error_with_message(codes::internal, i18n::tr(texts::kRefreshDied, reason));
}

Async<void> refresh_task(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st, std::string seen,
                         runtime::OneshotSender<Result<Creds>> done) {
  std::string reason = "the task ended without a result";
  try {
    auto result = co_await chatgpt_refresh(std::move(config), std::move(st), std::move(seen));
    done.send(std::move(result));
    co_return;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  done.send(died(reason));
}

}  // namespace

bool creds_fresh(const Creds& creds, std::int64_t now_ms) {
  const std::int64_t left = saturating_add(creds.expires_at, -now_ms);
  if (left <= 0) return false;
  return left > kFreshMarginMs - 1 || (creds.earliest_refresh_at && now_ms < *creds.earliest_refresh_at);
}

Async<Result<std::string>> chatgpt_access_token(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st) {
  // Known credentials cost no trip to the blocking pool.
  std::optional<Result<std::optional<Creds>>> cached;
  if (auto lock = st->creds_mu.lock(); lock && st->creds.known) cached.emplace(st->creds.creds);
  auto loaded = cached ? std::move(*cached)
                       : co_await chatgpt_vault_run(config, [&] { return chatgpt_creds_load(*st, config.vault); });
  if (!loaded) co_return std::move(loaded).error();
  if (!loaded.value()) co_return chatgpt_not_connected_error();
  const Creds creds = *loaded.value();
  if (creds_fresh(creds, wall_ms(config.http.clock()))) co_return creds.access_token;
  auto refreshed = co_await chatgpt_refresh_spawn(std::move(config), std::move(st), creds.access_token);
  if (!refreshed) co_return std::move(refreshed).error();
  co_return refreshed->access_token;
}

Async<Result<Creds>> chatgpt_refresh_spawn(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st,
                                           std::string seen_token) {
  auto ex = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(ex.context());
  auto [tx, rx] = runtime::oneshot<Result<Creds>>();
  runtime::spawn(io, refresh_task(std::move(config), std::move(st), std::move(seen_token), std::move(tx))).detach();
  auto result = co_await rx.recv();
  if (!result) co_return died("the task was cancelled");
  co_return std::move(*result);
}

Async<Result<Creds>> chatgpt_refresh(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st,
                                     std::string seen_token) {
  auto guard = co_await st->refresh_lock.lock();
  auto loaded = co_await chatgpt_vault_run(config, [&] { return chatgpt_creds_load(*st, config.vault); });
  if (!loaded) co_return std::move(loaded).error();
  if (!loaded.value()) co_return chatgpt_not_connected_error();
  const Creds stored = *loaded.value();
  // Replaced meanwhile by another refresh: that set serves.
  if (stored.access_token != seen_token && creds_fresh(stored, wall_ms(config.http.clock()))) co_return stored;
  auto registration = co_await chatgpt_vault_run(config, [&] { return chatgpt_registration_load(config.vault); });
  if (!registration) co_return std::move(registration).error();
  if (!registration.value() || registration.value()->client_id.empty()) co_return chatgpt_not_connected_error();
  auto posted = co_await chatgpt_token_post(config, {{"grant_type", "refresh_token"},
                                                    {"client_id", registration.value()->client_id},
                                                    {"refresh_token", stored.refresh_token},
                                                    {"resource", std::string(kChatgptResource)}});
  if (!posted) co_return std::move(posted).error();
  const std::uint16_t status = posted->status;
  if (status < 200 || status > 299) {
    co_return co_await chatgpt_vault_run(
        config, [&]() -> Result<Creds> { return refusal(*st, config.vault, status, posted->body); });
  }
  co_return co_await chatgpt_vault_run(config, [&] { return new_set(*st, config, stored, posted->body); });
}

}  // namespace corvane::chatgpt
