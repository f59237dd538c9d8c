// The Soniox live stream: one websocket kept open for a call, fed with the
// caller's audio as it is pushed, and asked for each utterance's text with a
// finalize request whose "<fin>" marker answers it.
//
// The stream object, its background task and each connection's session
// share one record under one mutex, held only for short sections that never
// wait (no socket send, timer or request under it). Every connection has a
// generation: an utterance, a finish request or a timed-out wait that
// belongs to an older connection never touches a newer one.
#include <deque>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "audio/convert.hpp"
#include "base/log.hpp"
#include "providers/soniox/soniox.hpp"
#include "providers/speech/live.hpp"
#include "providers/speech/vocabulary.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kSonioxNoTurn, "providers.soniox.no_turn", "Nicio replică trimisă în flux la Soniox.",
             "No turn was sent to the Soniox stream.", "Nessuna battuta inviata allo streaming di Soniox.",
             "No se ha enviado ninguna intervención al streaming de Soniox.");
// The {} takes the stored stop reason, which may itself be a translated text: after code 401 the
// English message reads "The Soniox stream is stopped: error 401".
CORVANE_TEXT(kSonioxStopped, "providers.soniox.stopped", "Fluxul Soniox e oprit: {}", "The Soniox stream is stopped: {}",
             "Lo streaming di Soniox è fermo: {}", "El streaming de Soniox está detenido: {}");
CORVANE_TEXT(kSonioxNotWholeTurn, "providers.soniox.not_whole_turn",
             "Conexiunea în flux cu Soniox nu a fost disponibilă toată replica.",
             "The streaming connection to Soniox wasn't available for the whole turn.",
             "La connessione in streaming con Soniox non è stata disponibile per tutta la battuta.",
             "La conexión en streaming con Soniox no ha estado disponible durante toda la intervención.");
CORVANE_TEXT(kSonioxStreamClosed, "providers.soniox.stream_closed", "Conexiunea în flux cu Soniox s-a închis.",
             "The streaming connection to Soniox closed.", "La connessione in streaming con Soniox si è chiusa.",
             "La conexión en streaming con Soniox se ha cerrado.");
CORVANE_TEXT(kSonioxDroppedBeforeText, "providers.soniox.dropped_before_text",
             "Conexiunea în flux cu Soniox s-a întrerupt înainte de text.",
             "The streaming connection to Soniox dropped before any text.",
             "La connessione in streaming con Soniox si è interrotta prima del testo.",
             "La conexión en streaming con Soniox se ha interrumpido antes del texto.");
CORVANE_TEXT(kSonioxTurnTimeout, "providers.soniox.turn_timeout", "Soniox nu a finalizat replica la timp.",
             "Soniox didn't finish the turn in time.", "Soniox non ha completato la battuta in tempo.",
             "Soniox no ha completado la intervención a tiempo.");
CORVANE_TEXT(kSonioxErrorCode, "providers.soniox.error_code", "eroare {}", "error {}", "errore {}", "error {}");
}  // namespace texts

