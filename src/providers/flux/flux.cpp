/*
 * Runs one utterance over an open websocket with two detached coroutines, one pumping incoming
 * messages and one sending the audio, which both post into a single mailbox. The session loop
 * reads that mailbox: it folds text messages into a table of turns, notes when the sending is over
 * and picks each wait from those two facts. It stops on a manual end of turn, a close, an error or
 * a timeout, then waits for the sender unless reading failed. The result pairs the send outcome
 * with the turns or the reading error.
 */
#include "providers/flux/flux.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "json/value.hpp"
#include "providers/http/connect.hpp"
#include "providers/llm_stream_common.hpp"
#include "runtime/channel.hpp"

namespace corvane {

namespace texts {
// The strings after the key are Romanian, English, Italian and Spanish, in that order. All must
// keep the same number of {} placeholders, since one argument list fills whichever is chosen.
CORVANE_TEXT(kFluxLate, "providers.flux.late", "Deepgram Flux nu a trimis transcrierea la timp.",
             "Deepgram Flux didn't send the transcript in time.",
             "Deepgram Flux non ha inviato la trascrizione in tempo.",
             "Deepgram Flux no ha enviado la transcripción a tiempo.");
CORVANE_TEXT(kFluxDropped, "providers.flux.dropped", "Conexiunea cu Deepgram Flux s-a întrerupt: {}",
             "The connection to Deepgram Flux dropped: {}", "La connessione con Deepgram Flux si è interrotta: {}",
             "La conexión con Deepgram Flux se ha interrumpido: {}");
// The first {} takes the description from the Flux event, the second its code.
CORVANE_TEXT(kFluxRejected, "providers.flux.rejected", "Deepgram Flux a refuzat transcrierea: {} ({}).",
             "Deepgram Flux rejected the transcription: {} ({}).",
             "Deepgram Flux ha rifiutato la trascrizione: {} ({}).",
             "Deepgram Flux ha rechazado la transcripción: {} ({}).");
CORVANE_TEXT(kFluxInvalidAddress, "providers.flux.invalid_address", "Deepgram Flux: adresă invalidă: {}",
             "Deepgram Flux: invalid address: {}", "Deepgram Flux: indirizzo non valido: {}",
             "Deepgram Flux: dirección no válida: {}");
CORVANE_TEXT(kFluxInvalidKey, "providers.flux.invalid_key", "Cheia Deepgram conține caractere invalide.",
             "The Deepgram key contains invalid characters.", "La chiave Deepgram contiene caratteri non validi.",
             "La clave de Deepgram contiene caracteres no válidos.");
CORVANE_TEXT(kFluxConnectLate, "providers.flux.connect_late", "Deepgram Flux nu a răspuns la timp la conectare.",
             "Deepgram Flux didn't respond in time when connecting.",
             "Deepgram Flux non ha risposto in tempo durante la connessione.",
             "Deepgram Flux no ha respondido a tiempo durante la conexión.");
CORVANE_TEXT(kFluxCannotConnect, "providers.flux.cannot_connect", "Nu mă pot conecta la Deepgram Flux: {}",
             "Can't connect to Deepgram Flux: {}", "Impossibile connettersi a Deepgram Flux: {}",
             "No se puede conectar con Deepgram Flux: {}");
CORVANE_TEXT(kFluxNotSent, "providers.flux.not_sent", "Audio-ul nu a putut fi trimis la Deepgram Flux: {}",
             "Couldn't send the audio to Deepgram Flux: {}", "Impossibile inviare l'audio a Deepgram Flux: {}",
             "No se ha podido enviar el audio a Deepgram Flux: {}");
}  // namespace texts

namespace {

using namespace std::chrono_literals;

// These limits bound one wait for the next mailbox event, not the whole exchange: whatever arrives
// starts a new wait. Running out of this one is an error, while the other two end the reading
// normally.
constexpr runtime::Duration kAudioPendingWait = 32s;
constexpr runtime::Duration kTurnOpenWait = 8s;
// Also applies while the table is empty, as then no turn is open.
constexpr runtime::Duration kSettledWait = 1500ms;

// What the reading side waits on: the socket's messages (through the pump)
// and the end of the sending side, in one mailbox.
struct FluxEvent {
  // The pump posts any number of message events and at most one ended or failed after them. The
  // sender posts a single audio_done, which can fall anywhere among the pump's events.
  enum class Kind { message, ended, failed, audio_done };
  Kind kind = Kind::ended;
  WsMessage message;
  std::string error;                      // failed: the transport's text
  std::optional<std::string> send_error;  // audio_done: how the sending ended
};

// Moves every message of the socket into the mailbox until the socket ends
// or nobody reads the mailbox any more.
Async<void> flux_pump(WsReader reader, runtime::Sender<FluxEvent> tx) {
  for (;;) {
    auto next = reader.next();
    auto read = co_await std::move(next);
    if (!read) {
      tx.try_send(FluxEvent{FluxEvent::Kind::failed, {}, read.error().description, {}});
      co_return;
    }
    // Any other status is an end of the socket without a transport error, so the event carries no
    // text.
    if (read->status != WsReader::Read::Status::message) {
      tx.try_send(FluxEvent{FluxEvent::Kind::ended, {}, {}, {}});
      co_return;
    }
    // A refused event means the session has dropped its receiver. This is noticed only when the
    // next message arrives, and returning is what ends the detached coroutine.
    if (!tx.try_send(FluxEvent{FluxEvent::Kind::message, std::move(read->message), {}, {}})) co_return;
  }
}

// The chunks, then the end-of-turn request; the first failure stops it.
// Tells the mailbox when it is over, and how.
Async<void> flux_send(WsWriter writer, std::string audio, std::size_t chunk,
                                            runtime::Sender<FluxEvent> tx) {
  std::optional<std::string> failure;
  // substr clips the last chunk to what is left: 6000 bytes in chunks of 2560 go out as 2560, 2560
  // and 880. Empty audio skips the loop and sends just the end-of-turn request. A chunk of 0 would
  // never advance, so the caller must pass at least 1.
  for (std::size_t at = 0; at < audio.size(); at += chunk) {
    auto send = writer.send_binary(audio.substr(at, chunk));
    auto sent = co_await std::move(send);
    if (!sent) {
      failure = sent.error().description;
      break;
    }
  }
  if (!failure) {
    auto send = writer.send_text(R"({"type":"ForceEndTurn"})");
    auto sent = co_await std::move(send);
    if (!sent) failure = sent.error().description;
  }
  // Posted after a failure too, because the session leaves its 32 s waits, and its final loop, on
  // this event.
  tx.try_send(FluxEvent{FluxEvent::Kind::audio_done, {}, {}, std::move(failure)});
}

bool any_open(const FluxTurns& turns) {
  for (const auto& [index, turn] : turns)
    if (!turn.ended) return true;
  return false;
}

}  // namespace

// The factor 2 is the size of a 16-bit sample, so a chunk never splits one. At 16000 Hz, 16000 ×
// 80 / 1000 = 1280 samples give 2560 bytes; at 8 Hz the division gives 0 and the minimum makes it
// 2 bytes.
std::size_t flux_chunk_bytes(std::uint32_t rate) {
  const std::size_t samples = std::size_t(rate) * 80 / 1000;
  return 2 * std::max<std::size_t>(1, samples);
}

// The outcome steers the session loop: true stops it and keeps the turns, false reads on, an error
// ends the exchange. Unknown types must stay false, or one of them would cut a running session
// short.
Result<bool> flux_event_apply(std::string_view text, FluxTurns& turns) {
  auto parsed = json::parse(text);
  if (!parsed) return false;
  const json::Value& v = *parsed;
  auto type = llm_stream::string_member(v, "type");
  if (!type) return false;
  if (*type == "TurnInfo") {
    // Turn 0 stands in when turn_index is missing, negative or not an integer.
    std::uint64_t index = 0;
    if (const json::Value* i = llm_stream::member(v, "turn_index")) {
      if (i->is_number_unsigned()) index = i->get<std::uint64_t>();
      else if (i->is_number_integer() && i->get<std::int64_t>() >= 0) index = std::uint64_t(i->get<std::int64_t>());
    }
    // The first mention of an index creates its entry, even without text, so the turn counts as
    // open from then on.
    FluxTurn& turn = turns[index];
    // A transcript replaces the previous one instead of extending it: "good", then "good morning",
    // then an empty one leaves "good morning".
    if (auto transcript = llm_stream::string_member(v, "transcript"); transcript && !transcript->empty()) {
      turn.text = std::move(*transcript);
    }
    const bool end = llm_stream::string_member(v, "event") == std::optional<std::string>("EndOfTurn");
    // Follows the latest event: another event of the same turn that is not EndOfTurn opens it
    // again.
    turn.ended = end;
    // An end with another trigger just marks the turn, as more audio may still open the next one.
    return end && llm_stream::string_member(v, "trigger") == std::optional<std::string>("manual");
  }
  if (*type == "Error") {
    auto description = llm_stream::string_member(v, "description");
    auto code = llm_stream::string_member(v, "code");
    return app_error_with_message(
        codes::provider, i18n::tr(texts::kFluxRejected, description ? *description : llm_stream::unknown_error_words(),
                                  code ? *code : std::string()));
  }
  return false;
}

// The clock is held by reference across every suspension, so it must outlive the exchange.
Async<FluxExchange> flux_stream_session(WsConnection conn, std::string audio, std::size_t chunk,
                                        runtime::Clock& clock, std::function<void(runtime::Duration)> on_wait) {
  // Both helpers run detached from any task: nothing cancels them while a
  // socket operation of theirs is under way; they end with the socket or
  // once nobody reads the mailbox.
  auto ex = co_await boost::asio::this_coro::executor;
  auto& io = http_detail::io_of(ex);
  auto [tx, rx] = runtime::unbounded_channel<FluxEvent>();
  boost::asio::co_spawn(io, flux_pump(conn.reader, tx), boost::asio::detached);
  boost::asio::co_spawn(io, flux_send(conn.writer, std::move(audio), std::max<std::size_t>(chunk, 1), tx),
                        boost::asio::detached);
  // Gives up the session's own sender. What keeps the mailbox open is then the copies held by the
  // two helpers, so a receive can report the end once both are gone.
  tx.close();

  bool audio_done = false;
  std::optional<std::string> send_error;
  FluxTurns turns;
  std::optional<AppError> failure;
  for (bool reading = true; reading;) {
    // Worked out anew on each pass, since the last event may have changed either fact: audio_done
    // with turn 0 open gives 8 s, and that turn's EndOfTurn then gives 1.5 s.
    const runtime::Duration wait = !audio_done ? kAudioPendingWait : any_open(turns) ? kTurnOpenWait : kSettledWait;
    if (on_wait) on_wait(wait);
    auto recv = rx.recv_for(clock, wait);
    auto got = co_await std::move(recv);
    if (got.status == runtime::RecvStatus::timed_out) {
      // Once the audio is out, a timeout is no failure: the turns gathered so far are the answer,
      // even if one is still open.
      if (!audio_done) failure = app_error_with_message(codes::timeout, i18n::tr(texts::kFluxLate));
      break;
    }
    if (!got.has_item()) break;
    FluxEvent& event = *got.item;
    switch (event.kind) {
      case FluxEvent::Kind::audio_done:
        audio_done = true;
        // A send error does not stop the reading, because turns for the audio that did go out can
        // still arrive.
        send_error = std::move(event.send_error);
        break;
      case FluxEvent::Kind::ended:
        reading = false;
        break;
      case FluxEvent::Kind::failed:
        failure = app_error_with_message(codes::network, i18n::tr(texts::kFluxDropped, event.error));
        reading = false;
        break;
      case FluxEvent::Kind::message:
        // A close frame ends the reading without an error. Messages that are neither close nor
        // text are ignored, though they too restart the wait.
        if (event.message.kind == WsMessage::Kind::close) {
          reading = false;
        } else if (event.message.kind == WsMessage::Kind::text) {
          auto applied = flux_event_apply(event.message.data, turns);
          if (!applied) {
            failure = std::move(applied).error();
            reading = false;
          } else if (*applied) {
            reading = false;
          }
        }
        break;
    }
  }
  // A failure is the answer at once: a stalled send must not hold it.
  if (failure) co_return FluxExchange{std::nullopt, std::move(*failure)};
  // Otherwise the exchange is over once the sending side is too.
  while (!audio_done) {
    // Turn events that still arrive here are discarded; the table is final once the reading loop
    // has ended.
    auto recv = rx.recv();
    auto event = co_await std::move(recv);
    if (!event) {
      // No audio_done came, so the exchange cannot claim that everything was sent.
      send_error = "the audio sending stopped";
      break;
    }
    if (event->kind == FluxEvent::Kind::audio_done) {
      audio_done = true;
      send_error = std::move(event->send_error);
    }
  }
  co_return FluxExchange{std::move(send_error), std::move(turns)};
}

}  // namespace corvane
