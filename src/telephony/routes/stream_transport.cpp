/*
 * Turns a call's outgoing audio and control messages into Twilio media stream JSON, queues them
 * for the socket, and winds the call up when the session ends. Audio goes from 16 kHz to 8 kHz, is
 * encoded as mu-law, cut into chunks and followed by a mark. The ending can wait a limited time
 * for the end signal, then closes the stream and may complete the call over REST. It runs as a
 * separate coroutine that shares the signal, the stop flag and the queue with the transport.
 */
#include "telephony/routes/stream_transport.hpp"

#include <boost/asio/this_coro.hpp>

#include "audio/convert.hpp"
#include "json/escape.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "runtime/runtime.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/routes/transfer.hpp"
#include "util/base64.hpp"

namespace corvane::telephony {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "telephony/routes";

}  // namespace

std::string twilio_stream_media_text(std::string_view stream_sid, std::string_view payload_b64) {
  std::string out;
  out.reserve(payload_b64.size() + stream_sid.size() + 64);
  out += R"({"event":"media","media":{"payload":)";
  json::append_quoted(out, payload_b64);
  out += R"(},"streamSid":)";
  json::append_quoted(out, stream_sid);
  out += '}';
  return out;
}

std::string twilio_stream_mark_text(std::string_view stream_sid, std::string_view name) {
  std::string out = R"({"event":"mark","mark":{"name":)";
  json::append_quoted(out, name);
  out += R"(},"streamSid":)";
  json::append_quoted(out, stream_sid);
  out += '}';
  return out;
}

std::string twilio_stream_clear_text(std::string_view stream_sid) {
  std::string out = R"({"event":"clear","streamSid":)";
  json::append_quoted(out, stream_sid);
  out += '}';
  return out;
}

// ---- end signal ----

void StreamEndSignal::signal() {
  // The flag is set before the wake-up, so a waiter that registers too late to be notified still
  // finds it set.
  done_.store(true, std::memory_order_release);
  notify_.notify_all();
}

asio::awaitable<bool> StreamEndSignal::wait_for(runtime::Clock& clock, runtime::Duration limit) {
  // The channel turns the callback into something that can be awaited with a time limit; one slot
  // is enough because only the first wake-up counts.
  auto [tx, rx] = runtime::bounded_channel<bool>(1);
  // Registered before the flag is read: a signal in between still wakes us.
  const std::uint64_t id = notify_.on_notify([tx = std::move(tx)]() mutable { tx.try_send(true); });
  if (signalled()) {
    notify_.remove(id);
    co_return true;
  }
  auto wait = rx.recv_for(clock, limit);
  auto got = co_await std::move(wait);
  notify_.remove(id);
  // The flag is read once more so that a signal landing just as the limit runs out still counts.
  co_return got.has_item() || signalled();
}

// ---- transport ----

TwilioStreamTransport::TwilioStreamTransport(std::string stream_sid, std::string call_sid, StreamOutSender out,
                                             CarrierAccess access, std::shared_ptr<StreamEndSignal> end_signal,
                                             std::shared_ptr<std::atomic<bool>> stopped)
    : stream_sid_(std::move(stream_sid)),
      call_sid_(std::move(call_sid)),
      out_(std::move(out)),
      access_(std::move(access)),
      end_signal_(std::move(end_signal)),
      stopped_(std::move(stopped)),
      resampler_(engine::audio::resampler_new(16000, 8000)) {}

// The result of try_send isn't looked at: a message the queue won't take is dropped and the caller
// isn't told.
void TwilioStreamTransport::queue_text(std::string text) { out_.try_send(StreamOut{StreamOut::Kind::text, std::move(text)}); }

void TwilioStreamTransport::send_audio(std::span<const std::int16_t> samples) {
  // Held to the end of the batch, for it covers the resampler, the reused encoded_ buffer and the
  // queueing: a clear() from another thread lands before or after the batch, not between its
  // chunks.
  std::lock_guard lock(resampler_mu_);
  const std::vector<std::int16_t> narrow = engine::audio::resampler_process(resampler_, samples);
  // When the resampler gives nothing out, no mark is sent either and the counter stays where it
  // was.
  if (narrow.empty()) return;
  encoded_.resize(narrow.size());
  for (std::size_t i = 0; i < narrow.size(); ++i) encoded_[i] = static_cast<char>(engine::audio::mulaw_encode(narrow[i]));
  std::string payload;
  for (std::size_t at = 0; at < encoded_.size(); at += kStreamChunkBytes) {
    // Mu-law takes one byte a sample, so the chunk size is also a count of 8 kHz samples. The last
    // chunk is whatever remains, without padding.
    const std::size_t n = std::min(kStreamChunkBytes, encoded_.size() - at);
    payload.clear();
    util::base64_encode_append(payload, std::string_view(encoded_).substr(at, n));
    queue_text(twilio_stream_media_text(stream_sid_, payload));
  }
  // Under the lock, so that marks leave in counter order.
  const std::uint64_t n = marks_.fetch_add(1, std::memory_order_acq_rel) + 1;
  // fetch_add returns the value before the addition, so a counter at 0 names this batch "a1" and
  // the next "a2"; the mark follows the whole batch, not each chunk.
  queue_text(twilio_stream_mark_text(stream_sid_, "a" + std::to_string(n)));
}

