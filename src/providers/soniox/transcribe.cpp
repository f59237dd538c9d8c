// Soniox per-utterance transcription: one websocket for one finished
// utterance, the audio sent as fast as the connection takes it while the
// answers are read.
#include <fmt/format.h>

#include "audio/convert.hpp"
#include "providers/openai/speech.hpp"
#include "providers/soniox/soniox.hpp"
#include "providers/speech/live.hpp"
#include "providers/speech/vocabulary.hpp"
#include "runtime/task.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kSonioxNoTranscript, "providers.soniox.no_transcript", "Soniox nu a trimis transcrierea la timp.",
             "Soniox didn't send the transcript in time.", "Soniox non ha inviato la trascrizione in tempo.",
             "Soniox no ha enviado la transcripción a tiempo.");
// The {} here and in the next text takes the description of the transport failure.
CORVANE_TEXT(kSonioxDropped, "providers.soniox.dropped", "Conexiunea cu Soniox s-a întrerupt: {}",
             "The connection to Soniox dropped: {}", "La connessione con Soniox si è interrotta: {}",
             "La conexión con Soniox se ha interrumpido: {}");
CORVANE_TEXT(kSonioxSendFailed, "providers.soniox.send_failed", "Audio-ul nu a putut fi trimis la Soniox: {}",
             "Couldn't send the audio to Soniox: {}", "Impossibile inviare l'audio a Soniox: {}",
             "No se ha podido enviar el audio a Soniox: {}");
}  // namespace texts

namespace {

// The limit applies to each read separately, so a long answer may take far more than ten seconds
// in all as long as messages keep arriving.
constexpr auto kReceiveLimit = std::chrono::seconds(10);

// The sending side: the start message, the audio in 100 ms frames, the end
// of the audio. The first failed send ends it with its description.
Async<std::optional<std::string>> send_utterance(WsWriter writer, std::string start, std::string audio,
                                                 std::size_t chunk) {
  {
    auto op = writer.send_text(std::move(start));
    auto sent = co_await std::move(op);
    if (!sent) co_return sent.error().description;
  }
  // The step must not be zero or the loop would never advance; transcribe passes at least 2. The
  // last frame is simply shorter: 7000 bytes with a chunk of 3200 go out as 3200, 3200 and 600.
  for (std::size_t pos = 0; pos < audio.size(); pos += chunk) {
    auto op = writer.send_binary(audio.substr(pos, chunk));
    auto sent = co_await std::move(op);
    if (!sent) co_return sent.error().description;
  }
  // An empty text message marks the end of the audio, so it has to come after the last frame.
  auto op = writer.send_text(std::string());
  auto sent = co_await std::move(op);
  if (!sent) co_return sent.error().description;
  co_return std::nullopt;
}

// Decides whether a broken or silent connection is an error: any text already received, final or
// partial, is worth more to the caller than the failure.
bool blank(std::string_view a, std::string_view b) { return util::trim(a).empty() && util::trim(b).empty(); }

}  // namespace

