/*
 * Transcribes one recorded clip over a Gladia websocket session and registers the client and its
 * model list under "gladia". transcribe drives the work: it settles the sample rate, posts the
 * configuration, connects to the address in the reply, then sends and receives at the same time. A
 * spawned task does the audio writing while transcribe's own loop collects utterances until a full
 * transcript, an end or a failure. The two meet again at the join, so the websocket is closed only
 * after the sender has finished. The rate chosen at the start has to reach the configuration, the
 * samples and the frame size alike.
 */
#include "providers/gladia/gladia.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/convert.hpp"
#include "models/lists.hpp"
#include "providers/defaults.hpp"
#include "providers/errors.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/openai/speech.hpp"
#include "providers/speech/common.hpp"
#include "providers/speech/live.hpp"
#include "providers/speech/vocabulary.hpp"
#include "providers/ws/client.hpp"
#include "runtime/task.hpp"
#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
// The placeholder takes the error message already built, so the hint extends that text and doesn't
// replace it.
CORVANE_TEXT(kGladiaHint, "providers.gladia.config_hint",
             "{} Verifică modelul și limba agentului (româna merge doar cu solaria-1).",
             "{} Check the agent's model and language (Romanian only works with solaria-1).",
             "{} Controlla il modello e la lingua dell'agente (il rumeno funziona solo con solaria-1).",
             "{} Comprueba el modelo y el idioma del agente (el rumano solo funciona con solaria-1).");
// Serves two cases in transcribe: a reply without a string "url", and an address that
// ws_address_private_or_secure turns down.
CORVANE_TEXT(kGladiaNoAddress, "providers.gladia.no_address", "Gladia nu a întors adresa sesiunii.",
             "Gladia didn't return the session address.", "Gladia non ha restituito l'indirizzo della sessione.",
             "Gladia no ha devuelto la dirección de la sesión.");
CORVANE_TEXT(kGladiaConnectTimeout, "providers.gladia.connect_timeout", "Gladia nu a răspuns la timp la conectare.",
             "Gladia didn't respond in time when connecting.",
             "Gladia non ha risposto in tempo durante la connessione.",
             "Gladia no ha respondido a tiempo durante la conexión.");
CORVANE_TEXT(kGladiaCantConnect, "providers.gladia.cant_connect", "Nu mă pot conecta la Gladia: {}",
             "Can't connect to Gladia: {}", "Impossibile connettersi a Gladia: {}",
             "No se puede conectar con Gladia: {}");
CORVANE_TEXT(kGladiaRejected, "providers.gladia.rejected", "Gladia a refuzat transcrierea: {}",
             "Gladia rejected the transcription: {}", "Gladia ha rifiutato la trascrizione: {}",
             "Gladia ha rechazado la transcripción: {}");
CORVANE_TEXT(kGladiaUnknownError, "providers.gladia.unknown_error", "eroare necunoscută", "unknown error",
             "errore sconosciuto", "error desconocido");
CORVANE_TEXT(kGladiaDropped, "providers.gladia.dropped", "Conexiunea cu Gladia s-a întrerupt: {}",
             "The connection to Gladia dropped: {}", "La connessione con Gladia si è interrotta: {}",
             "La conexión con Gladia se ha interrumpido: {}");
CORVANE_TEXT(kGladiaNoTranscript, "providers.gladia.no_transcript", "Gladia nu a trimis transcrierea la timp.",
             "Gladia didn't send the transcript in time.", "Gladia non ha inviato la trascrizione in tempo.",
             "Gladia no ha enviado la transcripción a tiempo.");
CORVANE_TEXT(kGladiaSendFailed, "providers.gladia.send_failed", "Audio-ul nu a putut fi trimis la Gladia: {}",
             "Couldn't send the audio to Gladia: {}", "Impossibile inviare l'audio a Gladia: {}",
             "No se ha podido enviar el audio a Gladia: {}");
CORVANE_TEXT(kGladiaModelDescription, "providers.gladia.model_description",
             "Recomandat · în timp real, peste 100 de limbi, inclusiv româna · cuvinte de recunoscut cu intensitate",
             "Recommended · real time, over 100 languages, including Romanian · words to recognize with intensity",
             "Consigliato · in tempo reale, oltre 100 lingue, rumeno compreso · parole da riconoscere con intensità",
             "Recomendado · en tiempo real, más de 100 idiomas, rumano incluido · palabras que reconocer con "
             "intensidad");
}  // namespace texts

