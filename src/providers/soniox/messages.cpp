/*
 * Builds what is sent to Soniox (websocket address, start message, key header) and turns what
 * comes back (text frames, failed connects, model lists) into the program's own records. The start
 * message takes its context from the vocabulary walk. Error frames and refused connects both pass
 * through provider_error_from_response, so the two kinds of refusal are classified alike. The
 * functions share no state, and the registrations at the end make the client and its built-in
 * model reachable under "soniox".
 */
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "providers/defaults.hpp"
#include "providers/errors.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/mod.hpp"
#include "providers/soniox/soniox.hpp"
#include "providers/speech/common.hpp"
#include "providers/speech/live.hpp"
#include "providers/speech/vocabulary.hpp"
#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kSonioxUnknownError, "providers.soniox.unknown_error", "eroare necunoscută", "unknown error",
             "errore sconosciuto", "error desconocido");
// The single {} takes the connect failure's description, so a changed translation has to keep it.
CORVANE_TEXT(kSonioxCantConnect, "providers.soniox.cant_connect", "Nu mă pot conecta la Soniox: {}",
             "Can't connect to Soniox: {}", "Impossibile connettersi a Soniox: {}",
             "No se puede conectar con Soniox: {}");
CORVANE_TEXT(kSonioxInvalidAddress, "providers.soniox.invalid_address", "Soniox: adresă invalidă: {}",
             "Soniox: invalid address: {}", "Soniox: indirizzo non valido: {}", "Soniox: dirección no válida: {}");
CORVANE_TEXT(kSonioxBadKey, "providers.soniox.bad_key", "Cheia Soniox conține caractere invalide.",
             "The Soniox key contains invalid characters.", "La chiave Soniox contiene caratteri non validi.",
             "La clave de Soniox contiene caracteres no válidos.");
CORVANE_TEXT(kSonioxConnectTimeout, "providers.soniox.connect_timeout", "Soniox nu a răspuns la timp la conectare.",
             "Soniox didn't respond in time when connecting.",
             "Soniox non ha risposto in tempo durante la connessione.",
             "Soniox no ha respondido a tiempo durante la conexión.");
CORVANE_TEXT(kSonioxModelAlias, "providers.soniox.model_alias", "alias pentru {}", "alias for {}", "alias di {}",
             "alias de {}");
CORVANE_TEXT(kSonioxModelDescription, "providers.soniox.model_description",
             "Recomandat · în timp real, peste 60 de limbi, inclusiv româna · cuvinte de recunoscut ca context",
             "Recommended · real time, over 60 languages, including Romanian · words to recognize as context",
             "Consigliato · in tempo reale, oltre 60 lingue, rumeno compreso · parole da riconoscere come contesto",
             "Recomendado · en tiempo real, más de 60 idiomas, rumano incluido · palabras que reconocer como "
             "contexto");
}  // namespace texts

// Trailing slashes are cut first, so a base that ends in "/" still compares equal to the
// provider's own address. A different base gets the websocket path appended after
// normalize_base_url.
std::string soniox_ws_url(std::string_view base) {
  std::string_view b = base;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  if (b == provider_defaults::kSoniox) return std::string(kSonioxDefaultWsUrl);
  return normalize_base_url(b) + "/transcribe-websocket";
}

std::vector<std::string> soniox_context_terms(const TranscribeOptions& options) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::size_t total = 0;
  for (const SttTerm& term : options.vocabulary) {
    const float boost = speech::term_boost(term);
    // Written as a negated comparison so that a NaN boost is skipped too. Skipping here, before
    // the fold key is stored, lets a later duplicate with a positive boost still get in.
    if (!(boost > 0.0f)) continue;
    std::string text = speech::single_spaced(term.text);
    if (text.empty()) continue;
    if (!seen.insert(util::fold(text)).second) continue;
    if (out.size() >= kSonioxMaxTerms) break;
    // Counts characters, not bytes: "ță" adds 2 although it takes 4 bytes. With 5990 counted, a
    // term of 10 reaches 6000 and is kept, while one of 11 ends the walk even if a shorter term
    // follows.
    total += util::utf8_length(text);
    if (total > kSonioxMaxTermChars) break;
    out.push_back(std::move(text));
  }
  return out;
}

json::Value soniox_stream_config(const TranscribeOptions& options, std::uint32_t sample_rate) {
  json::Value v = json::Value::object();
  std::string model(util::trim(options.model));
  v["audio_format"] = "pcm_s16le";
  v["enable_endpoint_detection"] = false;
  // A model name made only of white space counts as none and gives the default.
  v["model"] = model.empty() ? std::string(kSonioxDefaultModel) : model;
  v["num_channels"] = 1;
  v["sample_rate"] = sample_rate;
  if (options.language && !util::trim(*options.language).empty()) {
    v["language_hints"] = json::Value::array({language_primary_code(*options.language)});
  }
  std::vector<std::string> terms = soniox_context_terms(options);
  // The context key is left out altogether when no term survives the walk.
  if (!terms.empty()) v["context"] = json::Value{{"terms", terms}};
  return v;
}

