/*
 * Speaks text through Deepgram and reads its model listing into voices, synthesis models and
 * transcription models. Requests start from one builder that adds the key. The three listings
 * share a single request to "/v1/models", sent anew for each call, and differ in which list of the
 * answer they read. The readers are free functions without network access: they skip elements they
 * can't use instead of failing the whole list, and an answer without the expected list gives an
 * empty result.
 */
#include "providers/voice/deepgram.hpp"

#include <fmt/format.h>

#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "providers/speech/common.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kDeepgramSupportsRomanian, "providers.deepgram.supports_romanian", "Suportă româna",
             "Supports Romanian", "Supporta il rumeno", "Admite el rumano");
CORVANE_TEXT(kDeepgramLanguageCount, "providers.deepgram.language_count", "{} limbi, fără română",
             "{} languages, no Romanian", "{} lingue, senza rumeno", "{} idiomas, sin rumano");
CORVANE_TEXT(kDeepgramEnglishOnly, "providers.deepgram.english_only", "Doar engleză — nu merge cu agenții în română",
             "English only — doesn't work with Romanian agents",
             "Solo inglese: non funziona con gli agenti in rumeno",
             "Solo inglés: no funciona con los agentes en rumano");
}  // namespace texts

namespace {


using llm_stream::member;
using llm_stream::string_member;

// A missing member and one of another type both come back as null, so callers need a single test
// before iterating.
const json::Value* array_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_array() ? m : nullptr;
}

}  // namespace

HttpRequest DeepgramClient::token_auth_request(std::string method, std::string_view path) const {
  HttpRequest req = HttpRequest::make(std::move(method), speech::base_join(ep_.base, path));
  req.header("Authorization", fmt::format("Token {}", ep_.key));
  return req;
}

Async<Result<AudioStream>> DeepgramClient::synthesize(std::string text, SynthesisOptions options) const {
  // The service selects a voice through its "model" parameter, so a chosen voice takes the place
  // of the model, and a blank one counts as not chosen.
  const std::string model = speech::blank(options.voice) ? options.model : *options.voice;
  const std::uint32_t rate = speech::rate_pick(options.sample_rate, {8000, 16000, 24000, 32000, 48000}, 16000);
  HttpRequest req = token_auth_request("POST", "/v1/speak").answer_only();
  req.query("model", model).query("encoding", "linear16").query("sample_rate", std::to_string(rate));
  // Without a container the answer is bare samples with no header to state their rate. That is why
  // the rate requested here is also handed to the stream below; the two must stay equal or the
  // speech plays at the wrong speed.
  req.query("container", "none");
  req.json(json::Value{{"text", std::move(text)}});
  auto send = http_send_checked(ep_.http, std::move(req), std::string(kDeepgramLabel));
  auto response = co_await std::move(send);
  if (!response) co_return std::move(response).error();
  co_return http_spawn_stream(std::string(kDeepgramLabel), std::move(response).value(), rate);
}

Async<Result<json::Value>> DeepgramClient::models_request() const {
  HttpRequest req = token_auth_request("GET", "/v1/models");
  req.with_timeout(std::chrono::seconds(15));
  auto send = http_send_json(ep_.http, std::move(req), std::string(kDeepgramLabel));
  auto answer = co_await std::move(send);
  co_return answer;
}

Async<Result<std::vector<VoiceEntry>>> DeepgramClient::tts_voices(std::string model) const {
  (void)model;
  auto request = models_request();
  auto answer = co_await std::move(request);
  if (!answer) co_return std::move(answer).error();
  co_return deepgram_voices_read(*answer);
}

// Each voice is a model of its own at this provider, so the list is derived from the voices. The
// empty argument is fine because tts_voices ignores it.
Async<Result<std::vector<ModelEntry>>> DeepgramClient::tts_models() const {
  auto listing = tts_voices(std::string());
  auto voices = co_await std::move(listing);
  if (!voices) co_return std::move(voices).error();
  co_return voices_as_models(*voices, ui_language_current());
}

Async<Result<std::vector<ModelEntry>>> DeepgramClient::stt_models() const {
  auto request = models_request();
  auto answer = co_await std::move(request);
  if (!answer) co_return std::move(answer).error();
  co_return deepgram_stt_models_read(*answer);
}