namespace {

using namespace std::chrono_literals;
using runtime::Clock;

// The longest a finish waits for its text. Once it passes, the connection is dropped as well, not
// just the wait.
constexpr runtime::Duration kFinishLimit = 1500ms;
constexpr runtime::Duration kKeepaliveAfter = 5s;
constexpr runtime::Duration kConnectLimit = 10s;
// The wait doubles after each use: 250, 500, 1000, 2000, 4000, then 8000 ms from there on.
constexpr runtime::Duration kBackoffStart = 250ms;
constexpr runtime::Duration kBackoffMax = 8s;
// A connection has to last longer than this for the backoff to start again from its first value.
constexpr runtime::Duration kLongLived = 10s;

struct Discard {};
// A finalisation asked on a connection: the reply of a finished utterance,
// or the text of a cancelled one to throw away.
using StreamCommand = std::variant<runtime::OneshotSender<std::string>, Discard>;

// What the session's writer sends: audio bytes, or a finalize request.
struct StreamOutbound {
  // When set, the writer ignores `audio`.
  bool finalize = false;
  std::string audio;
};

// `streaming` means that all audio of the utterance so far was queued on one connection.
// `interrupted` means that some of it was not, and it lasts until the utterance is finished or
// cancelled, so a text with a gap is never returned as whole.
enum class UtteranceState { idle, streaming, interrupted };

struct SonioxConnection {
  // Requests in the order their finalize frames were queued. The "<fin>" marker is matched by
  // position alone, so every finalize needs exactly one entry here, or later answers go to the
  // wrong utterance.
  std::deque<StreamCommand> commands;
  // The only sender of the writer's channel. Destroying this record therefore ends the channel,
  // which makes the writer send the empty frame and close.
  runtime::Sender<StreamOutbound> outbound;
  std::uint64_t generation = 0;
};

// Fields are read and written under `mu`. The stream object, the task with its session, and each
// pending finish hold a reference, so the record outlives whichever of them goes first.
struct SonioxStreamShared {
  std::mutex mu;
  std::optional<SonioxConnection> connection;
  // Set once, when the task gives up for good. From then on no connection appears, and
  // finish_utterance reports this reason.
  std::optional<std::string> stop_reason;
  // The connection on which the current utterance began; 0 when there was none, since real
  // generations start at 1.
  std::uint64_t utterance_generation = 0;
  // Counted at the input rate, before resampling, and including samples that could not be sent.
  std::uint64_t utterance_samples = 0;
  UtteranceState utterance_state = UtteranceState::idle;
  std::uint64_t generation_counter = 0;
  bool closed = false;
};
using SharedRef = std::shared_ptr<SonioxStreamShared>;

void log_line(log::Level level, std::string text) { log::write(level, kSonioxLogModule, text); }

// --- the wait of one finish --------------------------------------------------

struct FinishWait {
  // When set, the finish was already decided under the lock, and `reply` is not used.
  std::optional<AppError> error;
  runtime::Receiver<std::string> reply;
  SharedRef shared;
  std::uint64_t generation = 0;
  std::uint64_t samples = 0;
  std::uint32_t rate = 0;
  Clock* clock = nullptr;
};

// Takes its record by value, so the wait keeps the shared state alive even if the stream object is
// destroyed meanwhile.
Async<Result<Transcript>> soniox_finish_wait(FinishWait w) {
  if (w.error) co_return std::move(*w.error);
  auto op = w.reply.recv_for(*w.clock, kFinishLimit);
  runtime::Received<std::string> got = co_await std::move(op);
  if (got.has_item()) {
    Transcript t;
    t.text = speech::single_spaced(*got.item);
    // Multiplied before dividing to keep the milliseconds: 24000 samples at 16000 Hz give 1500 ms.
    // The lower bound of 1 prevents a division by zero.
    t.duration_ms = w.samples * 1000 / std::max<std::uint32_t>(w.rate, 1);
    co_return t;
  }
  // The sender was destroyed unanswered, which happens when its connection's record goes away with
  // the request still queued.
  if (got.status == runtime::RecvStatus::ended) {
    co_return app_error_with_message(codes::network, i18n::tr(texts::kSonioxDroppedBeforeText));
  }
  std::optional<SonioxConnection> dropped;  // released outside the lock
  {
    std::lock_guard lock(w.shared->mu);
    // A connection that missed the limit is dropped, which ends its writer and leads the task to
    // reconnect once the session ends. The generation is compared because the task may already
    // have published a newer connection, which must stay.
    if (w.shared->connection && w.shared->connection->generation == w.generation) {
      dropped = std::move(w.shared->connection);
      w.shared->connection.reset();
    }
  }
  co_return app_error_with_message(codes::timeout, i18n::tr(texts::kSonioxTurnTimeout));
}

// --- one connection's session -----------------------------------------------

struct SessionOutcome {
  std::optional<std::uint16_t> error_code;  // Soniox ended it with an error message
};

// The writer: pushed audio and finalize requests in order, a keep-alive
// after 5 s without any frame sent, and at the end of the channel the empty
// text frame and the close handshake.
Async<void> session_writer(WsWriter writer, runtime::Receiver<StreamOutbound> outbound, Clock* clock) {
  runtime::TimePoint last_sent = clock->now();
  for (;;) {
    // The deadline counts from the last frame sent, so steady audio holds keep-alives back and
    // silence brings one every 5 s.
    auto recv = outbound.recv_until(*clock, last_sent + kKeepaliveAfter);
    runtime::Received<StreamOutbound> got = co_await std::move(recv);
    if (got.status == runtime::RecvStatus::ended) {
      // Results are held in names: g++ 12 destroys an awaited temporary
      // that owns memory twice.
      auto end = writer.send_text(std::string());
      auto ended = co_await std::move(end);
      if (!ended) co_return;
      auto close = writer.close();
      auto closed = co_await std::move(close);
      (void)closed;
      co_return;
    }
    // The timeout is tested first because a timed-out receive has no item to look into.
    auto send = got.status == runtime::RecvStatus::timed_out ? writer.send_text(R"({"type":"keepalive"})")
                : got.item->finalize                         ? writer.send_text(R"({"type":"finalize"})")
                                                             : writer.send_binary(std::move(got.item->audio));
    auto sent = co_await std::move(send);
    if (!sent) co_return;
    last_sent = clock->now();
  }
}

// Answers the oldest request of this connection with the text gathered up
// to a "<fin>" marker; a cancelled utterance's text, or one that no request
// waits for, is dropped.
void answer_finalize(SonioxStreamShared& shared, std::uint64_t generation, std::string text) {
  std::optional<StreamCommand> command;
  {
    std::lock_guard lock(shared.mu);
    // A session can still be reading after its record was dropped by a timed-out finish. Without
    // this test its late marker would take a request that belongs to the newer connection.
    if (!shared.connection || shared.connection->generation != generation) return;
    if (shared.connection->commands.empty()) return;
    command = std::move(shared.connection->commands.front());
    shared.connection->commands.pop_front();
  }
  // The reply is sent after the lock is released. For a Discard the text simply goes away here.
  if (auto* reply = std::get_if<runtime::OneshotSender<std::string>>(&*command)) reply->send(std::move(text));
}

// `text_received` refers to a local of the task, which stays valid because the task awaits this
// session to its end.
Async<SessionOutcome> soniox_stream_session(WsConnection conn, runtime::Receiver<StreamOutbound> outbound,
                                            SharedRef shared, std::uint64_t generation, bool& text_received,
                                            Clock* clock) {
  auto* io = co_await speech::current_io();
  // The writer is never cancelled in the middle of a send: it ends by
  // itself once this connection's record is dropped (its channel then
  // ends), after a failed send, or after the close handshake.
  runtime::spawn(*io, session_writer(conn.writer, std::move(outbound), clock),
                 runtime::SpawnOptions{runtime::current_language_override()})
      .detach();
  SessionOutcome out;
  std::string buffer;
  for (;;) {
    auto op = conn.reader.next();
    auto read = co_await std::move(op);
    // A failed read and an ended connection leave the loop alike, with no error code, so the task
    // sees a close without a message.
    if (!read || read->status != WsReader::Read::Status::message) break;
    const WsMessage& m = read->message;
    if (m.kind == WsMessage::Kind::close) break;
    if (m.kind != WsMessage::Kind::text) continue;
    // Set for any text frame, even an unreadable one or an error: it only records that Soniox
    // answered at all, which spares the task its key check.
    text_received = true;
    auto parsed = json::parse(m.data);
    // Unreadable text becomes an empty object, so the lookups below find nothing and the session
    // goes on.
    const json::Value v = parsed && parsed->is_object() ? std::move(parsed).value() : json::Value::object();
    if (auto code = v.find("error_code");
        code != v.end() && (code->is_number_unsigned() || (code->is_number_integer() && code->get<std::int64_t>() >= 0))) {
      // The frame is parsed a second time only to get a readable error for the log; the decision
      // to stop or reconnect rests on the code alone.
      SonioxMessage msg = soniox_message_parse(m.data);
      if (msg.error) log_line(log::Level::warn, fmt::format("Soniox în flux: {}", msg.error->text()));
      out.error_code = std::uint16_t(std::min<std::uint64_t>(code->get<std::uint64_t>(), 65535));
      break;
    }
    if (auto tokens = v.find("tokens"); tokens != v.end() && tokens->is_array()) {
      for (const json::Value& t : *tokens) {
        if (!t.is_object()) continue;
        auto fin = t.find("is_final");
        auto tx = t.find("text");
        // Only final tokens are gathered. A non-final one can arrive again as final, and its words
        // would then appear twice.
        if (fin == t.end() || !fin->is_boolean() || !fin->get<bool>() || tx == t.end() || !tx->is_string()) continue;
        const std::string& s = tx->get_ref<const std::string&>();
        if (s == "<end>") continue;
        if (s == "<fin>") {
          // The buffer is emptied whether or not a request takes the text. Final tokens "Bu",
          // "nă", "<fin>" answer with "Bună", and the next utterance starts from nothing.
          answer_finalize(*shared, generation, std::exchange(buffer, std::string()));
          continue;
        }
        buffer += s;
      }
    }
    // Checked after the tokens, so a marker in the closing frame still answers its request.
    if (auto f = v.find("finished"); f != v.end() && f->is_boolean() && f->get<bool>()) break;
  }
  // The session is over: its requests are abandoned, later pushes miss it,
  // and its writer sees the end of its channel.
  std::optional<SonioxConnection> dropped;  // released outside the lock
  {
    std::lock_guard lock(shared->mu);
    // The record may already be gone, or replaced, after a timed-out finish or the stream's
    // destruction; only this session's own is removed.
    if (shared->connection && shared->connection->generation == generation) {
      dropped = std::move(shared->connection);
      shared->connection.reset();
    }
  }
  co_return out;
}

// --- the task ----------------------------------------------------------------

struct Attempt {
  // Set only on success; otherwise `error` tells why, and `permanent` tells the task not to try
  // again.
  std::optional<WsConnection> conn;
  AppError error;
  bool permanent = false;
};

// The address and the key are checked before any connection is opened. Both failures are
// permanent, because each retry would use the same endpoint.
Async<Attempt> connect_once(const ProviderEndpoint& ep) {
  const std::string url = soniox_ws_url(ep.base);
  if (auto problem = speech::ws_address_problem(url)) {
    co_return Attempt{std::nullopt,
                      app_error_with_message(codes::internal, i18n::tr(texts::kSonioxInvalidAddress, *problem)), true};
  }
  auto auth = soniox_auth_header(ep.key);
  if (!auth) co_return Attempt{std::nullopt, std::move(auth).error(), true};
  auto options = speech::provider_ws_options(ep.http, url, {std::move(auth).value()}, kConnectLimit);
  if (!options) co_return Attempt{std::nullopt, std::move(options).error(), false};
  auto connect = ws_connect(url, std::move(options).value());
  WsConnectResult opened = co_await std::move(connect);
  if (opened) co_return Attempt{std::move(opened.value()), AppError{}, false};
  const WsConnectError& e = opened.error();
  if (e.kind == WsConnectError::Kind::timeout) {
    co_return Attempt{std::nullopt, app_error_with_message(codes::timeout, i18n::tr(texts::kSonioxConnectTimeout)),
                      false};
  }
  // Only refusals from 400 to 403 are permanent: 401 stops the stream, while 429 or 503 is tried
  // again after the backoff.
  const bool permanent = e.kind == WsConnectError::Kind::refused && e.status >= 400 && e.status <= 403;
  co_return Attempt{std::nullopt, soniox_connect_error(e), permanent};
}

// Repeats one cycle: connect, publish the connection, send the opening frames, run the session,
// then decide whether to stop or reconnect. Endpoint and start message are its own copies, since
// the detached task can outlive the caller, and the same start message opens each connection.
Async<void> soniox_stream_task(ProviderEndpoint ep, std::string start, std::uint32_t stream_rate, SharedRef shared) {
  Clock* clock = &ep.http.clock();
  runtime::Duration backoff = kBackoffStart;
  for (;;) {
    {
      std::lock_guard lock(shared->mu);
      // `closed` is seen only at such checks, so a task asleep in its backoff ends up to 8 s after
      // the stream is destroyed.
      if (shared->closed) co_return;
    }
    auto connect = connect_once(ep);
    Attempt attempt = co_await std::move(connect);
    if (!attempt.conn) {
      if (attempt.permanent) {
        {
          // Stopped before the line is written: whoever reads the line finds the stream stopped.
          std::lock_guard lock(shared->mu);
          shared->stop_reason = attempt.error.message;
        }
        log_line(log::Level::warn,
                 fmt::format("Soniox în flux: {}; replicile trec pe calea pe replică", attempt.error.text()));
        co_return;
      }
      log_line(log::Level::warn, fmt::format("Soniox în flux: conectarea a eșuat ({}); reîncerc în {} ms",
                                             attempt.error.text(),
                                             std::chrono::duration_cast<std::chrono::milliseconds>(backoff).count()));
      auto wait = runtime::sleep_for(*clock, backoff);
      co_await std::move(wait);
      // Doubled after the wait, so the first retry comes after 250 ms and the second after 500 ms.
      backoff = std::min(backoff * 2, kBackoffMax);
      continue;
    }
    WsConnection conn = std::move(*attempt.conn);
    // Each connection gets its own channel, so audio queued for an old one can't reach the next.
    auto [tx, rx] = runtime::unbounded_channel<StreamOutbound>();
    std::uint64_t generation = 0;
    {
      // Declared before the lock guard and therefore destroyed after it, since locals go in
      // reverse order. The other `dropped` locals that precede a guard in the same scope rely on
      // this too.
      std::optional<SonioxConnection> previous;  // released outside the lock
      std::lock_guard lock(shared->mu);
      // Checked under the same lock that publishes the connection; otherwise a stream destroyed
      // during the connect would leave behind a connection that nobody drops.
      if (shared->closed) co_return;
      generation = ++shared->generation_counter;
      previous = std::move(shared->connection);
      // Published before the start message is sent, so audio pushed from now on is queued. It
      // can't overtake the opening frames, because the writer that empties the channel starts only
      // inside the session.
      shared->connection = SonioxConnection{{}, std::move(tx), generation};
    }
    const runtime::TimePoint connected_at = clock->now();
    bool text_received = false;
    SessionOutcome outcome;
    auto send_start = conn.writer.send_text(start);
    auto start_sent = co_await std::move(send_start);
    bool started = start_sent.ok();
    if (started) {
      // Opens with 100 ms of silence: at 16000 Hz this is 3200 bytes, or 1600 samples of two
      // bytes, and at 8000 Hz 1600 bytes. Clearing the lowest bit keeps the byte count even, so
      // later samples stay aligned.
      auto silence = conn.writer.send_binary(std::string(std::size_t(stream_rate / 5) & ~std::size_t(1), '\0'));
      auto silence_sent = co_await std::move(silence);
      started = silence_sent.ok();
    }
    if (started) {
      auto session = soniox_stream_session(std::move(conn), std::move(rx), shared, generation, text_received, clock);
      outcome = co_await std::move(session);
    } else {
      // With no session to take them over, the socket and the receiver are let go now instead of
      // being held through the key check and the backoff.
      conn = WsConnection{};
      rx = runtime::Receiver<StreamOutbound>();
    }

    bool probe = false;
    {
      std::lock_guard lock(shared->mu);
      // A close without a single text frame says nothing about its cause, so the key is tested
      // with a plain request. That request runs without the lock.
      probe = !outcome.error_code && !text_received && !shared->closed;
    }
    std::optional<AppError> key_error;
    if (probe) {
      auto test = soniox_list_models(ep);
      auto answer = co_await std::move(test);
      // Only these two errors count against the key. Another failure of the test request, such as
      // a timeout, leads to an ordinary reconnect.
      if (!answer && (answer.error().is(codes::unauthorized) || answer.error().is(codes::no_credit))) {
        key_error = std::move(answer).error();
      }
    }
    {
      std::optional<SonioxConnection> dropped;  // released outside the lock
      std::lock_guard lock(shared->mu);
      // A session that ran has already removed its record; this removes it when the opening frames
      // failed.
      if (shared->connection && shared->connection->generation == generation) {
        dropped = std::move(shared->connection);
        shared->connection.reset();
      }
      if (shared->closed) co_return;
      // Same range as for a refused connect: after code 403 the stream stops for good, after 503
      // it reconnects.
      if (outcome.error_code && *outcome.error_code >= 400 && *outcome.error_code <= 403) {
        shared->stop_reason = i18n::tr(texts::kSonioxErrorCode, *outcome.error_code);
        log_line(log::Level::warn, fmt::format("Soniox în flux: oprit după eroarea {}; replicile trec pe calea pe replică",
                                               *outcome.error_code));
        co_return;
      }
      if (key_error) {
        shared->stop_reason = key_error->message;
        log_line(log::Level::warn,
                 fmt::format("Soniox în flux: conexiunea s-a închis fără mesaj, iar API-ul respinge cheia ({}); "
                             "replicile trec pe calea pe replică",
                             key_error->text()));
        co_return;
      }
    }
    log_line(log::Level::info,
             fmt::format("Soniox în flux: conexiunea s-a închis ({}), o redeschid",
                         outcome.error_code ? fmt::format("eroare {}", *outcome.error_code) : std::string("fără eroare")));
    // Opening a connection is not enough to reset the backoff. With 1 s reached, a connection that
    // lasted 3 s is followed by a wait of 1 s and then 2 s; one that lasted 11 s is followed by
    // 250 ms.
    if (clock->now() - connected_at > kLongLived) backoff = kBackoffStart;
    auto wait = runtime::sleep_for(*clock, backoff);
    co_await std::move(wait);
    backoff = std::min(backoff * 2, kBackoffMax);
  }
}

// --- the stream object ---------------------------------------------------------

class SonioxLiveStream final : public SttLiveStream {
 public:
  SonioxLiveStream(SharedRef shared, std::uint32_t input_rate, std::uint32_t stream_rate, Clock* clock)
      : shared_(std::move(shared)), input_rate_(input_rate), stream_rate_(stream_rate), clock_(clock) {}

