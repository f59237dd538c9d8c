/*
 * Signs an account in from the values of the browser's callback, in one coroutine whose numbered
 * steps each end it with an error when they fail, so later steps rely on the earlier ones. The
 * path runs from the redirect's error and code, over the choice of the client id, to the token
 * request, the identity check and the stored result. The vault is written at two points: a newly
 * issued client before the token request, and the credentials with the full registration after the
 * last check. An account mismatch or a bad identity token therefore leaves the stored credentials
 * untouched.
 */
#include "providers/chatgpt/exchange.hpp"

#include <algorithm>

#include "providers/chatgpt/id_token.hpp"
#include "providers/errors.hpp"
#include "providers/chatgpt/token_endpoint.hpp"

namespace corvane::chatgpt {

namespace texts {
CORVANE_TEXT(kAccessDenied, "providers.chatgpt.exchange.access_denied",
             "Nu ai permis accesul în pagina OpenAI. Conectarea nu s-a făcut.",
             "You didn't allow access on the OpenAI page. The connection wasn't made.",
             "Non hai consentito l'accesso nella pagina di OpenAI. Il collegamento non è stato fatto.",
             "No has permitido el acceso en la página de OpenAI. La conexión no se ha realizado.");
// The second placeholder follows the full stop directly: the caller passes either nothing or a
// description that brings its own leading space.
CORVANE_TEXT(kRedirectError, "providers.chatgpt.exchange.redirect_error",
             "OpenAI a întors eroarea „{}” la conectare.{}",
             "OpenAI returned the error “{}” while connecting.{}",
             "OpenAI ha restituito l'errore «{}» durante il collegamento.{}",
             "OpenAI ha devuelto el error «{}» durante la conexión.{}");
CORVANE_TEXT(kMissingCode, "providers.chatgpt.exchange.missing_code",
             "OpenAI nu a trimis codul de autorizare.",
             "OpenAI didn't send the authorization code.",
             "OpenAI non ha inviato il codice di autorizzazione.",
             "OpenAI no ha enviado el código de autorización.");
CORVANE_TEXT(kOtherClient, "providers.chatgpt.exchange.other_client",
             "OpenAI a întors alt client decât cel salvat pentru acest cont. Conectarea a fost respinsă; încearcă „Alt cont ChatGPT”.",
             "OpenAI returned a different client than the one saved for this account. The connection was rejected; try “Use another ChatGPT account”.",
             "OpenAI ha restituito un client diverso da quello salvato per questo account. Il collegamento è stato rifiutato; prova «Usa un altro account ChatGPT».",
             "OpenAI ha devuelto un cliente distinto del guardado para esta cuenta. La conexión se ha rechazado; prueba «Usar otra cuenta de ChatGPT».");
CORVANE_TEXT(kRegistrationUnfinished, "providers.chatgpt.exchange.registration_unfinished",
             "Înregistrarea la ChatGPT nu s-a încheiat (OpenAI nu a trimis client_id-ul emis). Încearcă din nou.",
             "Registration with ChatGPT didn't finish (OpenAI didn't send the issued client_id). Try again.",
             "La registrazione presso ChatGPT non è terminata (OpenAI non ha inviato il client_id emesso). Riprova.",
             "El registro en ChatGPT no ha terminado (OpenAI no ha enviado el client_id emitido). Inténtalo de nuevo.");
CORVANE_TEXT(kInvalidAnswer, "providers.chatgpt.exchange.invalid_answer",
             "OpenAI a trimis un răspuns de autentificare invalid.",
             "OpenAI sent an invalid authentication response.",
             "OpenAI ha inviato una risposta di autenticazione non valida.",
             "OpenAI ha enviado una respuesta de autenticación no válida.");
// Takes the error code, then kExpiredCodeHint or nothing, then kRefusedDetail or nothing. The two
// additions start with a space of their own, so the sentence ends cleanly when both are empty.
CORVANE_TEXT(kRefused, "providers.chatgpt.exchange.refused",
             "OpenAI a refuzat finalizarea conectării ({}).{}{}",
             "OpenAI refused to complete the connection ({}).{}{}",
             "OpenAI ha rifiutato di completare il collegamento ({}).{}{}",
             "OpenAI se ha negado a completar la conexión ({}).{}{}");
CORVANE_TEXT(kExpiredCodeHint, "providers.chatgpt.exchange.expired_code",
             " Codul a expirat sau a fost deja folosit; pornește din nou conectarea.",
             " The code expired or was already used; start connecting again.",
             " Il codice è scaduto o è già stato usato; avvia di nuovo il collegamento.",
             " El código ha caducado o ya se ha usado; vuelve a iniciar la conexión.");
CORVANE_TEXT(kRefusedDetail, "providers.chatgpt.exchange.detail",
             " Detaliu: {}", " Details: {}", " Dettagli: {}", " Detalles: {}");
CORVANE_TEXT(kNoIdentity, "providers.chatgpt.exchange.no_identity",
             "OpenAI nu a întors o identitate verificabilă (id_token). Încearcă din nou conectarea.",
             "OpenAI didn't return a verifiable identity (id_token). Try connecting again.",
             "OpenAI non ha restituito un'identità verificabile (id_token). Riprova il collegamento.",
             "OpenAI no ha devuelto una identidad verificable (id_token). Vuelve a intentar la conexión.");
CORVANE_TEXT(kOtherAccount, "providers.chatgpt.exchange.other_account",
             "Ai ales alt cont ChatGPT decât cel conectat anterior. Pentru alt cont folosește „Alt cont ChatGPT”.",
             "You chose a different ChatGPT account than the one connected before. For another account, use “Use another ChatGPT account”.",
             "Hai scelto un account ChatGPT diverso da quello collegato prima. Per un altro account usa «Usa un altro account ChatGPT».",
             "Has elegido una cuenta de ChatGPT distinta de la conectada antes. Para otra cuenta, usa «Usar otra cuenta de ChatGPT».");
CORVANE_TEXT(kNoTokens, "providers.chatgpt.exchange.no_tokens",
             "OpenAI nu a întors token-urile de acces. Încearcă din nou conectarea.",
             "OpenAI didn't return the access tokens. Try connecting again.",
             "OpenAI non ha restituito i token di accesso. Riprova il collegamento.",
             "OpenAI no ha devuelto los tokens de acceso. Vuelve a intentar la conexión.");
}  // namespace texts

namespace {

// One hour, used when the token answer gives no expires_in.
constexpr std::int64_t kDefaultLifetimeMs = 3'600'000;

AppError fail(std::string_view code, std::string message) { return app_error_with_message(code, std::move(message)); }

// Folds an empty string into an absent one, so callers have one case to test: a callback with
// `code=` ends as kMissingCode, just like one without the parameter.
std::optional<std::string> present(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

// The answer to a token request as an error record, or the token answer.
[[gnu::noinline]] Result<TokenResponse> token_answer_read(std::uint16_t status, const std::string& body) {
  // A 2xx body that can't be read as a token answer is a provider error, not a refusal of the
  // user. Whether the single tokens are present and not empty is judged later, by
  // chatgpt_code_exchange.
  if (status >= 200 && status <= 299) {
    auto read = json::read_text<TokenResponse>(body);
    if (!read) return fail(codes::provider, i18n::tr(texts::kInvalidAnswer));
    return std::move(read).value();
  }
  auto parsed = json::parse(body);
  // A body that is not JSON, such as an HTML error page, goes on as a null value, so the lookup of
  // the error code has something to work on in both cases.
  const json::Value value = parsed ? std::move(parsed).value() : json::Value();
  const auto code = token_error_code(value);
  // With 2xx handled above, a status up to 499 that carries an error code counts as a refusal. For
  // example, 400 with `invalid_grant` gives `unauthorized` with the hint to start again, while 503
  // with the same body goes to the shared provider error, because a server failure says nothing
  // about the code.
  if (status <= 499 && code) {
    const auto description = token_error_description(value, false);
    return fail(codes::unauthorized,
                i18n::tr(texts::kRefused, *code, *code == "invalid_grant" ? i18n::tr(texts::kExpiredCodeHint) : "",
                         description ? i18n::tr(texts::kRefusedDetail, *description) : ""));
  }
  return provider_error_from_response("OpenAI", status, body);
}

// For texts without placeholders; texts that carry values are formatted where they are used.
[[gnu::noinline]] AppError text_error(std::string_view code, const i18n::Text& text) {
  return fail(code, i18n::tr(text));
}

}  // namespace

// The config, inputs and params are taken by value and live in the coroutine's frame across its
// suspensions. `st` is a reference, so the caller must keep it alive until the exchange has
// finished.
Async<Status> chatgpt_code_exchange(ChatGptAuthState& st, ChatGptAuthConfig config, ExchangeInputs inputs,
                                    CallbackParams params) {
  // 1-2: the redirect's error, then its code.
  if (auto error = present(params.error)) {
    // The error is tested before the code, so a callback carrying both ends here. A denial is the
    // user's own choice and gets its own text under `unauthorized`; other errors are named in the
    // message under `provider`.
    if (*error == "access_denied") co_return fail(codes::unauthorized, i18n::tr(texts::kAccessDenied));
    const auto description = present(params.error_description);
    co_return fail(codes::provider, i18n::tr(texts::kRedirectError, *error, description ? " " + *description : ""));
  }
  const auto code = present(params.code);
  if (!code) co_return fail(codes::provider, i18n::tr(texts::kMissingCode));

  // 3: the client of this exchange.
  const auto returned_client = present(params.client_id);
  std::string client_id;
  // With a registration, its client id is the one used: the callback may leave its own out, but a
  // different one ends the exchange. Without a registration, the callback must bring an id, and
  // kFallbackClientId does not count as an issued one.
  if (inputs.registration) {
    if (returned_client && *returned_client != inputs.registration->client_id) {
      co_return fail(codes::unauthorized, i18n::tr(texts::kOtherClient));
    }
    client_id = inputs.registration->client_id;
  } else {
    if (!returned_client || *returned_client == kFallbackClientId) {
      co_return fail(codes::provider, i18n::tr(texts::kRegistrationUnfinished));
    }
    client_id = *returned_client;
    // Only the client id is known at this point. The subject, email and plan are filled in by the
    // second save, once the identity token has been verified.
    Registration issued;
    issued.client_id = client_id;
    // The newly issued client stays stored even when a later step fails.
    Status saved = co_await chatgpt_vault_run(config, [&] { return chatgpt_registration_save(config.vault, issued); });
    // A failed save stops here, before the authorization code is sent; such a code can be redeemed
    // only once.
    if (!saved) co_return saved;
  }

  // 4-5: the token request.
  auto posted = co_await chatgpt_token_post(config, {{"grant_type", "authorization_code"},
                                                    {"client_id", client_id},
                                                    {"code", *code},
                                                    {"code_verifier", inputs.verifier},
                                                    {"redirect_uri", inputs.redirect_uri},
                                                    {"resource", std::string(kChatgptResource)}});
  if (!posted) co_return std::move(posted).error();
  auto answer = token_answer_read(posted->status, posted->body);
  if (!answer) co_return std::move(answer).error();
  TokenResponse tokens = std::move(answer).value();

  // 6-8: the identity token.
  if (!present(tokens.id_token)) co_return text_error(codes::unauthorized, texts::kNoIdentity);
  auto key_set = co_await chatgpt_key_set_fetch(config);
  if (!key_set) co_return std::move(key_set).error();
  // Read after the network calls, and used both for the identity token's lifetime and for the
  // times stored with the credentials, so the two agree. The check takes seconds, hence the
  // division.
  const std::int64_t now_ms = wall_ms(config.http.clock());
  // The expected audience is the client id sent in the token request, and the nonce is that of
  // this sign-in attempt, so a token made for another client or attempt is rejected.
  auto claims = chatgpt_id_token_verify(*tokens.id_token, key_set.value(), config.auth_base, client_id, inputs.nonce,
                                        now_ms / 1000);
  if (!claims) co_return std::move(claims).error();

  // 9: the account.
  if (inputs.mode != ChatGptLoginMode::new_account && inputs.registration && inputs.stored_sub &&
      claims->sub != *inputs.stored_sub) {
    // Reached only when a registration and a stored subject exist and the user did not ask for a
    // new account. A first sign-in has no subject to compare and passes.
    co_return text_error(codes::unauthorized, texts::kOtherAccount);
  }

  // 10: the scopes.
  const std::string scope_text = tokens.scope ? *tokens.scope : params.scope ? *params.scope : std::string();
  // The scope of the token answer comes first; the callback's is used only when the answer has
  // none.
  std::vector<std::string> scopes = scope_words_collect(scope_text);
  const bool plan_usage = std::find(scopes.begin(), scopes.end(), kDirectUseScope) != scopes.end();

  // 11-12: the credentials.
  const auto access = present(tokens.access_token);
  const auto refresh = present(tokens.refresh_token);
  std::optional<Creds> creds;
  // Both tokens are needed to form credentials. If either is missing, the sign-in fails only when
  // the direct-use scope was granted; otherwise it goes on with `creds` empty.
  if (access && refresh) {
    Creds c;
    c.access_token = *access;
    c.refresh_token = *refresh;
    // Moved from here on, so `plan_usage` has to be worked out before this.
    c.scopes = std::move(scopes);
    // With expires_in 900 the expiry is now_ms + 900'000. The saturating sum keeps a huge lifetime
    // from wrapping into the past.
    c.expires_at = saturating_add(now_ms, tokens.expires_in ? seconds_to_ms(*tokens.expires_in) : kDefaultLifetimeMs);
    c.issued_at = now_ms;
    c.earliest_refresh_at = timestamp_millis_read(tokens.earliest_refresh_at);
    creds = std::move(c);
  } else if (plan_usage) {
    co_return text_error(codes::provider, texts::kNoTokens);
  }
  // 13-14: the registration, then a fresh model list.
  Registration registration;
  registration.client_id = client_id;
  registration.sub = claims->sub;
  registration.email = claims->email;
  registration.plan = claims->plan;
  registration.plan_usage = plan_usage;
  // The lambda refers to locals of this frame, which stay valid because the coroutine waits for
  // it. It moves `creds` out, so it can do its work only once. The cached models are cleared last,
  // as they may belong to the earlier sign-in.
  co_return co_await chatgpt_vault_run(config, [&]() -> Status {
    CV_CHECK(chatgpt_creds_write(st, config.vault, std::move(creds)));
    CV_CHECK(chatgpt_registration_save(config.vault, registration));
    chatgpt_model_cache_clear(st);
    return Status{};
  });
}

}  // namespace corvane::chatgpt