namespace {

// The first limit covers the whole POST, including its connection and body. The receive limit
// starts again for each message, so a session may run far longer than 10 seconds as long as
// messages keep coming.
constexpr auto kSessionRequestLimit = std::chrono::seconds(15);
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kReceiveLimit = std::chrono::seconds(10);

// Rates that go out unchanged; a clip at another rate, such as 22050, is resampled to 16000 by
// transcribe.
bool kept_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

// The audio in 100 ms binary frames, then the end of the recording.
Async<std::optional<std::string>> send_recording(WsWriter writer, std::string audio, std::size_t chunk) {
  // `chunk` must be above zero or the loop would never advance. With 3200-byte frames, 7000 bytes
  // go out as 3200, 3200 and 600, since substr shortens the last one.
  for (std::size_t pos = 0; pos < audio.size(); pos += chunk) {
    auto op = writer.send_binary(audio.substr(pos, chunk));
    auto sent = co_await std::move(op);
    // The first failed send ends the task with its description, and the stop message is then not
    // tried. An empty result therefore means that the audio and the stop message were all sent.
    if (!sent) co_return sent.error().description;
  }
  auto op = writer.send_text(R"({"type":"stop_recording"})");
  auto sent = co_await std::move(op);
  if (!sent) co_return sent.error().description;
  co_return std::nullopt;
}

// The nested message decides as soon as it exists: if it isn't a string, the generic text is used
// without looking at the top-level "message". `m` must be an object, which the receive loop checks
// before calling.
std::string rejection_reason(const json::Value& m) {
  if (const json::Value* data_message = speech::json_at(m, "/data/message")) {
    return data_message->is_string() ? data_message->get<std::string>() : i18n::tr(texts::kGladiaUnknownError);
  }
  if (auto top = m.find("message"); top != m.end() && top->is_string()) return top->get<std::string>();
  return i18n::tr(texts::kGladiaUnknownError);
}

}  // namespace

HttpRequest gladia_request(const ProviderEndpoint& endpoint, std::string method, std::string_view path) {
  HttpRequest req = HttpRequest::make(std::move(method), provider_url(endpoint.base, path));
  req.header("x-gladia-key", endpoint.key);
  return req;
}

std::optional<json::Value> gladia_vocabulary_entry(std::set<std::string>& seen, const SttTerm& term) {
  std::string text = speech::single_spaced(term.text);
  if (text.empty()) return std::nullopt;
  // Terms that fold to the same key count as duplicates. The first one wins, with its own spelling
  // and intensity.
  if (!seen.insert(util::fold(text)).second) return std::nullopt;
  // Half the boost, held between 0.1 and 1.0: a boost of 1.0 gives 0.5, 3.0 gives 1.0 and 0.05
  // gives 0.1.
  const double weight = std::min(std::max(double(speech::term_boost(term)) * 0.5, 0.1), 1.0);
  json::Value entry = json::Value::object();
  // Rounding to two decimals removes the tail left by widening a float: a boost of 1.3f halves to
  // about 0.64999998 and is written as 0.65.
  entry["intensity"] = std::round(weight * 100.0) / 100.0;
  entry["value"] = std::move(text);
  return entry;
}

std::vector<json::Value> gladia_terms_collect(const std::vector<std::pair<std::string, float>>& terms, std::size_t n) {
  std::vector<json::Value> out;
  std::set<std::string> seen;
  for (const auto& [text, weight] : terms) {
    // The limit counts entries made, not terms looked at, so skipped terms don't use up places.
    if (out.size() >= n) break;
    // Written as a negation because comparisons with NaN are false; `weight <= 0` would let NaN
    // through.
    if (!(weight > 0.0f)) continue;
    if (auto entry = gladia_vocabulary_entry(seen, SttTerm{text, weight})) out.push_back(std::move(*entry));
  }
  return out;
}

json::Value gladia_live_config(const TranscribeOptions& options, std::uint32_t sample_rate) {
  json::Value c = json::Value::object();
  // These describe the bytes transcribe sends, 16-bit little-endian samples counted as 2 bytes
  // each in its frame size, so they have to change together.
  c["bit_depth"] = 16;
  c["channels"] = 1;
  c["encoding"] = "wav/pcm";
  json::Value languages = json::Value::array();
  if (options.language) {
    std::string code = language_primary_code(*options.language);
    // "ro-RO" is sent as "ro". Without a language, or with an empty code, the array stays empty.
    if (!code.empty()) languages.push_back(std::move(code));
  }
  c["language_config"] = json::Value{{"code_switching", false}, {"languages", std::move(languages)}};
  // Final transcripts and post-processing events stay on because the receive loop builds its
  // result from them. Partial ones are off, as the loop ignores a transcript that isn't final.
  c["messages_config"] = json::Value{{"receive_acknowledgments", false},
                                     {"receive_final_transcripts", true},
                                     {"receive_lifecycle_events", true},
                                     {"receive_partial_transcripts", false},
                                     {"receive_post_processing_events", true},
                                     {"receive_pre_processing_events", false},
                                     {"receive_realtime_processing_events", false},
                                     {"receive_speech_events", false}};
  std::string model(util::trim(options.model));
  c["model"] = model.empty() ? std::string(kGladiaDefaultModel) : model;
  c["sample_rate"] = sample_rate;
  json::Value entries = json::Value::array();
  for (auto& entry : gladia_terms_collect(weighted_terms_collect(options.vocabulary), kGladiaMaxVocabulary))
    entries.push_back(std::move(entry));
  // Without entries the whole block is left out, so custom vocabulary isn't switched on with an
  // empty list. Each entry carries its own intensity, whatever the default says.
  if (!entries.empty()) {
    c["realtime_processing"] =
        json::Value{{"custom_vocabulary", true},
                    {"custom_vocabulary_config", json::Value{{"default_intensity", 0.5}, {"vocabulary", std::move(entries)}}}};
  }
  return c;
}

