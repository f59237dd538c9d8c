#include "telephony/routes/media_stream.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "audio/convert.hpp"
#include "engine/live_calls.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "runtime/runtime.hpp"
#include "telephony/routes/call_ids.hpp"
#include "telephony/routes/refusal_log.hpp"
#include "util/base64.hpp"

namespace corvane::telephony {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// How long the wind-down waits for the writer to send what is queued.
constexpr auto kWriterWait = std::chrono::seconds(3);

using json::member;
using json::string_member;

std::optional<json::Value> parse_object(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value.value().is_object()) return std::nullopt;
  return std::move(value).value();
}

// "a" and an unsigned decimal (a leading "+" allowed).
std::optional<std::uint64_t> audio_mark_number(std::string_view name) {
  if (!name.starts_with('a')) return std::nullopt;
  name.remove_prefix(1);
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return n;
}

// `media.timestamp`: decimal milliseconds, as text (Twilio's form) or a number.
std::optional<std::uint64_t> media_timestamp(const json::Value& media) {
  const json::Value* ts = member(media, "timestamp");
  if (!ts) return std::nullopt;
  if (ts->is_number_unsigned()) return ts->get<std::uint64_t>();
  if (!ts->is_string()) return std::nullopt;
  const std::string& text = ts->get_ref<const std::string&>();
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return ms;
}

// A leap of the timestamps past this is a new timeline, not lost audio.
constexpr std::uint64_t kTimelineLeapMs = 60000;
// Timestamps are whole milliseconds on a 20 ms beat: less than half a
// frame off is the same place.
constexpr std::uint64_t kTimestampSlackMs = 10;

// Places one media message of `bytes` mu-law bytes on the caller's
// timeline. Returns how long after the frame before it was sent, by the
// stream's clock; none for the first frame and a new timeline.
std::optional<runtime::Duration> timeline_place(StreamTimeline& tl, const json::Value& media, std::size_t bytes,
                                                engine::transport::Audio& audio) {
  const std::uint64_t frame_ms = bytes / 8;
  const std::optional<std::uint64_t> ts = media_timestamp(media);
  // Without its clock a frame follows the one before.
  std::optional<runtime::Duration> sent_after;
  if (tl.frames > 0) sent_after = std::chrono::milliseconds(tl.last_frame_ms);
  ++tl.frames;
  if (ts) {
    if (tl.next_ms) {
      const std::uint64_t next = *tl.next_ms;
      if (*ts + kTimestampSlackMs < next || *ts > next + kTimelineLeapMs) {
        audio.stream_start = true;
        sent_after.reset();
      } else {
        if (*ts >= next + kTimestampSlackMs) {
          audio.missing_ms = std::uint32_t(*ts - next);
          tl.lost_ms += *ts - next;
        }
        sent_after = std::chrono::milliseconds(*ts - (next - tl.last_frame_ms));
      }
    }
    tl.next_ms = *ts + frame_ms;
  } else if (tl.next_ms) {
    *tl.next_ms += frame_ms;
  }
  tl.last_frame_ms = frame_ms;
  return sent_after;
}

