/*
 * Sends provider requests and turns each outcome into either a usable value or an error carrying
 * the provider's label. http_send_checked sorts answers by status and passes on a 2xx response
 * with its body unread; http_send_json builds on it, reads that body and parses it. Both are
 * coroutines that hold the client by reference, so it must outlive them, while request and label
 * are their own copies.
 */
#include "providers/http/send.hpp"

#include "providers/errors.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kProviderInvalidJson, "providers.invalid_json", "{} a trimis un răspuns care nu este JSON valid.",
             "{} sent a response that isn't valid JSON.", "{} ha inviato una risposta che non è un JSON valido.",
             "{} ha enviado una respuesta que no es un JSON válido.");
CORVANE_TEXT(kProviderRedirect, "providers.redirect", "furnizorul a răspuns cu o redirecționare ({}), care nu este urmată",
             "the provider answered with a redirect ({}), which is not followed",
             "il fornitore ha risposto con un reindirizzamento ({}), che non viene seguito",
             "el proveedor ha respondido con una redirección ({}), que no se sigue");
}  // namespace texts

AppError invalid_json_error(std::string_view label) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kProviderInvalidJson, label));
}

boost::asio::awaitable<Result<HttpResponse>> http_send_checked(const HttpClient& client, HttpRequest request,
                                                               std::string label) {
  // Copied first, because the request is moved into send() and the redirect error below still
  // needs the address.
  std::string url = request.url;
  // Calls are made before the co_await: g++ 12 may destroy an argument
  // temporary twice when it sits in the co_await expression.
  auto send = client.send(std::move(request));
  auto sent = co_await std::move(send);
  if (!sent) co_return provider_error_from_transport(label, sent.error());
  HttpResponse response = std::move(sent).value();
  const std::uint16_t status = response.status();
  if (status >= 200 && status <= 299) co_return std::move(response);
  // Covers the whole range, so a 304 is treated as a redirect too.
  if (status >= 300 && status <= 399) {
    HttpError redirect = HttpError::request(i18n::tr(texts::kProviderRedirect, status));
    redirect.url = std::move(url);
    co_return provider_error_from_transport(label, redirect);
  }
  // Reached for statuses outside 200 to 399. The read is capped, so a huge error page is not
  // loaded whole. If it fails, the text is empty and the error still reports the status.
  auto read = response.read_prefix(kHttpErrorBodyLimit);
  auto body = co_await std::move(read);
  std::string text = body ? util::utf8_lossy(body.value()) : std::string();
  co_return provider_error_from_response(label, status, text);
}

boost::asio::awaitable<Result<json::Value>> http_send_json(const HttpClient& client, HttpRequest request,
                                                           std::string label) {
  // `label` is copied, not moved, since the errors below use it again.
  auto send = http_send_checked(client, std::move(request), label);
  auto checked = co_await std::move(send);
  // Already worded with the label by http_send_checked, so it is passed on unchanged.
  if (!checked) co_return std::move(checked).error();
  HttpResponse response = std::move(checked).value();
  auto read = response.read_all();
  auto body = co_await std::move(read);
  // A success status does not mean the body arrives: a connection that breaks off midway is a
  // transport error, not invalid JSON.
  if (!body) co_return provider_error_from_transport(label, body.error());
  auto parsed = json::parse(util::utf8_lossy(body.value()));
  // The parser's own error is dropped; the user sees only the general sentence with the label.
  if (!parsed) co_return invalid_json_error(label);
  co_return std::move(parsed).value();
}

}  // namespace corvane
