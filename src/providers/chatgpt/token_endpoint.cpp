#include "providers/chatgpt/token_endpoint.hpp"

#include "providers/errors.hpp"
#include "providers/http/client.hpp"
#include "util/percent.hpp"

namespace corvane::chatgpt {

namespace {
[[gnu::noinline]] AppError transport_error(const HttpError& e) { return provider_error_from_transport("OpenAI", e); }
}  // namespace

Async<Result<TokenAnswer>> chatgpt_token_post(const ChatGptAuthConfig& config,
                                              std::vector<std::pair<std::string, std::string>> form) {
  auto request = HttpRequest::post(config.auth_base + "/api/accounts/oauth/token")
                     .header("accept", "application/json")
                     .bytes(util::form_body(form), "application/x-www-form-urlencoded")
                     .with_timeout(std::chrono::seconds(30));
  auto sent = co_await config.http.send(std::move(request));
  if (!sent) co_return transport_error(sent.error());
  TokenAnswer answer;
  answer.status = sent->status();
  auto read = co_await sent->read_all();
  if (read) answer.body = std::move(read).value();
  co_return answer;
}

std::optional<std::string> token_error_code(const json::Value& body) {
  if (const std::string* e = json::string_member(body, "error")) return *e;
  if (const json::Value* e = json::member(body, "error")) {
    if (const std::string* c = json::string_member(*e, "code")) return *c;
  }
  if (const std::string* c = json::string_member(body, "code")) return *c;
  return std::nullopt;
}

std::optional<std::string> token_error_description(const json::Value& body, bool skip_non_string) {
  if (const json::Value* d = json::member(body, "error_description")) {
    if (d->is_string()) return d->get<std::string>();
    if (!skip_non_string) return std::nullopt;
  }
  if (const json::Value* e = json::member(body, "error")) {
    if (const std::string* m = json::string_member(*e, "message")) return *m;
  }
  return std::nullopt;
}

}  // namespace corvane::chatgpt