asio::awaitable<void> stream_writer(std::shared_ptr<StreamSocket> ws, runtime::Receiver<StreamOut> rx,
                                    runtime::Sender<bool> done) {
  for (;;) {
    std::optional<StreamOut> m;
    try {
      m = co_await rx.recv();
    } catch (const boost::system::system_error&) {
      break;
    }
    if (!m || m->kind == StreamOut::Kind::close) break;
    auto op = ws->async_write(asio::buffer(m->text), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(op);
    if (ec) break;
  }
  if (ws->is_open()) {
    auto op = ws->async_close(websocket::close_reason(), asio::as_tuple(asio::use_awaitable));
    co_await std::move(op);
  }
  done.close();
}

// A socket's state until its start has been read.
struct StartWatch {
  std::atomic<bool> started{false};  // the start (or the end of the socket) was read
  std::atomic<bool> cut{false};      // the wait was ended from outside
  std::atomic<bool> evicted{false};  // ... to make room for a newer socket
};

// No idle limit (the carrier may be silent); the close handshake bounded
// by `close_limit`, else by the library's suggestion.
websocket::stream_base::timeout stream_timeouts(std::optional<std::chrono::milliseconds> close_limit) {
  auto limits = websocket::stream_base::timeout::suggested(beast::role_type::server);
  limits.idle_timeout = websocket::stream_base::none();
  if (close_limit) limits.handshake_timeout = *close_limit;
  return limits;
}

// Closes a stream that never streamed: the close frame, then the peer's
// answer waited for at most kStreamRefusedCloseWait (the limit set while a
// socket waits for its start), so that a peer that never answers holds no
// server connection for long. May run beside the pending read of the
// start, which then ends with the close.
asio::awaitable<void> close_refused(std::shared_ptr<StreamSocket> ws) {
  if (!ws->is_open()) co_return;
  auto op = ws->async_close(websocket::close_reason(), asio::as_tuple(asio::use_awaitable));
  co_await std::move(op);
}

// On the socket's executor: closes a socket still waiting for its start;
// its place at the listener is given up first.
asio::awaitable<void> close_waiting(std::weak_ptr<StreamSocket> weak, std::shared_ptr<StartWatch> watch,
                                    bool for_room, server::UpgradeSeat seat) {
  auto ws = weak.lock();
  if (!ws || watch->started.load() || watch->cut.exchange(true)) co_return;
  watch->evicted.store(for_room);
  seat.end();
  auto close = close_refused(std::move(ws));
  co_await std::move(close);
}

// Reads frames until the start, or nothing (see twilio_stream_start_frame).
asio::awaitable<std::optional<TwilioStreamStart>> read_start(StreamSocket& ws, beast::flat_buffer& buffer) {
  for (;;) {
    auto op = ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return std::nullopt;
    const auto data = buffer.data();
    const std::string text(static_cast<const char*>(data.data()), data.size());
    const bool binary = ws.got_binary();
    buffer.consume(buffer.size());
    if (binary) continue;
    StartFrame frame = twilio_stream_start_frame(text);
    if (frame.kind == StartFrame::Kind::skip) continue;
    if (frame.kind == StartFrame::Kind::refuse) co_return std::nullopt;
    co_return std::move(frame.start);
  }
}

}  // namespace

StartFrame twilio_stream_start_frame(std::string_view text) {
  auto value = parse_object(text);
  if (!value) return {};
  const std::string* event = string_member(*value, "event");
  if (!event) return {};
  if (*event == "connected") return {StartFrame::Kind::skip, {}};
  if (*event != "start") return {};
  const json::Value* start = member(*value, "start");
  const std::string* stream_sid = string_member(*value, "streamSid");
  if (!stream_sid && start) stream_sid = string_member(*start, "streamSid");
  const json::Value* params = start ? member(*start, "customParameters") : nullptr;
  const std::string* token = params ? string_member(*params, "token") : nullptr;
  if (!stream_sid || !token) return {};
  const std::string* call_sid = start ? string_member(*start, "callSid") : nullptr;
  return {StartFrame::Kind::start, TwilioStreamStart{*stream_sid, call_sid ? *call_sid : std::string(), *token}};
}

std::string twilio_stream_network_text(const StreamContext& ctx) {
  return fmt::format("flux audio de la apelant: {} cadre primite, {} pierdute, {}", ctx.timeline.frames,
                     (ctx.timeline.lost_ms + 10) / 20, arrival_gaps_text(ctx.gaps));
}

