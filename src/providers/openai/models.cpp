/*
 * Fetches the model ids of an OpenAI-compatible server and narrows them to a chat, transcription
 * or speech list. The three list functions pass their rule to filtered_models, which awaits
 * openai_compatible_model_ids and turns the surviving ids into entries. That fetch goes through
 * openai_send, which also rewrites the errors of a silent local server. No state is shared: a
 * target travels by value through the coroutines, so each one still owns what it needs after an
 * await.
 */
#include "providers/openai/models.hpp"

#include <algorithm>
#include <array>

#include "models/results/model_lists.hpp"
#include "providers/http/send.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
// The placeholder receives the target's base URL, so every translation has to keep it for the user
// to see which address failed.
CORVANE_TEXT(kLocalLlmNotResponding, "providers.openai.local_not_responding",
             "Serverul LLM local de la {} nu răspunde. Pornește Ollama sau LM Studio ori schimbă adresa în Modele locale.",
             "The local LLM server at {} isn't responding. Start Ollama or LM Studio, or change the address in Local models.",
             "Il server LLM locale su {} non risponde. Avvia Ollama o LM Studio oppure cambia l'indirizzo in Modelli locali.",
             "El servidor LLM local en {} no responde. Inicia Ollama o LM Studio o cambia la dirección en Modelos locales.");
CORVANE_TEXT(kInvalidModelList, "providers.openai.invalid_model_list",
             "{} a trimis o listă de modele invalidă.",
             "{} sent an invalid model list.",
             "{} ha inviato un elenco di modelli non valido.",
             "{} ha enviado una lista de modelos no válida.");
}  // namespace texts

namespace {

// An empty part is found in every string, so the word lists tested with this must hold no empty
// entry.
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

AppError invalid_model_list(std::string_view label) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kInvalidModelList, label));
}

// The fetched ids that the stage's filter keeps, as entries.
template <typename Filter>
Async<Result<std::vector<ModelEntry>>> filtered_models(OpenAiCompatTarget target, Filter filter) {
  auto fetch = openai_compatible_model_ids(std::move(target));
  auto ids = co_await std::move(fetch);
  if (!ids) co_return std::move(ids).error();
  co_return model_entries_from_ids(filter(ids.value()));
}

}  // namespace

std::string openai_url(const OpenAiCompatTarget& target, std::string_view path) {
  // The view is trimmed first and copied afterwards, so the target stays untouched. A base ending
  // in "/v1//" with the path "models" gives "/v1/models".
  std::string_view base = target.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

AppError local_openai_error_text(const OpenAiCompatTarget& target, AppError error) {
  // Both conditions must hold: a timeout from groq keeps its own text, while the same timeout from
  // local_openai gets the one with the address.
  if (target.provider_id == "local_openai" && (error.is(codes::network) || error.is(codes::timeout))) {
    error.message = i18n::tr(texts::kLocalLlmNotResponding, target.base_url);
  }
  return error;
}

Async<Result<HttpResponse>> openai_send(OpenAiCompatTarget target, HttpRequest request) {
  auto send = http_send_checked(target.http, std::move(request), target.label);
  auto sent = co_await std::move(send);
  if (!sent) co_return local_openai_error_text(target, std::move(sent).error());
  co_return std::move(sent).value();
}

Async<Result<std::vector<std::string>>> openai_compatible_model_ids(OpenAiCompatTarget target) {
  HttpRequest request = HttpRequest::get(openai_url(target, "models"));
  request.with_timeout(kOpenAiModelListTimeout);
  if (target.key) request.bearer_auth(*target.key);
  // The target is copied here, not moved, because its label is still needed for the invalid-list
  // errors below.
  auto send = openai_send(target, std::move(request));
  auto sent = co_await std::move(send);
  if (!sent) co_return std::move(sent).error();
  HttpResponse response = std::move(sent).value();
  auto read = response.read_all();
  auto body = co_await std::move(read);
  // A body that breaks off while being read counts as an invalid list, not as a network error, so
  // it doesn't get the local server's "isn't responding" text.
  if (!body) co_return invalid_model_list(target.label);
  auto parsed = json::parse(util::utf8_lossy(body.value()));
  if (!parsed) co_return invalid_model_list(target.label);
  std::vector<std::string> ids;
  const json::Value& doc = parsed.value();
  if (doc.is_object()) {
    auto data = doc.find("data");
    if (data != doc.end() && data->is_array()) {
      // Entries that aren't objects or lack a string id are skipped one by one: from [{"id":"a"},
      // 7, {"id":null}] only "a" remains, and the fetch still succeeds.
      for (const auto& item : *data) {
        if (!item.is_object()) continue;
        auto id = item.find("id");
        if (id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
      }
    }
  }
  // The sort has to come first, since std::unique drops only neighbouring duplicates: b, a, b
  // becomes a, b, b and then a, b.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  co_return ids;
}

std::vector<ModelEntry> model_entries_from_ids(const std::vector<std::string>& ids) {
  std::vector<ModelEntry> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(ModelEntry{id, id, std::nullopt, ModelSource::api});
  return out;
}

bool is_chat_model(std::string_view provider_id, std::string_view model_id) {
  // Matched anywhere in the lowered id, so the words must be lower case. The array size must equal
  // the number of words: a surplus slot would be an empty view, which every id contains, and no
  // model would count as chat.
  static constexpr std::array<std::string_view, 19> kNotChat{
      "whisper", "tts",    "transcribe", "embedding", "embed", "dall-e", "image",        "moderation", "realtime", "audio",
      "search",  "guard",  "davinci",    "babbage",   "codex", "computer-use", "orpheus", "playai",     "sora"};
  const std::string id = util::ascii_lower(model_id);
  for (std::string_view word : kNotChat)
    if (contains(id, word)) return false;
  // The other providers need only pass the word test, as their model names follow no common
  // prefix. For openai, "gpt-4o" passes both tests, while "gpt-4o-audio-preview" has already
  // failed on "audio".
  if (provider_id != "openai") return true;
  static constexpr std::array<std::string_view, 5> kChatPrefixes{"gpt-", "o1", "o3", "o4", "chatgpt"};
  return std::any_of(kChatPrefixes.begin(), kChatPrefixes.end(),
                     [&](std::string_view p) { return std::string_view(id).starts_with(p); });
}

Async<Result<std::vector<ModelEntry>>> openai_list_models(OpenAiCompatTarget target) {
  // Copied before the target is moved into the fetch. The outer lambda holds its own copy because
  // the filter runs only after the ids have arrived.
  std::string provider = target.provider_id;
  auto list = filtered_models(std::move(target), [provider](const std::vector<std::string>& ids) {
    return openai_compatible_models(provider, ids, [&](std::string_view id) { return is_chat_model(provider, id); });
  });
  co_return co_await std::move(list);
}

Async<Result<std::vector<ModelEntry>>> openai_stt_models(OpenAiCompatTarget target) {
  auto list = filtered_models(std::move(target), transcription_models);
  co_return co_await std::move(list);
}

Async<Result<std::vector<ModelEntry>>> openai_tts_models(OpenAiCompatTarget target) {
  // Unlike the chat rule, this compares the id as the server spelled it: "tts-1" is kept, "TTS-1"
  // is not.
  auto list = filtered_models(std::move(target), [](const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    for (const auto& id : ids)
      if (contains(id, "tts") && !contains(id, "realtime")) kept.push_back(id);
    return kept;
  });
  co_return co_await std::move(list);
}

}  // namespace corvane