  // Setting `closed` and taking the connection under one lock leaves the task no moment to publish
  // another. Finishes still waiting on this connection end with the "dropped before any text"
  // error.
  ~SonioxLiveStream() override {
    std::optional<SonioxConnection> dropped;  // released outside the lock
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    dropped = std::move(shared_->connection);
    shared_->connection.reset();
  }

  void push_audio(std::span<const std::int16_t> samples) override {
    // An empty push must not begin an utterance, or a finish after it would wait for text without
    // any audio.
    if (samples.empty()) return;
    SonioxStreamShared& sh = *shared_;
    std::lock_guard lock(sh.mu);
    if (sh.utterance_state == UtteranceState::idle) {
      // The first push ties the utterance to the connection of that moment. Starting without one
      // marks it interrupted at once, even if a connection opens a little later.
      sh.utterance_generation = sh.connection ? sh.connection->generation : 0;
      sh.utterance_samples = 0;
      sh.utterance_state = sh.connection ? UtteranceState::streaming : UtteranceState::interrupted;
    }
    sh.utterance_samples += samples.size();
    // After a reconnect in mid-utterance the generations differ, say 3 against 4, and the new
    // connection lacks the earlier audio. The rest is then not sent, and the finish reports an
    // error.
    if (sh.connection && sh.utterance_state == UtteranceState::streaming &&
        sh.utterance_generation == sh.connection->generation) {
      // The unbounded channel never waits: sending under the lock keeps
      // every finalize behind the audio pushed before it.
      std::string bytes = input_rate_ == stream_rate_
                              ? engine::audio::pcm16_to_le_bytes(samples)
                              : engine::audio::pcm16_to_le_bytes(
                                    engine::audio::resample_pcm16(samples, input_rate_, stream_rate_));
      if (!sh.connection->outbound.try_send(StreamOutbound{false, std::move(bytes)})) {
        sh.utterance_state = UtteranceState::interrupted;
      }
    } else {
      sh.utterance_state = UtteranceState::interrupted;
    }
  }