void TwilioStreamTransport::clear() {
  std::lock_guard lock(resampler_mu_);
  queue_text(twilio_stream_clear_text(stream_sid_));
  // The history of the interrupted audio must not bleed into the next reply.
  resampler_ = engine::audio::resampler_new(16000, 8000);
}

void TwilioStreamTransport::mark(std::string_view label) { twilio_stream_send_mark(*this, label); }

void twilio_stream_send_mark(TwilioStreamTransport& transport, std::string_view name) {
  transport.queue_text(twilio_stream_mark_text(transport.stream_sid(), name));
}

void TwilioStreamTransport::end(CallStatus status, std::string_view) {
  // A transferred call must not be completed over REST, which would end the call just handed on,
  // and one the carrier has stopped has nothing left to play. For both, the ending only closes the
  // socket.
  const bool wait = status != CallStatus::transferred && !stopped_->load(std::memory_order_acquire);
  if (wait) queue_text(twilio_stream_mark_text(stream_sid_, "end"));
  if (!access_.rt) {
    // No runtime to run the ending on: close the socket now.
    out_.try_send(StreamOut{StreamOut::Kind::close, {}});
    return;
  }
  // The REST account is read only when the call is to be completed.
  CarrierAccess access = wait ? access_ : CarrierAccess{};
  // Put back because the blank access has no runtime; its missing db is what makes
  // twilio_stream_end return after the close.
  access.rt = access_.rt;
  auto task = twilio_stream_end(call_sid_, std::move(access), out_, end_signal_, stopped_, wait);
  // Detached, so end() returns without waiting. The coroutine takes its strings, sender and shared
  // pointers by value and doesn't touch the transport, which may be gone before it finishes.
  access_.rt->spawn(std::move(task)).detach();
}

asio::awaitable<Status> TwilioStreamTransport::transfer(std::string target) {
  return twilio_call_dial(access_, call_sid_, std::move(target));
}

asio::awaitable<void> twilio_stream_end(std::string call_sid, CarrierAccess access, StreamOutSender out,
                                        std::shared_ptr<StreamEndSignal> end_signal,
                                        std::shared_ptr<std::atomic<bool>> stopped, bool wait) {
  runtime::Runtime* rt = access.rt;
  if (wait && rt) {
    // The result is ignored: whether the signal came or the limit ran out, the close goes out
    // next.
    auto waited = end_signal->wait_for(rt->clock(), kStreamEndWait);
    co_await std::move(waited);
  }
  // Read before the close goes out: the stream that this close ends sets
  // `stopped` too, at once on a quick peer, and that is no stop of the
  // carrier's.
  const bool carrier_stopped = stopped->load(std::memory_order_acquire);
  out.try_send(StreamOut{StreamOut::Kind::close, {}});
  if (!rt || !access.db || call_sid.empty() || carrier_stopped) co_return;
  // Only a call's SID may enter a REST path.
  if (!twilio::twilio_call_sid_check(call_sid)) co_return;
  // Loading the client reads the store, so it runs off the coroutine's own thread. The lambda
  // borrows access from this coroutine's frame, which is why the load has to be awaited before
  // returning.
  auto load = rt->spawn_blocking([&access] { return twilio::twilio_client_from_store(*access.db, access.vault, access.http); });
  auto client = co_await std::move(load);
  // The outer test is a load that failed, the inner one a load that gave no client; either way
  // nothing more is done after the close.
  if (!client || !*client) co_return;
  auto complete = twilio::twilio_call_complete(std::move(**client), call_sid);
  Status done = co_await std::move(complete);
  // The stream is already closed by now, so a failed completion changes nothing here and only
  // leaves a debug line.
  if (!done) log::debug(kLog, "twilio: închiderea apelului {} prin REST: {}", log::outside_text(call_sid),
                        log::outside_text(done.error().text()));
}

}  // namespace corvane::telephony