// An empty clip returns an empty transcript without connecting. The address and key are checked
// before the connection opens; then a spawned task sends while this coroutine reads, and the two
// meet again at the join.
Async<Result<Transcript>> SonioxClient::transcribe(AudioClip clip, TranscribeOptions options) const {
  if (clip.samples.empty()) co_return Transcript{};
  const std::uint32_t input_rate = clip.sample_rate;
  std::uint32_t rate = input_rate;
  std::vector<std::int16_t> converted;
  // The view covers either the clip or the resampled copy; both live in this coroutine's frame, so
  // it stays valid across the awaits.
  std::span<const std::int16_t> samples = clip.samples;
  // Audio at 8000 or 16000 Hz goes out unchanged; anything else, such as 44100, is resampled to
  // 16000.
  if (rate != 8000 && rate != 16000) {
    converted = engine::audio::resample_pcm16(clip.samples, input_rate, 16000);
    samples = converted;
    rate = 16000;
  }

  const std::string url = soniox_ws_url(ep_.base);
  if (auto problem = speech::ws_address_problem(url)) {
    co_return app_error_with_message(codes::internal, i18n::tr(texts::kSonioxInvalidAddress, *problem));
  }
  auto auth = soniox_auth_header(ep_.key);
  if (!auth) co_return std::move(auth).error();
  auto ws_options = speech::provider_ws_options(ep_.http, url, {std::move(auth).value()});
  if (!ws_options) co_return std::move(ws_options).error();
  auto connect = ws_connect(url, std::move(ws_options).value());
  WsConnectResult opened = co_await std::move(connect);
  if (!opened) {
    if (opened.error().kind == WsConnectError::Kind::timeout) {
      co_return app_error_with_message(codes::timeout, i18n::tr(texts::kSonioxConnectTimeout));
    }
    co_return soniox_connect_error(opened.error());
  }
  WsConnection conn = std::move(opened.value());

  // A tenth of a second of samples at two bytes each: 16000 Hz gives 1600 samples, 3200 bytes. The
  // size is always even, so no frame splits a sample.
  const std::size_t chunk = std::size_t(std::max<std::uint32_t>(rate / 10, 1)) * 2;
  auto* io = co_await speech::current_io();
  // The task gets its own writer, start message and audio bytes by value, because after a detach
  // it can outlive this coroutine and the clip.
  runtime::JoinHandle<std::optional<std::string>> sending =
      runtime::spawn(*io,
                     send_utterance(conn.writer, json::dump(soniox_stream_config(options, rate)),
                                    engine::audio::pcm16_to_le_bytes(samples), chunk),
                     runtime::SpawnOptions{runtime::current_language_override()});

  std::string final_text;
  std::string partial_text;
  bool finished = false;
  std::optional<AppError> failure;
  for (;;) {
    auto op = conn.reader.next(kReceiveLimit);
    auto read = co_await std::move(op);
    // A failed read after some text has arrived isn't reported; the text so far becomes the
    // transcript.
    if (!read) {
      if (blank(final_text, partial_text)) {
        failure = app_error_with_message(codes::network,
                                         i18n::tr(texts::kSonioxDropped, read.error().description));
      }
      break;
    }
    if (read->status == WsReader::Read::Status::timed_out) {
      if (blank(final_text, partial_text)) {
        failure = app_error_with_message(codes::timeout, i18n::tr(texts::kSonioxNoTranscript));
      }
      break;
    }
    // An ended stream or a close message sets no failure here; the outcome of the sending side is
    // looked at after the loop.
    if (read->status == WsReader::Read::Status::ended) break;
    const WsMessage& m = read->message;
    if (m.kind == WsMessage::Kind::close) break;
    if (m.kind != WsMessage::Kind::text) continue;
    SonioxMessage msg = soniox_message_parse(m.data);
    if (msg.kind == SonioxMessage::Kind::error) {
      // An error sent by the service wins even over text already received, unlike a dropped
      // connection or a timeout.
      failure = std::move(msg.error);
      break;
    }
    // Final text accumulates, while partial text is replaced by each message. The finishing
    // message may carry final text too, so it is added before the loop ends.
    final_text += msg.final_text;
    if (msg.kind == SonioxMessage::Kind::finished) {
      finished = true;
      break;
    }
    partial_text = std::move(msg.partial_text);
  }
  if (failure) {
    // The sending side ends by itself (its sends fail on a broken
    // connection); it is never cancelled in the middle of a send.
    sending.detach();
    co_return std::move(*failure);
  }

  // Joining first means the close is not issued while frames are still being sent.
  auto join = sending.join();
  std::optional<std::string> send_failure = co_await std::move(join);
  if (send_failure) {
    // A failed send matters only when the answer brought no text and didn't finish.
    if (blank(final_text, partial_text) && !finished) {
      co_return app_error_with_message(codes::network, i18n::tr(texts::kSonioxSendFailed, *send_failure));
    }
  } else {
    auto close = conn.writer.close();
    auto closed = co_await std::move(close);  // a failed close is of no consequence
    (void)closed;
  }
  Transcript t;
  // After a finish the partial text is stale: a partial "hel" followed by a finishing "hello"
  // would otherwise give "hellohel". Without a finish it is the best known ending.
  t.text = speech::single_spaced(finished ? final_text : final_text + partial_text);
  // Count and rate both come from the original clip; 48000 samples taken at 48000 Hz are one
  // second, but would count as three at the converted 16000.
  t.duration_ms = clip_duration_ms(clip.samples.size(), input_rate);
  co_return t;
}

}  // namespace corvane