  // Not a coroutine itself: the finalize request is queued during the call, and only the wait for
  // the text is left to the returned Async. Audio pushed after the call therefore belongs to the
  // next utterance, even if the result is awaited later.
  Async<Result<Transcript>> finish_utterance() override {
    FinishWait w;
    w.shared = shared_;
    w.rate = input_rate_;
    w.clock = clock_;
    {
      SonioxStreamShared& sh = *shared_;
      std::lock_guard lock(sh.mu);
      const std::optional<std::string> stop = sh.stop_reason;
      // Back to idle whatever the outcome, so an error here doesn't carry over into the next
      // utterance.
      const UtteranceState state = std::exchange(sh.utterance_state, UtteranceState::idle);
      w.samples = sh.utterance_samples;
      w.generation = sh.utterance_generation;
      if (state == UtteranceState::idle) {
        w.error = app_error_with_message(codes::provider, i18n::tr(texts::kSonioxNoTurn));
      } else if (!sh.connection || state == UtteranceState::interrupted ||
                 sh.connection->generation != sh.utterance_generation) {
        // The stored stop reason is preferred, as it tells the caller that later utterances will
        // fail too.
        w.error = app_error_with_message(codes::network, stop ? i18n::tr(texts::kSonioxStopped, *stop)
                                                              : i18n::tr(texts::kSonioxNotWholeTurn));
      } else {
        auto [reply, receiver] = runtime::oneshot<std::string>();
        // Queued before the finalize frame and under the same lock, so the marker can't arrive
        // before its request is in line.
        sh.connection->commands.push_back(std::move(reply));
        if (sh.connection->outbound.try_send(StreamOutbound{true, {}})) {
          w.reply = std::move(receiver);
        } else {
          w.error = app_error_with_message(codes::network, i18n::tr(texts::kSonioxStreamClosed));
        }
      }
    }
    return soniox_finish_wait(std::move(w));
  }

