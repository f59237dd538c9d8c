#include "providers/chatgpt/models.hpp"

#include "i18n/language.hpp"
#include "providers/chatgpt/errors.hpp"
#include "providers/chatgpt/refresh.hpp"
#include "providers/errors.hpp"
#include "providers/http/client.hpp"
#include "providers/openai/models.hpp"

namespace corvane::chatgpt {

namespace {

constexpr auto kListLimit = std::chrono::seconds(15);
constexpr std::string_view kLabel = "ChatGPT";

[[gnu::noinline]] AppError transport_error(const HttpError& e) { return provider_error_from_transport(kLabel, e); }

[[gnu::noinline]] AppError invalid_list() {
  return app_error_with_message(codes::provider, i18n::tr(corvane::texts::kInvalidModelList, kLabel));
}

std::vector<std::string> levels_read(const json::Value* levels) {
  std::vector<std::string> out;
  if (!levels || !levels->is_array()) return out;
  for (const auto& level : *levels) {
    if (level.is_string()) {
      out.push_back(level.get<std::string>());
    } else if (const std::string* effort = json::string_member(level, "effort")) {
      out.push_back(*effort);
    }
  }
  return out;
}

// The cached models when the entry was made for `owner` and is young enough.
std::optional<std::vector<ChatGptModel>> cached_for(const ChatGptAuthState& st, const std::string& owner,
                                                    std::int64_t now) {
  auto cache = st.model_cache();
  if (!cache || cache->client_id != owner) return std::nullopt;
  if (saturating_add(now, -cache->fetched_at_ms) > kModelCacheLifetimeMs - 1) return std::nullopt;
  return std::move(cache->models);
}

}  // namespace

std::optional<std::string> header_visible(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return std::string(*value);
}

std::optional<ChatGptModel> chatgpt_model_read(const json::Value& v) {
  const std::string* slug = json::string_member(v, "slug");
  if (!slug) return std::nullopt;
  const std::string* name = json::string_member(v, "display_name");
  return ChatGptModel{*slug, name ? *name : *slug, levels_read(json::member(v, "supported_reasoning_levels"))};
}

std::vector<ChatGptModel> chatgpt_models_visible(const json::Value& elements) {
  std::vector<ChatGptModel> out;
  if (!elements.is_array()) return out;
  for (const auto& element : elements) {
    const std::string* visibility = json::string_member(element, "visibility");
    if (!visibility || *visibility != "list") continue;
    const json::Value* in_api = json::member(element, "supported_in_api");
    if (in_api && in_api->is_boolean() && !in_api->get<bool>()) continue;
    if (auto model = chatgpt_model_read(element)) out.push_back(std::move(*model));
  }
  return out;
}

std::vector<ChatGptModel> chatgpt_models_from_answer(const json::Value& answer) {
  const json::Value* models = json::member(answer, "models");
  if (!models) return {};
  return chatgpt_models_visible(*models);
}

Async<Result<std::vector<ChatGptModel>>> chatgpt_models_fetch(ChatGptAuthConfig config,
                                                              std::shared_ptr<ChatGptAuthState> st) {
  auto registration = chatgpt_registration_load(config.vault);
  if (!registration) co_return std::move(registration).error();
  const std::string owner = registration.value() ? registration.value()->client_id : std::string();
  if (auto cached = cached_for(*st, owner, wall_ms(config.http.clock()))) co_return std::move(*cached);

  auto token = co_await chatgpt_access_token(config, st);
  if (!token) co_return std::move(token).error();
  std::string access = std::move(token).value();
  bool refreshed = false;
  for (;;) {
    auto sent = co_await config.http.send(
        HttpRequest::get(config.api_base + "/models").bearer_auth(access).with_timeout(kListLimit));
    if (!sent) co_return transport_error(sent.error());
    HttpResponse response = std::move(sent).value();
    const std::uint16_t status = response.status();
    if (status == 401 && !refreshed) {
      refreshed = true;
      auto renewed = co_await chatgpt_refresh_spawn(config, st, access);
      if (!renewed) co_return std::move(renewed).error();
      access = renewed->access_token;
      continue;
    }
    const auto request_id = header_visible(response.header("x-request-id"));
    auto read = co_await response.read_all();
    const std::string body = read ? std::move(read).value() : std::string();
    const std::int64_t now = wall_ms(config.http.clock());
    if (status < 200 || status > 299) {
      co_return chatgpt_error_from_response(status, body, std::nullopt, request_id, now);
    }
    auto parsed = json::parse(body);
    if (!parsed) co_return invalid_list();
    std::vector<ChatGptModel> models = chatgpt_models_from_answer(parsed.value());
    st->set_model_cache(ChatGptModelCache{owner, now, models});
    co_return models;
  }
}

Async<Result<std::vector<ModelEntry>>> chatgpt_list_models(ChatGptAuthConfig config,
                                                           std::shared_ptr<ChatGptAuthState> st) {
  auto models = co_await chatgpt_models_fetch(std::move(config), std::move(st));
  if (!models) co_return std::move(models).error();
  co_return chatgpt_model_items(models.value(), ui_language_current());
}

}  // namespace corvane::chatgpt