bool twilio_stream_message(StreamContext& ctx, std::string_view text) {
  auto value = parse_object(text);
  if (!value) return true;
  const std::string* event = string_member(*value, "event");
  if (!event) return true;
  if (*event == "media") {
    const json::Value* media = member(*value, "media");
    if (!media) return true;
    if (const json::Value* track = member(*media, "track"); track && track->is_string() &&
                                                              track->get_ref<const std::string&>() != "inbound") {
      return true;
    }
    const std::string* payload = string_member(*media, "payload");
    if (!payload) return true;
    auto bytes = util::base64_decode(*payload);
    if (!bytes) return true;
    auto samples = engine::audio::mulaw_decode_resample(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), ctx.incoming);
    engine::transport::Audio audio{std::move(samples)};
    audio.steady = true;
    const auto sent_after = timeline_place(ctx.timeline, *media, bytes->size(), audio);
    if (ctx.clock) {
      // A stop is the time beyond what the stream's clock says passed.
      if (sent_after) {
        ctx.gaps.arrived(ctx.clock->now(), *sent_after);
      } else {
        ctx.gaps.arrived(ctx.clock->now());
      }
    }
    if (!audio.samples.empty()) ctx.post(std::move(audio));
    return true;
  }
  if (*event == "mark") {
    const json::Value* mark = member(*value, "mark");
    const std::string* name = mark ? string_member(*mark, "name") : nullptr;
    const std::string_view n = name ? std::string_view(*name) : std::string_view{};
    if (n == "end") {
      ctx.end_signal.signal();
    } else if (auto number = audio_mark_number(n); number && *number == ctx.transport.mark_counter()) {
      ctx.post(engine::transport::Mark{});
    }
    return true;
  }
  if (*event == "dtmf") {
    const json::Value* dtmf = member(*value, "dtmf");
    const std::string* digit = dtmf ? string_member(*dtmf, "digit") : nullptr;
    if (digit && digit->size() == 1) ctx.post(engine::transport::Dtmf{*digit});
    return true;
  }
  return *event != "stop";
}

namespace {

// The waiting sockets by the order they opened in (their ids grow).
struct StreamWaits {
  struct Waiting {
    std::string source;
    runtime::TimePoint since;
    std::function<void()> close;
  };
  std::mutex mu;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Waiting> by_age;
  std::map<std::string, std::size_t, std::less<>> by_source;
  // The short places by age, each with its socket's close.
  std::map<std::uint64_t, std::function<void()>> short_places;

  // Lets the place go; its socket's close, when it had one.
  std::function<void()> drop(std::map<std::uint64_t, Waiting>::iterator it) {
    auto s = by_source.find(it->second.source);
    if (s != by_source.end() && --s->second == 0) by_source.erase(s);
    std::function<void()> close = std::move(it->second.close);
    by_age.erase(it);
    return close;
  }
};

StreamWaits& stream_waits() {
  static StreamWaits waits;
  return waits;
}

}  // namespace

StreamWaitSlot& StreamWaitSlot::operator=(StreamWaitSlot&& other) noexcept {
  if (this != &other) {
    release();
    source_ = std::move(other.source_);
    id_ = std::exchange(other.id_, 0);
    kind_ = std::exchange(other.kind_, Kind::none);
  }
  return *this;
}

void StreamWaitSlot::release() {
  const Kind kind = std::exchange(kind_, Kind::none);
  const std::uint64_t id = std::exchange(id_, 0);
  if (kind == Kind::none) return;
  auto& w = stream_waits();
  std::lock_guard lock(w.mu);
  if (kind == Kind::short_place) {
    w.short_places.erase(id);  // not found: given to a newer socket already
    return;
  }
  // Not found: the place was already given to a newer socket.
  if (auto it = w.by_age.find(id); it != w.by_age.end()) w.drop(it);
}

StreamWaitSlot StreamWaitSlot::take(std::string source, runtime::TimePoint now, std::function<void()> on_evict) {
  auto& w = stream_waits();
  std::vector<std::function<void()>> closes;
  StreamWaitSlot slot;
  {
    std::lock_guard lock(w.mu);
    // The oldest of a full cap goes once it has had its time.
    const auto may_go = [&](auto it) { return it != w.by_age.end() && now - it->second.since >= kStreamWaitGrace; };
    bool room = true;
    if (auto mine = w.by_source.find(source); mine != w.by_source.end() && mine->second >= kStreamWaitsPerSource) {
      auto oldest = std::find_if(w.by_age.begin(), w.by_age.end(), [&](const auto& kv) { return kv.second.source == source; });
      room = may_go(oldest);
      if (room) closes.push_back(w.drop(oldest));
    }
    if (room && w.by_age.size() >= kStreamWaitsMax) {
      room = may_go(w.by_age.begin());
      if (room) closes.push_back(w.drop(w.by_age.begin()));
    }
    if (room) {
      slot.id_ = w.next_id++;
      slot.kind_ = Kind::place;
      ++w.by_source[source];
      w.by_age.emplace(slot.id_, StreamWaits::Waiting{source, now, std::move(on_evict)});
    } else {
      // Each has only a moment: the oldest has had the most of it.
      if (w.short_places.size() >= kStreamShortWaitsMax) {
        closes.push_back(std::move(w.short_places.begin()->second));
        w.short_places.erase(w.short_places.begin());
      }
      slot.id_ = w.next_id++;
      slot.kind_ = Kind::short_place;
      w.short_places.emplace(slot.id_, std::move(on_evict));
    }
    slot.source_ = std::move(source);
  }
  for (auto& close : closes) {
    if (close) close();
  }
  return slot;
}