  void cancel_utterance() override {
    SonioxStreamShared& sh = *shared_;
    std::lock_guard lock(sh.mu);
    const UtteranceState state = std::exchange(sh.utterance_state, UtteranceState::idle);
    if (state == UtteranceState::streaming && sh.connection && sh.connection->generation == sh.utterance_generation) {
      // The audio already sent will still produce text. Asking for a finalize with a Discard entry
      // flushes that text up to its own marker, so it doesn't end up at the start of the next
      // utterance.
      sh.connection->commands.push_back(Discard{});
      (void)sh.connection->outbound.try_send(StreamOutbound{true, {}});
    }
  }

 private:
  SharedRef shared_;
  std::uint32_t input_rate_;
  std::uint32_t stream_rate_;
  Clock* clock_;
};

}  // namespace

std::shared_ptr<SttLiveStream> soniox_open_stream(const ProviderEndpoint& endpoint, boost::asio::io_context& io,
                                                  const TranscribeOptions& options, std::uint32_t input_rate) {
  // Only two rates go out: 8000 stays as it is, and any other input, such as 24000 or 48000, is
  // resampled to 16000. The start message must name this rate, not the input's.
  const std::uint32_t stream_rate = input_rate == 8000 ? 8000 : 16000;
  auto shared = std::make_shared<SonioxStreamShared>();
  std::string start = json::dump(soniox_stream_config(options, stream_rate));
  // The task takes a copy of the shared reference and the stream object gets the other. The
  // caller's language goes along because the task builds translated stop reasons itself.
  runtime::spawn(io, soniox_stream_task(endpoint, std::move(start), stream_rate, shared),
                 runtime::SpawnOptions{runtime::current_language_override()})
      .detach();
  return std::make_shared<SonioxLiveStream>(std::move(shared), input_rate, stream_rate, &endpoint.http.clock());
}

std::shared_ptr<SttLiveStream> SonioxClient::open_stream(const TranscribeOptions& options,
                                                         std::uint32_t sample_rate) const {
  // Without an io_context there is nowhere to run the task, so the caller gets a null pointer and
  // must check for it.
  if (!io_) {
    log::write(log::Level::error, kSonioxLogModule,
               "Soniox în flux: fluxul nu poate porni fără contextul de rețea; replicile trec pe calea pe replică");
    return nullptr;
  }
  return soniox_open_stream(ep_, *io_, options, sample_rate);
}

}  // namespace corvane
