/*
 * Turns a recorded clip into text through Deepgram, over one HTTP request or, for Flux models,
 * over a websocket. The client first asks for a language hint and stops there if the model is
 * known not to fit. Both routes build their query from ordered pairs that end with the vocabulary.
 * The websocket route gathers the turns and a possible send error in one exchange, from which the
 * result is decided, and closes the connection in the background.
 */
#include "providers/voice/deepgram_stt.hpp"

#include <algorithm>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "audio/convert.hpp"
#include "providers/errors.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/connect.hpp"
#include "providers/http/send.hpp"
#include "providers/openai/speech.hpp"
#include "providers/speech/common.hpp"
#include "providers/speech/live.hpp"
#include "providers/speech/vocabulary.hpp"
#include "providers/voice/deepgram.hpp"
#include "providers/voice/deepgram_hint.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kDeepgramModelRefused, "providers.deepgram.model_refused",
             "Deepgram a respins modelul „{}” cu limba „{}”: {} Alege alt model în etapa „Ascultă” (pentru română: "
             "nova-3).",
             "Deepgram rejected the model “{}” with language “{}”: {} Choose another model in the “Listens” stage (for "
             "Romanian: nova-3).",
             "Deepgram ha rifiutato il modello «{}» con la lingua «{}»: {} Scegli un altro modello nella fase «Ascolta» "
             "(per il rumeno: nova-3).",
             "Deepgram ha rechazado el modelo «{}» con el idioma «{}»: {} Elige otro modelo en la fase «Escucha» (para "
             "el rumano: nova-3).");
CORVANE_TEXT(kDeepgramAutomatic, "providers.deepgram.automatic", "automată", "automatic", "automatica",
             "automático");
}  // namespace texts

