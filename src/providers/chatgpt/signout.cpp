/*
 * Ends a ChatGPT session in a fixed order: the waiting browser attempt is cancelled, refresh_lock
 * is taken, credentials and registration are loaded, the refresh token is sent for revocation, and
 * only then are the local records rewritten. Revocation comes before the deletion because it needs
 * the token and the client id from those records. Its outcome does not stop the local part; it
 * only decides which message stays in the state. A vault error, in contrast, ends the sign-out and
 * is returned.
 */
#include "providers/chatgpt/signout.hpp"

#include <boost/url/parse.hpp>

#include "base/log.hpp"
#include "providers/http/client.hpp"
#include "runtime/clock.hpp"
#include "util/percent.hpp"

namespace corvane::chatgpt {

namespace texts {
CORVANE_TEXT(kRevocationUnconfirmed, "providers.chatgpt.signout.unconfirmed",
             "Te-ai deconectat local, dar revocarea la OpenAI nu a fost confirmată. Poți deconecta Corvane și din ChatGPT → Setări.",
             "You're disconnected locally, but OpenAI didn't confirm the revocation. You can also disconnect Corvane from ChatGPT → Settings.",
             "Ti sei scollegato in locale, ma OpenAI non ha confermato la revoca. Puoi scollegare Corvane anche da ChatGPT → Impostazioni.",
             "Te has desconectado en local, pero OpenAI no ha confirmado la revocación. También puedes desconectar Corvane desde ChatGPT → Configuración.");
}  // namespace texts

namespace {

constexpr std::string_view kLog = "providers/chatgpt";
constexpr auto kRequestLimit = std::chrono::seconds(10);
// The wait before each attempt: the first goes at once, the second 500 ms after the first has
// failed, the third 1500 ms after the second.
constexpr std::chrono::milliseconds kWaits[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(500),
                                                std::chrono::milliseconds(1500)};

// Looks the address up in the discovery document. A failure at any step, from transport to a
// missing or refused address, gives the fixed path under auth_base, so revoke() has an address to
// post to in every case.
Async<std::string> revocation_endpoint(const ChatGptAuthConfig& config) {
  std::string fallback = config.auth_base + "/api/accounts/oauth/revoke";
  auto sent = co_await config.http.send(
      HttpRequest::get(config.auth_base + "/.well-known/openid-configuration").with_timeout(kRequestLimit));
  if (!sent || !sent->success()) co_return fallback;
  auto body = co_await sent->read_all();
  if (!body) co_return fallback;
  auto doc = json::parse(body.value());
  if (!doc) co_return fallback;
  const std::string* endpoint = json::string_member(doc.value(), "revocation_endpoint");
  if (!endpoint || !revocation_endpoint_acceptable(*endpoint)) co_return fallback;
  co_return *endpoint;
}

// Whether the service confirmed the revocation.
Async<bool> revoke(const ChatGptAuthConfig& config, const Creds& creds, const Registration& registration) {
  const std::string endpoint = co_await revocation_endpoint(config);
  const std::string body = util::form_body({{"token", creds.refresh_token},
                                            {"token_type_hint", "refresh_token"},
                                            {"client_id", registration.client_id}});
  runtime::Clock& clock = config.http.clock();
  for (const auto wait : kWaits) {
    if (wait.count() > 0) co_await runtime::sleep_for(clock, wait);
    auto sent = co_await config.http.send(HttpRequest::post(endpoint)
                                              .bytes(body, "application/x-www-form-urlencoded")
                                              .with_timeout(kRequestLimit));
    // Without a response the next attempt follows; after the third the loop runs out and the
    // answer is false.
    if (!sent) continue;
    const std::uint16_t status = sent->status();
    (void)co_await sent->read_prefix(kHttpErrorBodyLimit);
    if (status >= 200 && status <= 299) co_return true;
    // Server errors may pass and are retried. Other statuses outside 2xx, such as 400, are final,
    // since the same body would be sent again.
    if (status >= 500 && status <= 599) continue;
    log::warn(kLog, "chatgpt: revocare respinsă ({})", status);
    co_return false;
  }
  co_return false;
}

// Confirmed gives nullopt, which also clears the "Connection cancelled." text that
// chatgpt_pending_cancel may have set at the start of the same sign-out.
[[gnu::noinline]] std::optional<std::string> unconfirmed_text(bool confirmed) {
  if (confirmed) return std::nullopt;
  return i18n::tr(texts::kRevocationUnconfirmed);
}

}  // namespace

bool revocation_endpoint_acceptable(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  if (parsed->scheme() == "https") return true;
  if (parsed->scheme() != "http") return false;
  const std::string host(parsed->host());
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

// Takes config by value and st as a shared pointer, so both live in the coroutine frame across its
// waits.
Async<Result<ChatGptStatus>> chatgpt_logout(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st) {
  (void)chatgpt_pending_cancel(*st);
  // Held until the records are rewritten, so a refresh under the same lock cannot store new tokens
  // between the load and the deletion.
  auto guard = co_await st->refresh_lock.lock();
  auto creds = co_await chatgpt_vault_run(config, [&] { return chatgpt_creds_load(*st, config.vault); });
  if (!creds) co_return std::move(creds).error();
  auto registration = co_await chatgpt_vault_run(config, [&] { return chatgpt_registration_load(config.vault); });
  if (!registration) co_return std::move(registration).error();
  // Stays true when there is nothing to revoke (no credentials, no registration or an empty client
  // id), so no warning is shown then.
  bool confirmed = true;
  if (creds.value() && registration.value() && !registration.value()->client_id.empty()) {
    confirmed = co_await revoke(config, *creds.value(), *registration.value());
  }
  Status ended = co_await chatgpt_vault_run(config, [&]() -> Status {
    CV_CHECK(chatgpt_creds_write(*st, config.vault, std::nullopt));
    if (registration.value()) {
      Registration kept = *registration.value();
      kept.reconnect.reset();
      kept.plan_usage = false;
      CV_CHECK(chatgpt_registration_save(config.vault, kept));
    }
    chatgpt_model_cache_clear(*st);
    chatgpt_message_set(*st, unconfirmed_text(confirmed));
    chatgpt_status_notify(*st);
    return Status{};
  });
  if (!ended) co_return std::move(ended).error();
  // The records are final by now; a waiting refresh need not wait for the status read as well.
  guard.unlock();
  co_return co_await chatgpt_vault_run(config, [&] { return chatgpt_status_snapshot(*st, config.vault); });
}

}  // namespace corvane::chatgpt