std::size_t StreamWaitSlot::waiting() {
  auto& w = stream_waits();
  std::lock_guard lock(w.mu);
  return w.by_age.size();
}

std::size_t StreamWaitSlot::waiting_short() {
  auto& w = stream_waits();
  std::lock_guard lock(w.mu);
  return w.short_places.size();
}

asio::awaitable<void> twilio_media_stream_run(std::shared_ptr<StreamSocket> ws, std::shared_ptr<AppState> state,
                                              runtime::Runtime* rt, std::string source, bool carrier_signed,
                                              server::UpgradeSeat seat) {
  runtime::Clock& clock = rt ? rt->clock() : runtime::system_clock();
  const std::shared_ptr<telephony::StreamRefusalLogs> refusals =
      state->telephony.stream_refusals.get_or_init([] { return std::make_shared<telephony::StreamRefusalLogs>(); });
  beast::flat_buffer buffer;
  // Taken by its listener for room: reset at once, the pending read ends.
  seat.on_room_close([weak = std::weak_ptr<StreamSocket>(ws)] {
    auto ws = weak.lock();
    if (!ws) return;
    auto& socket = beast::get_lowest_layer(*ws).socket();
    beast::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  });

  // The start must come within 10 s of the opening (a short place gives
  // less), and a socket still waiting may be let go for a newer one: either
  // way the close runs on the socket's executor and the pending read ends
  // with it.
  ws->set_option(stream_timeouts(kStreamRefusedCloseWait));
  auto watch = std::make_shared<StartWatch>();
  const std::weak_ptr<StreamSocket> weak = ws;
  const auto ex = ws->get_executor();
  const std::string from = source;
  // Shared with the watchdog, on the socket's executor as this task.
  auto start_wait = std::make_shared<StreamWaitSlot>();
  runtime::Duration start_time = kStreamStartWait;
  if (!carrier_signed) {
    *start_wait = StreamWaitSlot::take(std::move(source), clock.now(), [weak, watch, ex, seat] {
      asio::co_spawn(ex, close_waiting(weak, watch, true, seat), asio::detached);
    });
    if (start_wait->kind() == StreamWaitSlot::Kind::short_place) start_time = kStreamShortStartWait;
  }
  // Its stream has a place now: so does the socket, unless every place the
  // listener lets sockets keep is taken.
  if (!seat.keep(carrier_signed)) {
    start_wait->release();
    refusals->no_room.refused("twilio: serverul nu mai are loc pentru fluxuri audio; fluxul e refuzat", from);
    seat.end();
    auto close = close_refused(ws);
    co_await std::move(close);
    co_return;
  }
  {
    auto watchdog = [](std::weak_ptr<StreamSocket> weak, std::shared_ptr<StartWatch> watch, runtime::Clock& clock,
                       runtime::Duration wait, std::shared_ptr<StreamWaitSlot> slot,
                       server::UpgradeSeat seat) -> asio::awaitable<void> {
      auto sleep = runtime::sleep_for(clock, wait);
      co_await std::move(sleep);
      // Its place is free at once; the close takes what time it takes.
      if (!watch->started.load()) slot->release();
      auto close = close_waiting(std::move(weak), std::move(watch), false, std::move(seat));
      co_await std::move(close);
    };
    auto task = watchdog(weak, watch, clock, start_time, start_wait, seat);
    asio::co_spawn(ex, std::move(task), asio::detached);
  }
  auto read = read_start(*ws, buffer);
  std::optional<TwilioStreamStart> start = co_await std::move(read);
  watch->started.store(true);
  start_wait->release();

  if (!start) {
    if (watch->evicted.load()) {
      refusals->full.refused("twilio: prea multe fluxuri audio așteaptă mesajul `start`; cel mai vechi e închis", from);
    } else {
      refusals->no_start.refused("twilio: flux audio fără mesaj `start` valid", from);
    }
    // Closed already when the wait was cut.
    if (!watch->cut.load()) {
      seat.end();
      auto close = close_refused(ws);
      co_await std::move(close);
    }
    co_return;
  }
  std::optional<engine::LiveCallEntry> entry = state->engine.sessions->server_call_lookup(start->token);
  if (!entry || entry->source != CallSource::twilio) {
    refusals->bad_token.refused(
        fmt::format("twilio: token de flux invalid sau deja folosit (apel {})", log::outside_text(start->call_sid)),
        from);
    seat.end();
    auto close = close_refused(ws);
    co_await std::move(close);
    co_return;
  }

  // The carrier's stream: its close gets the usual time.
  ws->set_option(stream_timeouts(std::nullopt));
  auto [tx, rx] = runtime::unbounded_channel<StreamOut>();
  auto [done_tx, done_rx] = runtime::bounded_channel<bool>(1);
  {
    auto writer = stream_writer(ws, std::move(rx), std::move(done_tx));
    asio::co_spawn(ws->get_executor(), std::move(writer), asio::detached);
  }
  auto end_signal = std::make_shared<StreamEndSignal>();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  CarrierAccess access{state->db, state->vault, state->providers ? state->providers->http() : HttpClient{}, rt};
  auto transport = std::make_shared<TwilioStreamTransport>(start->stream_sid, start->call_sid, tx, std::move(access),
                                                           end_signal, stopped);

  const auto wait_writer = [&done_rx, &clock]() -> asio::awaitable<void> {
    try {
      auto wait = done_rx.recv_for(clock, kWriterWait);
      co_await std::move(wait);
    } catch (const boost::system::system_error&) {
    }
  };
  auto inbox = std::dynamic_pointer_cast<engine::SessionInbox>(entry->commands);
  if (!inbox || !inbox->post(engine::transport::MediaStarted{transport})) {
    tx.try_send(StreamOut{StreamOut::Kind::close, {}});
    tx = {};
    transport.reset();
    auto wait = wait_writer();
    co_await std::move(wait);
    co_return;
  }

  engine::audio::AudioResampler incoming = engine::audio::resampler_new(8000, 16000);
  StreamContext ctx{*transport, incoming, *end_signal,
                    [&inbox](engine::TransportMessage m) { inbox->post(std::move(m)); }, &clock};
  bool carrier_stopped = false;
  for (;;) {
    auto op = ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(op);
    if (ec) break;
    const auto data = buffer.data();
    const bool text = ws->got_text();
    const std::string_view frame(static_cast<const char*>(data.data()), data.size());
    const bool go_on = !text || twilio_stream_message(ctx, frame);
    buffer.consume(buffer.size());
    if (!go_on) {
      carrier_stopped = true;
      break;
    }
  }

  stopped->store(true);
  end_signal->signal();
  log::info("telephony/routes", "twilio[{}]: {}", log::outside_text(start->call_sid), twilio_stream_network_text(ctx));
  if (carrier_stopped) {
    inbox->post(engine::transport::CallerHangup{});
  } else {
    const bool answering = app_state_settings(*state).auto_answer;
    inbox->post(engine::transport::RemoteEnd{answering ? EndReasonKind::connection_lost : EndReasonKind::calls_off});
  }
  twilio_call_ids_take(start->call_sid);
  tx.try_send(StreamOut{StreamOut::Kind::close, {}});
  tx = {};
  auto wait = wait_writer();
  co_await std::move(wait);
}

}  // namespace corvane::telephony