// Used by both stt_models and the catalogue registration, so the two give the same list.
std::vector<ModelEntry> gladia_model_list() {
  return {ModelEntry{std::string(kGladiaDefaultModel), std::string(kGladiaDefaultModel),
                     i18n::tr(texts::kGladiaModelDescription), ModelSource::static_}};
}

Async<Result<std::vector<ModelEntry>>> GladiaClient::stt_models() const { co_return gladia_model_list(); }

// The clip and options are taken by value so that they live in the coroutine frame across every
// wait.
Async<Result<Transcript>> GladiaClient::transcribe(AudioClip clip, TranscribeOptions options) const {
  // An empty clip succeeds with an empty transcript, and no session is opened for it.
  if (clip.samples.empty()) co_return Transcript{};
  const std::uint32_t input_rate = clip.sample_rate;
  std::uint32_t rate = input_rate;
  // Declared outside the branch because `samples` only views its data and is still read after the
  // branch ends.
  std::vector<std::int16_t> converted;
  std::span<const std::int16_t> samples = clip.samples;
  if (!kept_rate(rate)) {
    converted = engine::audio::resample_pcm16(clip.samples, input_rate, 16000);
    samples = converted;
    rate = 16000;
  }

  // A POST normally counts as a request that acts. Declaring it answer-only lets the client use
  // any live idle connection and send it again when a reused one turns out to be closed.
  HttpRequest req = gladia_request(ep_, "POST", "/v2/live").answer_only();
  req.json(gladia_live_config(options, rate));
  req.with_timeout(kSessionRequestLimit);
  auto open = http_send_json(ep_.http, std::move(req), "Gladia");
  Result<json::Value> session = co_await std::move(open);
  if (!session) {
    AppError e = std::move(session).error();
    // The status is recognised only by its form in the message text, so rewording those messages
    // would silently drop the hint.
    if (e.message.find("(400)") != std::string::npos || e.message.find("(422)") != std::string::npos) {
      e.message = i18n::tr(texts::kGladiaHint, e.message);
    }
    co_return e;
  }
  // The pointer looks into `session`, which must stay alive and unchanged until the string is
  // copied out below.
  const json::Value* url_member = session->is_object() && session->contains("url") ? &(*session)["url"] : nullptr;
  if (!url_member || !url_member->is_string()) {
    co_return app_error_with_message(codes::provider, i18n::tr(texts::kGladiaNoAddress));
  }
  std::string url = url_member->get<std::string>();
  if (url.starts_with("/")) url = normalize_base_url(ep_.base) + url;
  // The caller's audio goes only over TLS, or in clear to this machine.
  if (!speech::ws_address_private_or_secure(url)) {
    co_return app_error_with_message(codes::provider, i18n::tr(texts::kGladiaNoAddress));
  }

  auto ws_options = speech::provider_ws_options(ep_.http, url, {}, kConnectLimit);
  if (!ws_options) co_return std::move(ws_options).error();
  auto connect = ws_connect(url, std::move(ws_options).value());
  WsConnectResult opened = co_await std::move(connect);
  if (!opened) {
    // A refusal carries an HTTP status and body and is turned into a provider error from them; a
    // timeout and other failures get their own codes.
    const WsConnectError& e = opened.error();
    if (e.kind == WsConnectError::Kind::timeout) {
      co_return app_error_with_message(codes::timeout, i18n::tr(texts::kGladiaConnectTimeout));
    }
    if (e.kind == WsConnectError::Kind::refused) co_return provider_error_from_response("Gladia", e.status, e.body);
    co_return app_error_with_message(codes::network, i18n::tr(texts::kGladiaCantConnect, e.description));
  }
  WsConnection conn = std::move(opened.value());

  // A tenth of a second of 2-byte samples: 16000 gives 3200 bytes and 44100 gives 8820. The size
  // is always even, so no sample is split between frames, and the lower bound of 1 keeps it above
  // zero.
  const std::size_t chunk = std::size_t(std::max<std::uint32_t>(rate / 10, 1)) * 2;
  auto* io = co_await speech::current_io();
  // The bytes are built before the task starts and handed over to it, so the task doesn't depend
  // on `samples`. The current language override goes along too.
  runtime::JoinHandle<std::optional<std::string>> sending =
      runtime::spawn(*io, send_recording(conn.writer, engine::audio::pcm16_to_le_bytes(samples), chunk),
                     runtime::SpawnOptions{runtime::current_language_override()});

  std::vector<std::string> utterances;
  std::optional<std::string> full;
  std::optional<AppError> failure;
  for (;;) {
    auto op = conn.reader.next(kReceiveLimit);
    auto read = co_await std::move(op);
    if (!read) {
      failure = app_error_with_message(codes::network, i18n::tr(texts::kGladiaDropped, read.error().description));
      break;
    }
    // Silence after at least one utterance ends the session with what has come; only silence with
    // no utterance is a failure.
    if (read->status == WsReader::Read::Status::timed_out) {
      if (utterances.empty()) failure = app_error_with_message(codes::timeout, i18n::tr(texts::kGladiaNoTranscript));
      break;
    }
    // An orderly end isn't a failure, even with no utterances: the result is then an empty text,
    // unless sending failed.
    if (read->status == WsReader::Read::Status::ended) break;
    const WsMessage& m = read->message;
    if (m.kind == WsMessage::Kind::close) break;
    if (m.kind != WsMessage::Kind::text) continue;
    auto parsed = json::parse(m.data);
    // Unreadable messages are skipped, but they still restart the receive limit.
    if (!parsed || !parsed->is_object()) continue;
    const json::Value& v = *parsed;
    auto type_it = v.find("type");
    const std::string type = type_it != v.end() && type_it->is_string() ? type_it->get<std::string>() : "";
    if (type == "transcript") {
      const json::Value* fin = speech::json_at(v, "/data/is_final");
      const json::Value* text = speech::json_at(v, "/data/utterance/text");
      if (fin && fin->is_boolean() && fin->get<bool>() && text && text->is_string()) {
        utterances.push_back(text->get<std::string>());
      }
    } else if (type == "post_final_transcript") {
      const json::Value* t = speech::json_at(v, "/data/transcription/full_transcript");
      // The loop ends here even if the full text is missing; the collected utterances then serve
      // instead.
      if (t && t->is_string()) full = t->get<std::string>();
      break;
    } else if (type == "end_session") {
      break;
    } else if (type == "error") {
      failure = app_error_with_message(codes::provider, i18n::tr(texts::kGladiaRejected, rejection_reason(v)));
      break;
    }
  }
  // A failure outweighs what was collected: a connection that drops after three utterances still
  // returns the error.
  if (failure) {
    // The sending side ends by itself (its sends fail on a broken
    // connection); it is never cancelled in the middle of a send.
    sending.detach();
    co_return std::move(*failure);
  }

  // The loop can end while audio is still going out, so the sender's outcome is known only after
  // this wait.
  auto join = sending.join();
  std::optional<std::string> send_failure = co_await std::move(join);
  if (send_failure) {
    // A failed send matters only if nothing came back; otherwise the text received is returned.
    if (utterances.empty() && !full) {
      co_return app_error_with_message(codes::network, i18n::tr(texts::kGladiaSendFailed, *send_failure));
    }
  } else {
    auto close = conn.writer.close();
    auto closed = co_await std::move(close);  // a failed close is of no consequence
    (void)closed;
  }
  Transcript t;
  // A blank full transcript counts as missing. The utterances are then trimmed and joined with
  // single spaces, skipping blank ones: " Hello ", "" and "world" give "Hello world".
  if (full && !util::trim(*full).empty()) {
    t.text = std::string(util::trim(*full));
  } else {
    for (const std::string& u : utterances) {
      std::string_view piece = util::trim(u);
      if (piece.empty()) continue;
      if (!t.text.empty()) t.text += ' ';
      t.text.append(piece);
    }
  }
  // The original sample count goes with the original rate: 22050 samples at 22050 Hz last 1
  // second, but would read as about 1.38 seconds against the resampled 16000.
  t.duration_ms = clip_duration_ms(clip.samples.size(), input_rate);
  co_return t;
}

namespace {
// Both registrations happen through the construction of these constants during static
// initialization.
const CatalogueListRegistration kGladiaModels{"gladia", PipelineStage::stt, gladia_model_list};
const SttObjectRegistration kGladiaStt{
    "gladia", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
      // Each call makes a new client with its own copy of the endpoint; the context isn't used.
      return std::shared_ptr<SpeechToText>(std::make_shared<GladiaClient>(ep));
    }};
}  // namespace

}  // namespace corvane
