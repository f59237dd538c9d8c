/*
 * Turns streamed provider answers into items on bounded channels. One coroutine reads a PCM body
 * piece by piece, decodes it with a carry for odd bytes and sends the samples, and the spawner
 * starts it and hands back the receiving end. The other functions serve the event-stream reader
 * template in the header, giving it two errors and its end test.
 */
#include "providers/http/streams.hpp"

#include "audio/pcm_decode.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kAudioStreamStopped, "providers.audio_stream_stopped", "{} s-a oprit din trimis audio.",
             "{} stopped sending audio.", "{} ha smesso di inviare audio.", "{} ha dejado de enviar audio.");
CORVANE_TEXT(kSseStreamSilent, "providers.sse_stream_silent", "{} s-a oprit din răspuns (fără date timp de 30 s).",
             "{} stopped responding (no data for 30 s).", "{} ha smesso di rispondere (nessun dato per 30 s).",
             "{} ha dejado de responder (sin datos durante 30 s).");
CORVANE_TEXT(kSseLineTooLong, "providers.sse_line_too_long", "o linie a fluxului de evenimente depășește 4 MiB",
             "an event-stream line is longer than 4 MiB", "una riga del flusso di eventi supera 4 MiB",
             "una línea del flujo de eventos supera 4 MiB");
}  // namespace texts

AppError sse_silence_error(std::string_view label) {
  return app_error_with_message(codes::timeout, i18n::tr(texts::kSseStreamSilent, label));
}

AppError sse_line_too_long_error(std::string_view label) {
  return provider_error_from_transport(label, HttpError::body(i18n::tr(texts::kSseLineTooLong)));
}

// The reader asks this after the parser has had the event, so a parser also receives the "[DONE]"
// data, which is not JSON.
bool sse_end_marker(const SseEvent& ev) {
  return util::trim(ev.data) == "[DONE]" || (ev.event && *ev.event == "message_stop");
}

boost::asio::awaitable<void> pcm_stream_task(HttpResponse response, std::string label, std::uint32_t sample_rate,
                                             runtime::Sender<AudioStreamItem> sender) {
  PcmByteCarry carry;
  for (;;) {
    auto read = response.next_chunk(kStreamSilenceLimit);
    auto chunk = co_await std::move(read);
    std::optional<AudioStreamItem> item;
    // True from the start so that both error branches end the task after their send; just the
    // sample branch clears it.
    bool last = true;
    if (!chunk) {
      item.emplace(provider_error_from_transport(label, chunk.error()));
    } else if (chunk->kind == BodyChunk::Kind::silent) {
      item.emplace(app_error_with_message(codes::timeout, i18n::tr(texts::kAudioStreamStopped, label)));
    } else if (chunk->kind == BodyChunk::Kind::end) {
      co_return;  // a byte still carried is dropped
    } else {
      auto samples = pcm16le_decode_chunk(chunk->bytes, carry);
      // A one-byte piece can yield no sample, as its byte waits in `carry` for the next piece.
      if (samples.empty()) continue;
      item.emplace(AudioChunk{std::move(samples), sample_rate});
      last = false;
    }
    // Built before the co_await (g++ 12 may destroy a temporary there twice).
    auto send = sender.send(std::move(*item));
    // The send is awaited before `last` is looked at, so an error item is still delivered before
    // the task ends.
    if (!co_await std::move(send) || last) co_return;
  }
}

AudioStream http_spawn_stream(std::string label, HttpResponse response, std::uint32_t sample_rate) {
  auto [tx, rx] = runtime::bounded_channel<AudioStreamItem>(kAudioStreamCapacity);
  // Fetched ahead of the spawn call: the order of evaluating arguments is unspecified, so
  // `response` might already be moved from there.
  boost::asio::io_context& io = response.io();
  runtime::spawn(io, pcm_stream_task(std::move(response), std::move(label), sample_rate, std::move(tx)),
                 runtime::SpawnOptions{runtime::current_language_override()})
      .detach();
  return std::move(rx);
}

}  // namespace corvane