// Text that isn't a JSON object gives the default record, kind `tokens` with both texts empty, so
// a caller sees it as a frame that brought nothing.
SonioxMessage soniox_message_parse(std::string_view text) {
  SonioxMessage out;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return out;
  const json::Value& m = *parsed;
  // Tested before the tokens, so an error frame returns without any text. A negative code or one
  // sent as a string doesn't count as an error, and the frame is then read for tokens.
  if (auto it = m.find("error_code");
      it != m.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
    auto msg_it = m.find("error_message");
    const std::string message =
        msg_it != m.end() && msg_it->is_string() ? msg_it->get<std::string>() : i18n::tr(texts::kSonioxUnknownError);
    auto type_it = m.find("error_type");
    const std::string type = type_it != m.end() && type_it->is_string() ? type_it->get<std::string>() : "";
    // Written in this order: the provider error reader takes `error`.
    std::string body = "{\"error\":{\"message\":" + json::dump(json::Value(message)) +
                       ",\"type\":" + json::dump(json::Value(type)) + "},\"message\":" +
                       json::dump(json::Value(message)) + "}";
    const std::uint64_t code = it->get<std::uint64_t>();
    out.kind = SonioxMessage::Kind::error;
    // The code is capped before it is narrowed to 16 bits: 65937 would otherwise wrap to 401 and
    // pass for a rejected key.
    out.error = provider_error_from_response("Soniox", std::uint16_t(code > 65535 ? 65535 : code), body);
    return out;
  }
  if (auto tokens = m.find("tokens"); tokens != m.end() && tokens->is_array()) {
    for (const json::Value& t : *tokens) {
      if (!t.is_object()) continue;
      auto tx = t.find("text");
      if (tx == t.end() || !tx->is_string()) continue;
      const std::string& s = tx->get_ref<const std::string&>();
      // These two are markers inside the token list, not speech, so neither text may contain them.
      if (s == "<end>" || s == "<fin>") continue;
      auto fin = t.find("is_final");
      // A token whose `is_final` is missing or not a boolean counts as partial. The live stream
      // session is stricter and ignores such a token.
      if (fin != t.end() && fin->is_boolean() && fin->get<bool>()) out.final_text += s;
      else out.partial_text += s;
    }
  }
  // Runs after the token loop, so final text that came in the closing frame is kept. Partial text
  // is cleared because no later frame can confirm it.
  if (auto f = m.find("finished"); f != m.end() && f->is_boolean() && f->get<bool>()) {
    out.kind = SonioxMessage::Kind::finished;
    out.partial_text.clear();
  }
  return out;
}

// Only a refusal carries a status and a body to classify; other failures become a network error
// with their description. connect_once handles the timeout itself before it calls this.
AppError soniox_connect_error(const WsConnectError& failure) {
  if (failure.kind == WsConnectError::Kind::refused) {
    return provider_error_from_response("Soniox", failure.status, failure.body);
  }
  return app_error_with_message(codes::network, i18n::tr(texts::kSonioxCantConnect, failure.description));
}

Result<HttpHeader> soniox_auth_header(std::string_view key) {
  std::string value = "Bearer " + std::string(key);
  // The loop variable is unsigned: as a signed char, a byte above 0x7F would be negative and fall
  // under the 0x20 test. A line break in the key is rejected here because it would end the header
  // line early.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != 0x09) || c == 0x7F) {
      return app_error_with_message(codes::unauthorized, i18n::tr(texts::kSonioxBadKey));
    }
  }
  return HttpHeader{"Authorization", std::move(value)};
}

std::vector<ModelEntry> soniox_model_list() {
  return {ModelEntry{std::string(kSonioxDefaultModel), std::string(kSonioxDefaultModel),
                     i18n::tr(texts::kSonioxModelDescription), ModelSource::static_}};
}

// An answer of an unexpected shape gives an empty list rather than an error, and a malformed entry
// is skipped without losing the others.
std::vector<ModelEntry> soniox_models_response_parse(const json::Value& answer) {
  std::vector<ModelEntry> out;
  if (!answer.is_object()) return out;
  auto models = answer.find("models");
  if (models == answer.end() || !models->is_array()) return out;
  for (const json::Value& m : *models) {
    if (!m.is_object()) continue;
    auto id = m.find("id");
    auto mode = m.find("transcription_mode");
    if (id == m.end() || !id->is_string()) continue;
    // Only real-time models are listed, since the client transcribes over the realtime websocket
    // alone.
    if (mode == m.end() || !mode->is_string() || mode->get<std::string>() != "real_time") continue;
    std::optional<std::string> description;
    if (auto alias = m.find("aliased_model_id"); alias != m.end() && alias->is_string()) {
      description = i18n::tr(texts::kSonioxModelAlias, alias->get<std::string>());
    }
    out.push_back(ModelEntry{id->get<std::string>(), id->get<std::string>(), std::move(description), ModelSource::api});
  }
  return out;
}

// The coroutine holds `endpoint` by reference, so the caller's endpoint must live until the answer
// is in. The live stream task also uses this request, to find out whether a key is rejected.
Async<Result<json::Value>> soniox_list_models(const ProviderEndpoint& endpoint) {
  HttpRequest req = HttpRequest::get(provider_url(endpoint.base, "/v1/models"));
  req.bearer_auth(endpoint.key);
  req.with_timeout(std::chrono::seconds(15));
  auto send = http_send_json(endpoint.http, std::move(req), "Soniox");
  co_return co_await std::move(send);
}

Async<Result<std::vector<ModelEntry>>> SonioxClient::stt_models() const {
  auto list = soniox_list_models(ep_);
  auto answer = co_await std::move(list);
  if (!answer) co_return std::move(answer).error();
  co_return soniox_models_response_parse(*answer);
}

namespace {
// The catalogue gets the built-in entry, which needs no request; stt_models asks the API instead.
const CatalogueListRegistration kSonioxModels{"soniox", PipelineStage::stt, soniox_model_list};
const SttObjectRegistration kSonioxStt{
    "soniox", [](const ProviderEndpoint& ep, const ProviderContext& ctx) -> Result<std::shared_ptr<SpeechToText>> {
      return std::shared_ptr<SpeechToText>(std::make_shared<SonioxClient>(ep, ctx.io));
    }};
}  // namespace

}  // namespace corvane