namespace {

constexpr std::size_t kMaxKeywords = 100;
constexpr std::size_t kMaxKeyterms = 50;
constexpr std::size_t kMaxKeytermChars = 900;

std::string normalized_model(std::string_view model) { return util::ascii_lower(util::trim(model)); }

// "1.5", "2", "10", "0.25": two decimals without trailing zeros.
std::string boost_text(float boost) {
  // A boost of 12.5 is held to 10, printed as "10.00" and trimmed to "10". Zeros go first and the
  // point second, so the zero that belongs to "10" survives.
  const double clamped = std::clamp(double(boost), -10.0, 10.0);
  std::string text = fmt::format("{:.2f}", clamped);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The pieces of a text split at every character that is neither a letter,
// a number nor "-", each without leading and trailing "-".
std::vector<std::string> keyword_pieces(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  // An empty piece, or one made only of hyphens, is dropped here, so repeated separators add
  // nothing.
  auto flush = [&] {
    std::size_t a = piece.find_first_not_of('-');
    std::size_t b = piece.find_last_not_of('-');
    if (a != std::string::npos) out.push_back(piece.substr(a, b - a + 1));
    piece.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    util::Utf8Char ch = util::utf8_next(text, i);
    // Invalid UTF-8 counts as a separator too. The text "e-mail, -foo-" gives "e-mail" and "foo".
    if (ch.valid && (ch.code == U'-' || speech::is_letter_or_number(ch.code))) piece.append(text.substr(i, ch.size));
    else flush();
    i += ch.size;
  }
  // The last piece has no separator after it, so it needs its own flush.
  flush();
  return out;
}

// Taking the writer by value gives the detached coroutine its own copy once the caller has
// returned. The outcome of the close is discarded.
Async<void> close_quietly(WsWriter writer) {
  auto close = writer.close();
  auto closed = co_await std::move(close);
  (void)closed;
}

HttpRequest with_query(HttpRequest req, const QueryPairs& pairs) {
  for (const auto& [name, value] : pairs) req.query(name, value);
  return req;
}

}  // namespace

bool deepgram_is_flux_model(std::string_view model) { return normalized_model(model).starts_with("flux"); }

// Everything outside the nova-3 and flux prefixes counts as a keyword model, unknown ids included.
bool deepgram_model_uses_keywords(std::string_view model) {
  const std::string m = normalized_model(model);
  return !m.starts_with("nova-3") && !m.starts_with("flux");
}

QueryPairs deepgram_vocabulary_params(const TranscribeOptions& options) {
  QueryPairs out;
  std::set<std::string> seen;
  if (deepgram_model_uses_keywords(options.model)) {
    std::size_t emitted = 0;
    for (const SttTerm& term : options.vocabulary) {
      // An entry without a boost counts at the neutral weight, 1.
      const float boost = term.boost.value_or(1.0f);
      // The negated comparison also skips NaN, besides zero and negative weights, so boost_text
      // gets only positive numbers from here.
      if (!(boost > 0.0f)) continue;
      for (std::string& piece : keyword_pieces(term.text)) {
        // Short pieces and those past the limit are skipped before the set is touched, so they
        // never mark a key as seen.
        if (util::utf8_length(piece) < 3 || emitted >= kMaxKeywords) continue;
        if (!seen.insert(speech::term_fold_key(piece)).second) continue;
        // A term "blue harbour" with boost 1.5 becomes two pairs, "blue:1.5" and "harbour:1.5".
        out.emplace_back("keywords", piece + ":" + boost_text(boost));
        ++emitted;
      }
    }
    return out;
  }
  std::size_t total = 0;
  for (const SttTerm& term : options.vocabulary) {
    std::string text = term.text;
    // Unlike keywords, a key term stays whole: "alpha, beta" is sent as the single term "alpha
    // beta".
    std::replace(text.begin(), text.end(), ',', ' ');
    std::replace(text.begin(), text.end(), ';', ' ');
    std::string joined = speech::single_spaced(text);
    if (joined.empty() || !seen.insert(speech::term_fold_key(joined)).second) continue;
    if (out.size() >= kMaxKeyterms) break;
    total += util::utf8_length(joined);
    // The term that crosses the limit is dropped and ends the list. With 890 characters taken, a
    // term of 10 still fits, while one of 11 stops the loop even if a shorter one follows.
    if (total > kMaxKeytermChars) break;
    out.emplace_back("keyterm", std::move(joined));
  }
  return out;
}

QueryPairs deepgram_listen_params(const TranscribeOptions& options) {
  QueryPairs out{{"model", options.model}, {"smart_format", "true"}};
  if (!options.language) {
    out.emplace_back("detect_language", "true");
  } else {
    const std::string code = language_primary_code(*options.language);
    if (code == "ro" || code == "en") out.emplace_back("numerals", "true");
    out.emplace_back("language", code);
  }
  for (auto& pair : deepgram_vocabulary_params(options)) out.push_back(std::move(pair));
  return out;
}

DeepgramResult deepgram_result_read(const json::Value& answer) {
  DeepgramResult out;
  // Missing or wrongly typed fields leave the defaults, an empty transcript and no language,
  // rather than an error.
  const json::Value* channel = speech::json_at(answer, "/results/channels/0");
  if (!channel) return out;
  if (const json::Value* t = speech::json_at(*channel, "/alternatives/0/transcript"); t && t->is_string()) {
    out.transcript = std::string(util::trim(t->get_ref<const std::string&>()));
  }
  if (const json::Value* l = speech::json_at(*channel, "/detected_language"); l && l->is_string()) {
    out.detected_language = l->get<std::string>();
  }
  return out;
}

QueryPairs deepgram_flux_params(const TranscribeOptions& options, std::uint32_t sample_rate) {
  QueryPairs out{{"model", options.model}, {"encoding", "linear16"}, {"sample_rate", std::to_string(sample_rate)}};
  if (util::trim(options.model) == "flux-general-multi" && options.language) {
    static constexpr std::string_view kHinted[] = {"en", "es", "fr", "de", "hi", "ru", "pt", "ja", "it", "nl"};
    const std::string code = language_primary_code(*options.language);
    // On the way through transcribe the same ten codes have already decided whether the request
    // goes out, so an unlisted language gets this far only when the function is called directly.
    if (std::find(std::begin(kHinted), std::end(kHinted), code) != std::end(kHinted)) {
      out.emplace_back("language_hint", code);
    }
  }
  for (auto& pair : deepgram_vocabulary_params(options)) out.push_back(std::move(pair));
  return out;
}

AppError deepgram_flux_connect_error(WsConnectError failure) {
  // A refused upgrade carries the server's status and body, so the provider's own answer can be
  // reported. Timeouts are handled by flux_transcribe before it calls this.
  if (failure.kind == WsConnectError::Kind::refused) {
    return provider_error_from_response(kDeepgramLabel, failure.status, util::utf8_lossy(failure.body));
  }
  return app_error_with_message(codes::network, i18n::tr(texts::kFluxCannotConnect, failure.description));
}

std::string deepgram_flux_transcript_join(const std::optional<FluxTurns>& turns) {
  std::string out;
  if (!turns) return out;
  for (const auto& [index, turn] : *turns) {
    std::string_view text = util::trim(turn.text);
    // Turns " hello ", "" and "world" give "hello world"; the blank one adds no extra space.
    if (text.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += text;
  }
  return out;
}

Result<std::string> deepgram_flux_outcome(FluxExchange exchange) {
  if (!exchange.turns) return std::move(exchange.turns).error();
  // A send error decides the result only if no turn arrived. With turns present, their text is
  // returned.
  if (exchange.send_error && exchange.turns->empty()) {
    return app_error_with_message(codes::network, i18n::tr(texts::kFluxNotSent, *exchange.send_error));
  }
  return deepgram_flux_transcript_join(*exchange.turns);
}

Async<Result<Transcript>> DeepgramClient::transcribe(AudioClip clip, TranscribeOptions options) const {
  std::optional<std::string> primary;
  // The string must outlive the hint call, which gets just a view of it, and it is needed again
  // for the error text below.
  if (options.language) primary = language_primary_code(*options.language);
  if (auto hint = deepgram_model_hint(options.model, primary ? std::optional<std::string_view>(*primary)
                                                             : std::nullopt)) {
    co_return app_error_with_message(codes::provider, std::move(*hint));
  }
  if (deepgram_is_flux_model(options.model)) {
    auto flux = flux_transcribe(std::move(clip), std::move(options));
    co_return co_await std::move(flux);
  }
  HttpRequest req = with_query(token_auth_request("POST", "/v1/listen"), deepgram_listen_params(options)).answer_only();
  req.bytes(engine::audio::wav_from_pcm16(clip.samples, clip.sample_rate), "audio/wav");
  req.with_timeout(std::chrono::seconds(30));
  auto send = http_send_json(ep_.http, std::move(req), std::string(kDeepgramLabel));
  auto answer = co_await std::move(send);
  if (!answer) {
    AppError error = std::move(answer).error();
    // The status is recognised from the message text, so a change to how failures are worded must
    // keep "(400)". The old message then becomes the third placeholder of the new one.
    if (error.message.find("(400)") != std::string::npos) {
      error.message = i18n::tr(texts::kDeepgramModelRefused, options.model,
                               primary ? *primary : i18n::tr(texts::kDeepgramAutomatic), error.message);
    }
    co_return error;
  }
  DeepgramResult read = deepgram_result_read(*answer);
  Transcript t;
  t.text = std::move(read.transcript);
  t.language = std::move(read.detected_language);
  // The duration comes from the clip that was sent, not from the provider's answer.
  t.duration_ms = clip_duration_ms(clip.samples.size(), clip.sample_rate);
  co_return t;
}

Async<Result<Transcript>> DeepgramClient::flux_transcribe(AudioClip clip, TranscribeOptions options) const {
  // This request is never sent: it joins and encodes the address, and just its URL goes on to the
  // websocket.
  HttpRequest query = with_query(HttpRequest::make("GET", normalize_base_url(ep_.base) + "/v2/listen"),
                                 deepgram_flux_params(options, clip.sample_rate));
  std::string url = std::move(query.url);
  if (auto problem = speech::ws_address_problem(url)) {
    co_return app_error_with_message(codes::internal, i18n::tr(texts::kFluxInvalidAddress, *problem));
  }
  std::string auth = fmt::format("Token {}", ep_.key);
  // Control characters other than tab are rejected before the key goes into a header. The unsigned
  // type matters: where plain char is signed, bytes from 128 up would be negative and fail the
  // test against 32.
  for (unsigned char c : auth) {
    if ((c < 32 && c != '\t') || c == 127) {
      co_return app_error_with_message(codes::unauthorized, i18n::tr(texts::kFluxInvalidKey));
    }
  }
  auto connect = speech::provider_ws_options(ep_.http, url, {HttpHeader{"Authorization", std::move(auth)}},
                                             std::chrono::seconds(10));
  if (!connect) co_return std::move(connect).error();
  auto open = ws_connect(url, std::move(connect).value());
  WsConnectResult opened = co_await std::move(open);
  if (!opened) {
    if (opened.error().kind == WsConnectError::Kind::timeout) {
      co_return app_error_with_message(codes::timeout, i18n::tr(texts::kFluxConnectLate));
    }
    co_return deepgram_flux_connect_error(opened.error());
  }
  WsConnection conn = opened.value();
  const std::size_t samples = clip.samples.size();
  auto exchange_op = flux_stream_session(conn, engine::audio::pcm16_to_le_bytes(clip.samples),
                                         flux_chunk_bytes(clip.sample_rate), ep_.http.clock());
  FluxExchange exchange = co_await std::move(exchange_op);
  // CloseStream is sent only when reading and sending both ended well, and its own result does not
  // change the answer.
  const bool both_sides_done = exchange.turns && !exchange.send_error;
  if (both_sides_done) {
    auto bye = conn.writer.send_text(R"({"type":"CloseStream"})");
    auto said = co_await std::move(bye);
    (void)said;
  }
  // The close handshake runs on its own: the answer never waits on it, and
  // the connection ends whatever the outcome.
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(http_detail::io_of(ex), close_quietly(conn.writer), boost::asio::detached);
  auto text = deepgram_flux_outcome(std::move(exchange));
  if (!text) co_return std::move(text).error();
  Transcript t;
  t.text = std::move(*text);
  t.duration_ms = clip_duration_ms(samples, clip.sample_rate);
  co_return t;
}

namespace {
// The factory hands on the endpoint and ignores the context.
const SttObjectRegistration kDeepgramStt{
    "deepgram", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
      return std::make_shared<DeepgramClient>(ep);
    }};
}  // namespace

}  // namespace corvane