std::optional<ModelEntry> deepgram_stt_model_entry(const json::Value& element, std::set<std::string>& seen) {
  const json::Value* id = member(element, "canonical_name");
  // The fallback applies only when canonical_name is absent; if it is present but not a string,
  // the element is dropped by the next test.
  if (!id) id = member(element, "name");
  if (!id || !id->is_string()) return std::nullopt;
  std::string model = id->get<std::string>();
  // Inserting tests and records the id in one step, so the first element with an id wins and later
  // ones give none.
  if (!seen.insert(model).second) return std::nullopt;
  std::size_t count = 0;
  bool romanian = false;
  if (const json::Value* langs = array_member(element, "languages")) {
    count = langs->size();
    for (const auto& l : *langs) {
      if (!l.is_string()) continue;
      const auto& s = l.get_ref<const std::string&>();
      // The hyphen keeps other codes out: "ro" and "ro-RO" match, "ron" doesn't.
      if (s == "ro" || s.starts_with("ro-")) romanian = true;
    }
  }
  // Romanian is tested first, whatever the count. Otherwise ["en", "es", "fr"] reports 3
  // languages, while ["en", "en-US"] stays below the threshold and reads as English only.
  std::string description = romanian     ? i18n::tr(texts::kDeepgramSupportsRomanian)
                            : count >= 3 ? i18n::tr(texts::kDeepgramLanguageCount, count)
                                         : i18n::tr(texts::kDeepgramEnglishOnly);
  return ModelEntry{model, model, std::move(description), ModelSource::api};
}

std::vector<ModelEntry> deepgram_stt_models_read(const json::Value& answer) {
  std::vector<ModelEntry> out;
  const json::Value* list = array_member(answer, "stt");
  if (!list) return out;
  // One set for the whole list, so an id repeated anywhere in it is offered once.
  std::set<std::string> seen;
  for (const auto& element : *list) {
    const json::Value* batch = member(element, "batch");
    // Only an explicit false excludes an element; a missing or non-boolean value keeps it.
    // Skipping before the id is recorded lets a later element with the same id still be offered.
    if (batch && batch->is_boolean() && !batch->get<bool>()) continue;
    if (auto entry = deepgram_stt_model_entry(element, seen)) out.push_back(std::move(*entry));
  }
  return out;
}

std::optional<VoiceEntry> deepgram_voice_entry(const json::Value& element) {
  auto id = string_member(element, "canonical_name");
  if (!id) return std::nullopt;
  VoiceEntry v;
  v.id = *id;
  auto name = string_member(element, "name");
  // A name such as "thalia" is shown as "Thalia"; without a name the id is shown unchanged.
  v.name = name ? capitalize_first(*name) : *id;
  // Only the first listed language is kept.
  if (const json::Value* lang = speech::json_at(element, "/languages/0"); lang && lang->is_string()) {
    v.language = lang->get<std::string>();
  }
  bool female = false;
  bool male = false;
  if (const json::Value* tags = speech::json_at(element, "/metadata/tags"); tags && tags->is_array()) {
    for (const auto& t : *tags) {
      if (!t.is_string()) continue;
      const std::string tag = util::ascii_lower(t.get_ref<const std::string&>());
      // "female" contains "male", so these two words are compared whole; a substring search would
      // mark "female" voices as male too.
      if (tag.find("feminine") != std::string::npos || tag == "female") female = true;
      if (tag.find("masculine") != std::string::npos || tag == "male") male = true;
    }
  }
  // Tags for both genders resolve to female; with neither, the gender keeps its default.
  if (female) v.gender = "female";
  else if (male) v.gender = "male";
  if (const json::Value* sample = speech::json_at(element, "/metadata/sample"); sample && sample->is_string()) {
    v.preview_url = sample->get<std::string>();
  }
  return v;
}

// Unlike the transcription reader, this one keeps repeated ids.
std::vector<VoiceEntry> deepgram_voices_read(const json::Value& answer) {
  std::vector<VoiceEntry> out;
  const json::Value* list = array_member(answer, "tts");
  if (!list) return out;
  for (const auto& element : *list) {
    if (auto v = deepgram_voice_entry(element)) out.push_back(std::move(*v));
  }
  return out;
}

namespace {
// Registers the synthesis side under the same name that provider_name returns. The factory needs
// only the endpoint and ignores the context.
const TtsObjectRegistration kDeepgramTts{
    "deepgram", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<TextToSpeech>> {
      return std::make_shared<DeepgramClient>(ep);
    }};
}  // namespace

}  // namespace corvane
