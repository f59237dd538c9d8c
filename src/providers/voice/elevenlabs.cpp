/*
 * Speaks text through ElevenLabs and lists its voices and models. A shared helper puts the base
 * address and key on the requests; a failed call is returned as it came, and JSON lists are read
 * leniently, skipping entries without an id. Synthesis streams raw PCM at a rate settled before
 * the request. The voice list is gathered page by page, with a token passed from one answer to the
 * next request.
 */
#include "providers/voice/elevenlabs.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "providers/speech/common.hpp"
#include "providers/voice/deepgram.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kElevenLabsChooseVoice, "providers.elevenlabs.choose_voice",
             "Alege o voce ElevenLabs pentru etapa TTS a agentului.",
             "Choose an ElevenLabs voice for the agent's TTS stage.",
             "Scegli una voce ElevenLabs per la fase TTS dell'agente.",
             "Elige una voz de ElevenLabs para la fase TTS del agente.");
}  // namespace texts

namespace {
using llm_stream::member;
using llm_stream::string_member;

// An absent or non-boolean value is neither true nor false, so the two tests are not opposites,
// and the choice between them settles what a missing flag means.
bool is_true(const json::Value* v) { return v && v->is_boolean() && v->get<bool>(); }
bool is_false(const json::Value* v) { return v && v->is_boolean() && !v->get<bool>(); }
}  // namespace

// The last two ids are compared whole, so "eleven_flash_v2" takes no language while
// "eleven_flash_v2_5" does. The multilingual names are matched anywhere in the id.
bool elevenlabs_model_takes_language(std::string_view model) {
  return model.find("multilingual_v1") == std::string_view::npos &&
         model.find("multilingual_v2") == std::string_view::npos && !model.ends_with("monolingual_v1") &&
         model != "eleven_flash_v2" && model != "eleven_turbo_v2";
}

json::Value elevenlabs_request_body(std::string_view text, const SynthesisOptions& options, float speed) {
  json::Value body = json::Value::object();
  body["text"] = std::string(text);
  body["model_id"] = options.model;
  if (speech::speed_differs(speed)) {
    body["voice_settings"] = json::Value{{"speed", speech::speed_rounded(speed, 0.7f, 1.2f)}};
  }
  if (options.language && elevenlabs_model_takes_language(options.model)) {
    body["language_code"] = language_primary_code(*options.language);
  }
  return body;
}

HttpRequest ElevenLabsClient::elevenlabs_request(std::string method, std::string_view path) const {
  HttpRequest req = HttpRequest::make(std::move(method), speech::base_join(ep_.base, path));
  req.header("xi-api-key", ep_.key);
  return req;
}

Async<Result<AudioStream>> ElevenLabsClient::synthesize(std::string text, SynthesisOptions options) const {
  // The path below dereferences the voice, so this return has to stay ahead of it.
  if (speech::blank(options.voice)) co_return app_error_invalid_input(i18n::tr(texts::kElevenLabsChooseVoice));
  // One rate goes into both the query and the stream, since raw PCM has no header to tell the
  // reader its rate. A rate of 16000 gives "pcm_16000".
  const std::uint32_t rate =
      speech::rate_pick(options.sample_rate, {8000, 16000, 22050, 24000, 32000, 48000}, 16000);
  // Reserved characters in the voice id are percent-encoded, so a "/" becomes "%2F" and cannot add
  // a path segment.
  const std::string path = "/v1/text-to-speech/" +
                           boost::urls::encode(*options.voice, boost::urls::unreserved_chars) + "/stream";
  HttpRequest req = elevenlabs_request("POST", path).answer_only();
  req.query("output_format", "pcm_" + std::to_string(rate));
  req.json(elevenlabs_request_body(text, options, ep_.speed));
  auto send = http_send_checked(ep_.http, std::move(req), std::string(kElevenLabsLabel));
  auto response = co_await std::move(send);
  if (!response) co_return std::move(response).error();
  co_return http_spawn_stream(std::string(kElevenLabsLabel), std::move(response).value(), rate);
}

std::optional<ModelEntry> elevenlabs_model_entry(const json::Value& element) {
  auto id = string_member(element, "model_id");
  if (!id) return std::nullopt;
  // The id stands in for a missing name, and the description stays unset unless "ro" is among the
  // languages.
  ModelEntry m{*id, string_member(element, "name").value_or(*id), std::nullopt, ModelSource::api};
  if (const json::Value* langs = member(element, "languages"); langs && langs->is_array()) {
    for (const auto& l : *langs) {
      if (string_member(l, "language_id") == std::optional<std::string>("ro")) {
        m.description = i18n::tr(texts::kDeepgramSupportsRomanian);
        break;
      }
    }
  }
  return m;
}

Async<Result<std::vector<ModelEntry>>> ElevenLabsClient::tts_models() const {
  HttpRequest req = elevenlabs_request("GET", "/v1/models");
  req.with_timeout(std::chrono::seconds(15));
  auto send = http_send_json(ep_.http, std::move(req), std::string(kElevenLabsLabel));
  auto answer = co_await std::move(send);
  if (!answer) co_return std::move(answer).error();
  std::vector<ModelEntry> out;
  // An answer that is not an array gives an empty list rather than an error.
  if (!answer->is_array()) co_return out;
  for (const auto& e : *answer) {
    // Only an explicit false drops a model; one without the flag is kept.
    if (is_false(member(e, "can_do_text_to_speech"))) continue;
    if (auto m = elevenlabs_model_entry(e)) out.push_back(std::move(*m));
  }
  co_return out;
}

Async<Result<std::vector<VoiceEntry>>> ElevenLabsClient::tts_voices(std::string model) const {
  (void)model;
  std::vector<VoiceEntry> out;
  std::optional<std::string> token;
  // Ten pages of 100 put the ceiling at 1000 requested voices and end the loop even if more pages
  // are offered.
  for (int page = 0; page < 10; ++page) {
    HttpRequest req = elevenlabs_request("GET", "/v2/voices");
    req.query("page_size", "100").query("include_total_count", "false");
    if (token) req.query("next_page_token", *token);
    req.with_timeout(std::chrono::seconds(15));
    auto send = http_send_json(ep_.http, std::move(req), std::string(kElevenLabsLabel));
    auto answer = co_await std::move(send);
    // A failure on a later page discards the voices already gathered.
    if (!answer) co_return std::move(answer).error();
    if (const json::Value* voices = member(*answer, "voices"); voices && voices->is_array()) {
      for (const auto& v : *voices) {
        auto id = string_member(v, "voice_id");
        if (!id) continue;
        VoiceEntry e;
        // The name may fall back to the id, so it is read before the id is moved from.
        e.name = string_member(v, "name").value_or(*id);
        e.id = std::move(*id);
        bool romanian = false;
        if (const json::Value* verified = member(v, "verified_languages"); verified && verified->is_array()) {
          for (const auto& l : *verified)
            if (string_member(l, "language") == std::optional<std::string>("ro")) romanian = true;
        }
        const json::Value* labels = member(v, "labels");
        // A voice verified for "ro" is listed as Romanian even if its label names another
        // language.
        if (romanian) {
          e.language = "ro";
        } else if (labels) {
          e.language = string_member(*labels, "language");
        }
        if (labels) e.gender = string_member(*labels, "gender");
        e.preview_url = string_member(v, "preview_url");
        out.push_back(std::move(e));
      }
    }
    token = string_member(*answer, "next_page_token");
    if (token && token->empty()) token.reset();
    // Paging goes on only with has_more true and a non-empty token; without a token the next
    // request would ask for the first page again.
    if (!is_true(member(*answer, "has_more")) || !token) break;
  }
  co_return out;
}

namespace {
const TtsObjectRegistration kElevenLabsTts{
    "elevenlabs", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<TextToSpeech>> {
      return std::make_shared<ElevenLabsClient>(ep);
    }};
}  // namespace

}  // namespace corvane
