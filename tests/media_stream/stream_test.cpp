// The Twilio media stream: the transport's outgoing messages, the messages
// Twilio sends, and whole sockets through the real local server on the
// manual clock, with the fake Twilio API for the REST completion and the
// transfer.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>

#include <cmath>
#include <fstream>
#include <numbers>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "common/local_server_world.hpp"
#include "common/temp_dir.hpp"
#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "audio/convert.hpp"
#include "base/log.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/routes/call_ids.hpp"
#include "telephony/routes/media_stream.hpp"
#include "telephony/routes/stream_keys.hpp"
#include "telephony/signature.hpp"
#include "telephony/routes/transfer.hpp"
#include "util/base64.hpp"

namespace corvane::telephony {
namespace {

using njson = nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr const char* kAccount = "ACa1b2c3d4e5f60718293a4b5c6d7e8f90";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
const std::string kCallSid = "CA" + std::string(32, 'b');

std::vector<std::string> drain(runtime::Receiver<StreamOut>& rx) {
  std::vector<std::string> out;
  for (auto item = rx.try_recv(); item.has_item(); item = rx.try_recv()) {
    out.push_back(item.item->kind == StreamOut::Kind::close ? "<close>" : item.item->text);
  }
  return out;
}

struct Bench {
  Bench() {
    auto [t, r] = runtime::unbounded_channel<StreamOut>();
    tx = t;
    rx = std::move(r);
    transport = std::make_shared<TwilioStreamTransport>("MZ1", kCallSid, tx, CarrierAccess{}, end_signal, stopped);
  }
  StreamOutSender tx;
  runtime::Receiver<StreamOut> rx;
  std::shared_ptr<StreamEndSignal> end_signal = std::make_shared<StreamEndSignal>();
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TwilioStreamTransport> transport;
};

// The number of 16 kHz samples a fresh resampler turns into `bytes` bytes.
std::size_t samples_for(std::size_t bytes) {
  for (std::size_t n = bytes * 2 - 64; n < bytes * 2 + 64; ++n) {
    auto r = engine::audio::resampler_new(16000, 8000);
    if (engine::audio::resampler_process(r, std::vector<std::int16_t>(n, 0)).size() == bytes) return n;
  }
  return 0;
}

TEST(StreamTransport, AudioInChunksOf200msThenANumberedMark) {
  Bench b;
  const std::size_t n = samples_for(2000);
  ASSERT_NE(n, 0u);
  b.transport->send_audio(std::vector<std::int16_t>(n, 0));
  auto sent = drain(b.rx);
  ASSERT_EQ(sent.size(), 3u);
  const std::string silence1600 = util::base64_encode(std::string(1600, '\xFF'));
  const std::string silence400 = util::base64_encode(std::string(400, '\xFF'));
  EXPECT_EQ(sent[0], R"({"event":"media","media":{"payload":")" + silence1600 + R"("},"streamSid":"MZ1"})");
  EXPECT_EQ(sent[1], R"({"event":"media","media":{"payload":")" + silence400 + R"("},"streamSid":"MZ1"})");
  EXPECT_EQ(sent[2], R"({"event":"mark","mark":{"name":"a1"},"streamSid":"MZ1"})");
  b.transport->send_audio(std::vector<std::int16_t>(320, 0));
  sent = drain(b.rx);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), R"({"event":"mark","mark":{"name":"a2"},"streamSid":"MZ1"})");
  b.transport->send_audio({});
  EXPECT_TRUE(drain(b.rx).empty());
  b.transport->mark("x");
  EXPECT_EQ(drain(b.rx), std::vector<std::string>{R"({"event":"mark","mark":{"name":"x"},"streamSid":"MZ1"})"});
}

TEST(StreamTransport, ClearDropsTheResamplerHistory) {
  std::vector<std::int16_t> loud(640);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = std::int16_t(12000 * std::sin(0.3 * double(i)));
  Bench interrupted;
  interrupted.transport->send_audio(loud);
  drain(interrupted.rx);
  interrupted.transport->clear();
  EXPECT_EQ(drain(interrupted.rx), std::vector<std::string>{R"({"event":"clear","streamSid":"MZ1"})"});
  interrupted.transport->send_audio(loud);
  Bench fresh;
  fresh.transport->send_audio(loud);
  auto a = drain(interrupted.rx);
  auto f = drain(fresh.rx);
  ASSERT_EQ(a.size(), f.size());
  EXPECT_EQ(a[0], f[0]);  // same audio as on a fresh stream
  EXPECT_EQ(interrupted.transport->mark_counter(), 2u);  // the counter goes on
}

struct Inbound {
  Inbound() : incoming(engine::audio::resampler_new(8000, 16000)), ctx{*b.transport, incoming, *b.end_signal, {}} {
    ctx.post = [this](engine::TransportMessage m) { posted.push_back(std::move(m)); };
  }
  bool feed(const njson& message) { return twilio_stream_message(ctx, message.dump()); }
  template <class T>
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& m : posted) n += std::holds_alternative<T>(m);
    return n;
  }
  Bench b;
  engine::audio::AudioResampler incoming;
  StreamContext ctx;
  std::vector<engine::TransportMessage> posted;
};

TEST(StreamMessages, OnlyTheNewestAudioMarkMeansPlayed) {
  Inbound in;
  in.b.transport->send_audio(std::vector<std::int16_t>(320, 0));
  in.b.transport->send_audio(std::vector<std::int16_t>(320, 0));
  for (const char* name : {"a1", "b2", "a-2", "a", "a2x"}) in.feed({{"event", "mark"}, {"mark", {{"name", name}}}});
  in.feed({{"event", "mark"}, {"mark", {{"name", 2}}}});
  EXPECT_EQ(in.count<engine::transport::Mark>(), 0u);
  in.feed({{"event", "mark"}, {"mark", {{"name", "a2"}}}});
  in.feed({{"event", "mark"}, {"mark", {{"name", "a+2"}}}});
  EXPECT_EQ(in.count<engine::transport::Mark>(), 2u);
  EXPECT_FALSE(in.b.end_signal->signalled());
  in.feed({{"event", "mark"}, {"mark", {{"name", "end"}}}});
  EXPECT_TRUE(in.b.end_signal->signalled());
}

TEST(StreamMessages, DigitsTracksAndStop) {
  Inbound in;
  in.feed({{"event", "dtmf"}, {"dtmf", {{"digit", "10"}}}});
  in.feed({{"event", "dtmf"}, {"dtmf", {{"digit", "#"}}}});
  ASSERT_EQ(in.count<engine::transport::Dtmf>(), 1u);
  EXPECT_EQ(std::get<engine::transport::Dtmf>(in.posted[0]).digits, "#");
  const std::string payload = util::base64_encode(std::string(160, '\x55'));
  in.feed({{"event", "media"}, {"media", {{"track", "outbound"}, {"payload", payload}}}});
  in.feed({{"event", "media"}, {"media", {{"payload", "not base64"}}}});
  EXPECT_EQ(in.count<engine::transport::Audio>(), 0u);
  in.feed({{"event", "media"}, {"media", {{"payload", payload}}}});
  EXPECT_EQ(in.count<engine::transport::Audio>(), 1u);
  EXPECT_TRUE(twilio_stream_message(in.ctx, "not json"));
  EXPECT_TRUE(in.feed({{"event", "start"}}));
  EXPECT_FALSE(in.feed({{"event", "stop"}}));
}

// The media messages' own clock: frames whose timestamps follow on are the
// caller's audio however late they come (a held burst), a leap ahead is
// audio the carrier never sent, a step back a new timeline; the network
// line counts the frames, the lost ones, the longest time without frames
// and the stops longer than the session's grace, on the clock they came by.
TEST(StreamMessages, TheTimestampsTellLostFramesFromHeldOnes) {
  using namespace std::chrono_literals;
  Inbound in;
  runtime::ManualClock clock;
  in.ctx.clock = &clock;
  const std::string payload = util::base64_encode(std::string(160, '\x55'));
  std::uint64_t ts = 0;
  auto frame = [&](std::uint64_t at, bool as_text = true) {
    njson media = {{"track", "inbound"}, {"payload", payload}};
    if (as_text) {
      media["timestamp"] = std::to_string(at);
    } else {
      media["timestamp"] = at;
    }
    in.feed({{"event", "media"}, {"sequenceNumber", std::to_string(in.posted.size() + 2)}, {"media", media}});
    return std::get<engine::transport::Audio>(in.posted.back());
  };
  struct Step {
    const char* what;
    runtime::Duration wait;   // since the frame before, on the clock
    std::uint64_t ts_step;    // since the timestamp before
    bool as_text;
    std::uint32_t missing_ms;
    bool stream_start;
  };
  const Step steps[] = {
      {"the first", 0ms, 0, true, 0, false},
      {"the next on time", 20ms, 20, true, 0, false},
      {"held 1.5 s: a burst that follows on", 1500ms, 20, true, 0, false},
      {"the burst's next", 0ms, 20, false, 0, false},
      {"a timestamp 19 ms on: the same place", 20ms, 19, true, 0, false},
      {"three frames the carrier never sent", 20ms, 80, true, 60, false},
      {"after a wait of 600 ms, on time", 600ms, 20, true, 0, false},
      {"a step back: a new timeline", 20ms, 0, true, 0, true},
  };
  for (const Step& st : steps) {
    clock.advance(st.wait);
    if (std::string_view(st.what) == "a step back: a new timeline") {
      ts = 40;
    } else {
      ts += st.ts_step;
    }
    const auto audio = frame(ts, st.as_text);
    EXPECT_TRUE(audio.steady) << st.what;
    EXPECT_EQ(audio.paused_ms, 0u) << st.what;
    EXPECT_EQ(audio.missing_ms, st.missing_ms) << st.what;
    EXPECT_EQ(audio.stream_start, st.stream_start) << st.what;
  }
  // The stops: past what the stream's clock says passed (20 ms a frame).
  EXPECT_EQ(twilio_stream_network_text(in.ctx),
            "flux audio de la apelant: 8 cadre primite, 3 pierdute, cel mai lung timp fără audio 1480 ms, 2 "
            "opriri mai lungi de 400 ms");
  // Without timestamps the frames follow one another.
  Inbound plain;
  plain.feed({{"event", "media"}, {"media", {{"payload", payload}}}});
  plain.feed({{"event", "media"}, {"media", {{"payload", payload}, {"timestamp", "x"}}}});
  for (const auto& m : plain.posted) {
    const auto& a = std::get<engine::transport::Audio>(m);
    EXPECT_EQ(a.missing_ms, 0u);
    EXPECT_FALSE(a.stream_start);
  }
}

TEST(StreamMessages, AToneKeepsItsPitchAt16k) {
  Inbound in;
  // One second of a 1 kHz tone as 50 packets of 20 ms mu-law.
  for (int packet = 0; packet < 50; ++packet) {
    std::string bytes(160, '\0');
    for (int i = 0; i < 160; ++i) {
      const double t = double(packet * 160 + i) / 8000.0;
      bytes[i] = char(engine::audio::mulaw_encode(std::int16_t(10000 * std::sin(2 * std::numbers::pi * 1000 * t))));
    }
    in.feed({{"event", "media"}, {"media", {{"track", "inbound"}, {"payload", util::base64_encode(bytes)}}}});
  }
  std::vector<std::int16_t> all;
  for (const auto& m : in.posted) {
    const auto& s = std::get<engine::transport::Audio>(m).samples;
    all.insert(all.end(), s.begin(), s.end());
  }
  ASSERT_GT(all.size(), 15000u);
  // Goertzel power at 1 kHz against 2 kHz and 500 Hz, over the steady part.
  const auto power = [&](double f) {
    const double w = 2 * std::numbers::pi * f / 16000.0;
    double s1 = 0, s2 = 0;
    for (std::size_t i = 1000; i < all.size(); ++i) {
      const double s0 = all[i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  };
  EXPECT_GT(power(1000), 1000 * power(2000));
  EXPECT_GT(power(1000), 1000 * power(500));
}

TEST(StreamStart, ConnectedIsSkippedAndTheStartMustCarryItsToken) {
  using K = StartFrame::Kind;
  EXPECT_EQ(twilio_stream_start_frame(R"({"event":"connected","protocol":"Call"})").kind, K::skip);
  EXPECT_EQ(twilio_stream_start_frame(R"({"event":"media","media":{}})").kind, K::refuse);
  EXPECT_EQ(twilio_stream_start_frame("nope").kind, K::refuse);
  EXPECT_EQ(twilio_stream_start_frame(R"({"event":"start","streamSid":"MZ","start":{}})").kind, K::refuse);
  auto inner = twilio_stream_start_frame(
      R"({"event":"start","start":{"streamSid":"MZ2","customParameters":{"token":"t","call_id":"c"}}})");
  ASSERT_EQ(inner.kind, K::start);
  EXPECT_EQ(inner.start.stream_sid, "MZ2");
  EXPECT_EQ(inner.start.call_sid, "");
  auto top = twilio_stream_start_frame(
      R"({"event":"start","streamSid":"MZ1","start":{"streamSid":"MZ2","callSid":"CA9","customParameters":{"token":"t"}}})");
  EXPECT_EQ(top.start.stream_sid, "MZ1");
  EXPECT_EQ(top.start.call_sid, "CA9");
  EXPECT_EQ(top.start.token, "t");
}

// ---- the sockets waiting for their start ----

// A full cap lets its oldest waiting socket go only once it has had the
// time a carrier needs for its start; until then a new socket gets a short
// place, and past those the oldest short one goes for it.
TEST(StreamWaits, AFullCapLetsTheOldestWaitingSocketGoOnceItHadItsTime) {
  using Kind = StreamWaitSlot::Kind;
  std::vector<std::string> closed;
  const auto closer = [&closed](std::string name) { return [&closed, name] { closed.push_back(name); }; };
  const runtime::TimePoint t0 = runtime::ManualClock().now();
  const runtime::TimePoint later = t0 + kStreamWaitGrace;
  std::vector<StreamWaitSlot> held;
  for (int i = 0; i < 8; ++i) held.push_back(StreamWaitSlot::take("A", t0, closer("A" + std::to_string(i))));
  // The source's cap, its oldest still young: nothing goes, a short place.
  StreamWaitSlot young = StreamWaitSlot::take("A", later - std::chrono::milliseconds(1), closer("A-young"));
  EXPECT_EQ(young.kind(), Kind::short_place);
  EXPECT_EQ(StreamWaitSlot::waiting_short(), 1u);
  young.release();
  EXPECT_EQ(StreamWaitSlot::waiting_short(), 0u);
  EXPECT_TRUE(closed.empty());
  // Once it has waited its time, its own oldest goes and the new one stays.
  held.push_back(StreamWaitSlot::take("A", later, closer("A8")));
  EXPECT_EQ(held.back().kind(), Kind::place);
  EXPECT_EQ(closed, std::vector<std::string>{"A0"});
  EXPECT_EQ(StreamWaitSlot::waiting(), 8u);
  held.front().release();  // already let go: nothing else moves
  EXPECT_EQ(StreamWaitSlot::waiting(), 8u);
  for (int s = 1; s < 8; ++s) {
    for (int i = 0; i < 8; ++i) held.push_back(StreamWaitSlot::take("S" + std::to_string(s), later, closer("S")));
  }
  EXPECT_EQ(StreamWaitSlot::waiting(), kStreamWaitsMax);
  EXPECT_EQ(closed.size(), 1u);
  // The cap of all: the oldest of any source goes, once it had its time.
  held.push_back(StreamWaitSlot::take("B", later, closer("B0")));
  EXPECT_EQ(closed, (std::vector<std::string>{"A0", "A1"}));
  EXPECT_EQ(StreamWaitSlot::waiting(), kStreamWaitsMax);
  held.back().release();
  held.push_back(StreamWaitSlot::take("C", later, closer("C0")));
  EXPECT_EQ(closed.size(), 2u);
  held.clear();
  EXPECT_EQ(StreamWaitSlot::waiting(), 0u);

  // Every waiting socket younger than the grace: short places up to their
  // cap, then the oldest of those goes; no place is taken from the others.
  for (std::size_t i = 0; i < kStreamWaitsMax; ++i) {
    held.push_back(StreamWaitSlot::take("D" + std::to_string(i), later, closer("D")));
  }
  std::vector<StreamWaitSlot> brief;
  for (std::size_t i = 0; i < kStreamShortWaitsMax; ++i) {
    brief.push_back(
        StreamWaitSlot::take("E" + std::to_string(i), later + std::chrono::seconds(1), closer("E" + std::to_string(i))));
    EXPECT_EQ(brief.back().kind(), Kind::short_place) << i;
  }
  EXPECT_EQ(closed.size(), 2u);
  brief.push_back(StreamWaitSlot::take("F", later + std::chrono::seconds(1), closer("F")));
  EXPECT_EQ(brief.back().kind(), Kind::short_place);
  EXPECT_EQ(closed, (std::vector<std::string>{"A0", "A1", "E0"}));
  EXPECT_EQ(StreamWaitSlot::waiting(), kStreamWaitsMax);
  EXPECT_EQ(StreamWaitSlot::waiting_short(), kStreamShortWaitsMax);
  brief.clear();
  held.clear();
  EXPECT_EQ(StreamWaitSlot::waiting(), 0u);
  EXPECT_EQ(StreamWaitSlot::waiting_short(), 0u);
}

// ---- whole sockets ----

using Ws = beast::websocket::stream<beast::tcp_stream>;

class StreamSockets : public ::testing::Test {
 protected:
  StreamSockets() : world_(&clock_), dir_("media-stream") {}

  void SetUp() override {
    port_ = world_.start();
    ASSERT_NE(port_, 0);
    const std::string state_file = (dir_.path / "state.json").string();
    std::ofstream(state_file) << njson{{"account_sid", kAccount}, {"auth_token", kToken}, {"friendly_name", "T"},
                                       {"status", "active"}, {"numbers", njson::array()},
                                       {"calls", {kCallSid}}}
                                     .dump();
    testing::FakeProviderOptions o;
    o.program = "carriers/twilio_fake.py";
    o.args = {"--state", state_file};
    fake_ = std::make_unique<testing::FakeProvider>(std::move(o));
    auto g = world_.state->db->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::kTwilioApiBase, njson(fake_->base()).dump()).ok());
  }

  void connect_account() {
    {
      auto g = world_.state->db->lock();
      ASSERT_TRUE(g.ok());
      ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::kTwilioAccountSid, njson(kAccount).dump()).ok());
    }
    ASSERT_TRUE(secret_set(world_.state->vault, twilio::kAuthTokenSecret, kToken).ok());
  }

  // A session waiting for its stream under `token`.
  void expect_call(const std::string& token, CallSource source = CallSource::twilio) {
    auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
    mailbox_ = std::move(rx);
    inbox_ = std::make_shared<engine::SessionInbox>(tx);
    world_.state->engine.sessions->live_call_register(engine::LiveCallEntry{
        "key-" + token, "call-" + token, token, inbox_, std::make_shared<engine::LiveCallState>(), source});
  }

  // A stream socket; `source` is the address the tunnel names, when set,
  // `signature` the carrier's signature of the upgrade to `target`.
  std::unique_ptr<Ws> open(const std::string& source = {}, const std::string& signature = {},
                           const std::string& target = "/twilio/stream") {
    auto ws = std::make_unique<Ws>(io_);
    beast::get_lowest_layer(*ws).connect({asio::ip::make_address("127.0.0.1"), port_});
    ws->set_option(beast::websocket::stream_base::decorator([source, signature](beast::websocket::request_type& req) {
      if (!source.empty()) req.set("CF-Connecting-IP", source);
      if (!signature.empty()) req.set("X-Twilio-Signature", signature);
    }));
    ws->handshake("127.0.0.1", target);
    return ws;
  }

  // The stream's upgrade on a plain socket that then sends `frame` as one
  // masked text frame and never answers anything.
  std::unique_ptr<asio::ip::tcp::socket> raw_start(const std::string& frame) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io_);
    s->connect({asio::ip::make_address("127.0.0.1"), port_});
    const std::string head = "GET /twilio/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                             "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    asio::write(*s, asio::buffer(head));
    asio::streambuf answer;
    asio::read_until(*s, answer, "\r\n\r\n");
    EXPECT_EQ(beast::buffers_to_string(answer.data()).rfind("HTTP/1.1 101", 0), 0u);
    std::string wire{'\x81'};
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (frame.size() < 126) {
      wire += static_cast<char>(0x80 | frame.size());
    } else {
      wire += static_cast<char>(0x80 | 126);
      wire += static_cast<char>(frame.size() >> 8);
      wire += static_cast<char>(frame.size() & 0xFF);
    }
    wire.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < frame.size(); ++i) wire += static_cast<char>(frame[i] ^ mask[i % 4]);
    asio::write(*s, asio::buffer(wire));
    return s;
  }

  // What the server sends until it ends the connection, waiting at most
  // `limit` (then "<still open>" is appended).
  static std::string until_end(asio::ip::tcp::socket& s, std::chrono::seconds limit) {
    const timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[512];
    for (;;) {
      const ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
      if (n == 0) return got;
      if (n < 0) return got + (errno == EAGAIN || errno == EWOULDBLOCK ? "<still open>" : "<error>");
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

  void send(Ws& ws, const njson& m) { ws.write(asio::buffer(m.dump())); }

  static njson start(const std::string& token, const std::string& call_sid) {
    return {{"event", "start"},
            {"sequenceNumber", "1"},
            {"start", {{"streamSid", "MZ1"}, {"callSid", call_sid}, {"customParameters", {{"token", token}}}}},
            {"streamSid", "MZ1"}};
  }

  // Waits (bounded real time) for the next call-leg message of the session.
  std::optional<engine::TransportMessage> next_message() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      auto item = mailbox_.try_recv();
      if (item.has_item()) {
        if (auto* m = std::get_if<engine::TransportMessage>(&*item.item)) return std::move(*m);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }

  std::shared_ptr<TwilioStreamTransport> attached() {
    auto m = next_message();
    if (!m || !std::holds_alternative<engine::transport::MediaStarted>(*m)) return nullptr;
    return std::dynamic_pointer_cast<TwilioStreamTransport>(std::get<engine::transport::MediaStarted>(*m).transport);
  }

  // Text frames until the close; "<close>" last when the socket closed.
  static std::vector<std::string> read_all(Ws& ws) {
    std::vector<std::string> out;
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws.read(buffer, ec);
      if (ec) {
        if (ec == beast::websocket::error::closed) out.push_back("<close>");
        return out;
      }
      out.push_back(beast::buffers_to_string(buffer.data()));
    }
  }

  std::size_t calls_posts() const {
    std::size_t n = 0;
    for (const auto& r : fake_->requests()) n += r.value("method", "") == "POST";
    return n;
  }

  runtime::ManualClock clock_;
  testing::LocalServerWorld world_;
  testing::TempFolder dir_;
  std::unique_ptr<testing::FakeProvider> fake_;
  std::uint16_t port_ = 0;
  asio::io_context io_;
  runtime::Receiver<engine::MailboxItem> mailbox_;
  std::shared_ptr<engine::SessionInbox> inbox_;
};

TEST_F(StreamSockets, StopHangsUpAndTheEndSendsNothingToTwilio) {
  connect_account();
  expect_call("tok1");
  twilio_call_ids_insert(kCallSid, "call-tok1");
  auto ws = open();
  send(*ws, {{"event", "connected"}, {"protocol", "Call"}});
  send(*ws, start("tok1", kCallSid));
  auto transport = attached();
  ASSERT_TRUE(transport);
  EXPECT_EQ(transport->call_sid(), kCallSid);
  send(*ws, {{"event", "dtmf"}, {"dtmf", {{"digit", "5"}}}});
  auto digit = next_message();
  ASSERT_TRUE(digit && std::holds_alternative<engine::transport::Dtmf>(*digit));
  send(*ws, {{"event", "stop"}});
  auto hangup = next_message();
  ASSERT_TRUE(hangup);
  EXPECT_TRUE(std::holds_alternative<engine::transport::CallerHangup>(*hangup));
  EXPECT_EQ(read_all(*ws), std::vector<std::string>{"<close>"});
  EXPECT_FALSE(twilio_call_ids_get(kCallSid));
  transport->end(CallStatus::hangup, "");
  clock_.advance(std::chrono::seconds(11));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(calls_posts(), 0u);
}

TEST_F(StreamSockets, EndWithoutTheEndMarkClosesAfter10sThenCompletesTheCall) {
  connect_account();
  expect_call("tok2");
  auto ws = open();
  send(*ws, start("tok2", kCallSid));
  auto transport = attached();
  ASSERT_TRUE(transport);
  transport->send_audio(std::vector<std::int16_t>(320, 0));
  const std::size_t armed = clock_.pending();
  transport->end(CallStatus::resolved, "");
  beast::flat_buffer buffer;
  std::vector<std::string> got;
  while (got.size() < 3) {
    ws->read(buffer);
    got.push_back(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  }
  EXPECT_EQ(got[2], R"({"event":"mark","mark":{"name":"end"},"streamSid":"MZ1"})");
  EXPECT_EQ(calls_posts(), 0u);
  ASSERT_TRUE(clock_.wait_pending(armed + 1, std::chrono::seconds(20)));
  clock_.advance(std::chrono::seconds(10));
  EXPECT_EQ(read_all(*ws), std::vector<std::string>{"<close>"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (calls_posts() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(calls_posts(), 1u);
  const auto request = fake_->requests().back();
  EXPECT_EQ(request["path"], std::string("/2010-04-01/Accounts/") + kAccount + "/Calls/" + kCallSid + ".json");
  EXPECT_EQ(request["form"], njson::array({njson::array({"Status", "completed"})}));
}

TEST_F(StreamSockets, ATransferredCallOnlyLeavesTheStream) {
  connect_account();
  expect_call("tok3");
  auto ws = open();
  send(*ws, start("tok3", kCallSid));
  auto transport = attached();
  ASSERT_TRUE(transport);
  Status moved = world_.rt.block_on(transport->transfer("a&b"));
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  ASSERT_EQ(calls_posts(), 1u);
  EXPECT_EQ(fake_->requests().back()["form"],
            njson::array({njson::array({"Twiml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response><Dial>a&amp;b"
                                                 "</Dial></Response>"})}));
  transport->end(CallStatus::transferred, "");
  EXPECT_EQ(read_all(*ws), std::vector<std::string>{"<close>"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(calls_posts(), 1u);
}

TEST_F(StreamSockets, TransferWithoutAccountOrCallSidSendsNothing) {
  CarrierAccess access{world_.state->db, world_.state->vault, world_.state->providers->http(), &world_.rt};
  Status none = world_.rt.block_on(twilio_call_dial(access, kCallSid, "+40722000000"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, "missing_key");
  EXPECT_EQ(none.error().message, "Contul Twilio nu este conectat. Conectează-l în Numere și SIP.");
  connect_account();
  for (const std::string& sid : {std::string(), std::string("CA123"), "../" + kCallSid}) {
    Status bad = world_.rt.block_on(twilio_call_dial(access, sid, "+40722000000"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, "invalid_input");
    EXPECT_EQ(bad.error().message, "Apelul nu are SID-ul apelului Twilio.");
  }
  EXPECT_EQ(calls_posts(), 0u);
}

TEST_F(StreamSockets, TokensAreRedeemedOnceAndOnlyForCarrierCalls) {
  corvane::log::Capture cap;
  expect_call("tok4");
  auto first = open();
  send(*first, start("tok4", kCallSid));
  ASSERT_TRUE(attached());
  auto second = open();
  send(*second, start("tok4", "CA7"));
  EXPECT_EQ(read_all(*second), std::vector<std::string>{"<close>"});
  expect_call("tok5", CallSource::test_voice);
  auto browser = open();
  send(*browser, start("tok5", ""));
  EXPECT_EQ(read_all(*browser), std::vector<std::string>{"<close>"});
  auto early = open();
  send(*early, {{"event", "media"}, {"media", {{"payload", ""}}}});
  EXPECT_EQ(read_all(*early), std::vector<std::string>{"<close>"});
  // Each kind of refusal is logged once a minute, naming its source: the
  // second token refusal is held back.
  std::vector<std::string> token_lines;
  std::size_t start_warns = 0;
  for (const auto& r : cap.records()) {
    if (r.text.starts_with("twilio: token de flux invalid")) token_lines.push_back(r.text);
    start_warns += r.text == "twilio: flux audio fără mesaj `start` valid — de la 127.0.0.1";
  }
  EXPECT_EQ(token_lines,
            std::vector<std::string>{"twilio: token de flux invalid sau deja folosit (apel CA7) — de la 127.0.0.1"});
  EXPECT_EQ(start_warns, 1u);
  // A socket that never sends its start is closed after 10 s.
  const std::size_t armed = clock_.pending();
  auto silent = open();
  ASSERT_TRUE(clock_.wait_pending(armed + 1, std::chrono::seconds(20)));
  clock_.advance(std::chrono::seconds(10));
  EXPECT_EQ(read_all(*silent), std::vector<std::string>{"<close>"});
}

// Strangers fill every wait: the carrier's stream (unsigned, as an older
// set-up's) is not kept out, and none of theirs is closed for it while it
// is young.
TEST_F(StreamSockets, TheCarrierStreamOpensWhileStrangersFillEveryWait) {
  corvane::log::Capture cap;
  // 64 silent sockets from 8 made-up sources fill both caps.
  std::vector<std::unique_ptr<Ws>> silent;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(open("203.0.113." + std::to_string(i % 8)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (StreamWaitSlot::waiting() < silent.size() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(StreamWaitSlot::waiting(), kStreamWaitsMax);
  // The carrier's stream (no forwarding header) gets a short place, which
  // its start, sent at once, meets: attached.
  expect_call("tok7");
  auto carrier = open();
  send(*carrier, start("tok7", kCallSid));
  ASSERT_TRUE(attached());
  EXPECT_EQ(StreamWaitSlot::waiting(), kStreamWaitsMax);
  EXPECT_EQ(StreamWaitSlot::waiting_short(), 0u);
  // Once the strangers have waited their time, a newer socket takes the
  // place of the oldest.
  clock_.advance(kStreamWaitGrace);
  auto newer = open("198.51.100.1");
  EXPECT_EQ(read_all(*silent.front()), std::vector<std::string>{"<close>"});
  EXPECT_EQ(StreamWaitSlot::waiting(), kStreamWaitsMax);
  const auto room_lines = [&cap] {
    std::size_t n = 0;
    for (const auto& r : cap.records()) {
      n += r.text == "twilio: prea multe fluxuri audio așteaptă mesajul `start`; cel mai vechi e închis — de la "
                     "203.0.113.0";
    }
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (room_lines() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(room_lines(), 1u);
}

// A call's own upgrade, signed by the carrier over the URL its answer gave,
// waits for its start past every cap: with every place and short place
// taken by strangers, an unsigned socket takes the oldest short place and
// the signed one takes none. The same signature again, once the stream
// started, is no call's own: it waits under the caps like an unsigned one.
TEST_F(StreamSockets, ASignedStreamIsPastEveryCapOncePerCall) {
  connect_account();
  std::vector<std::unique_ptr<Ws>> strangers;
  // One at a time, each in its place before the next: the server takes
  // them in this order.
  for (std::size_t i = 0; i < kStreamWaitsMax + kStreamShortWaitsMax; ++i) {
    strangers.push_back(open("203.0.113." + std::to_string(i % 250)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (StreamWaitSlot::waiting() + StreamWaitSlot::waiting_short() < i + 1 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(StreamWaitSlot::waiting(), kStreamWaitsMax);
  ASSERT_EQ(StreamWaitSlot::waiting_short(), kStreamShortWaitsMax);
  auto late = open("198.51.100.2");
  EXPECT_EQ(read_all(*strangers[kStreamWaitsMax]), std::vector<std::string>{"<close>"});
  // The address a call's answer gives, as the voice webhook makes it.
  const std::string url =
      twilio_stream_key_issue("wss://pub.example/twilio/stream", kToken, runtime::system_clock().now());
  const std::string target = url.substr(std::string("wss://pub.example").size());
  const std::string signature = twilio_signature_compute(kToken, url, {});
  expect_call("tok8");
  auto carrier = open("198.51.100.2", signature, target);
  send(*carrier, start("tok8", kCallSid));
  ASSERT_TRUE(attached());
  EXPECT_EQ(StreamWaitSlot::waiting(), kStreamWaitsMax);
  EXPECT_EQ(StreamWaitSlot::waiting_short(), kStreamShortWaitsMax);
  // Replayed after its stream started: under the caps, all full.
  auto replay = open("198.51.100.4", signature, target);
  EXPECT_EQ(read_all(*strangers[kStreamWaitsMax + 1]), std::vector<std::string>{"<close>"});
  // A signature over the path alone is no call's: the same.
  auto forged = open("198.51.100.3", "nMOpQpbhCbAbGEAN1gt95HZSDVg=");
  EXPECT_EQ(read_all(*strangers[kStreamWaitsMax + 2]), std::vector<std::string>{"<close>"});
}

TEST_F(StreamSockets, AStartWithABadTokenIsClosedAtOnce) {
  auto s = raw_start(start("no-such-token", kCallSid).dump());
  // The close frame (no status), then the end of the connection, though
  // the close was never answered.
  EXPECT_EQ(until_end(*s, std::chrono::seconds(20)), std::string("\x88\x00", 2));
}

TEST_F(StreamSockets, AForgedCallSidStaysOnOneLogLine) {
  const auto file = dir_.path / "logs" / "Corvane.log";
  corvane::log::init(corvane::log::LogConfig{.to_stdout = false, .file = file});
  const std::string forged = "CA1\n2026-12-29T05:00:00.000Z INFO corvane_lib::telephony::routes: apel preluat\x1b[2J";
  auto s = raw_start(start("no-such-token", forged).dump());
  EXPECT_EQ(until_end(*s, std::chrono::seconds(20)), std::string("\x88\x00", 2));
  corvane::log::init(corvane::log::LogConfig{.to_stdout = false});
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("twilio: token de flux invalid sau deja folosit (apel CA1\\n2026-12-29T05:00:00.000Z INFO "
                          "corvane_lib::telephony::routes: apel preluat\\x1b[2J) — de la 127.0.0.1"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

TEST_F(StreamSockets, ADroppedSocketIsALostConnection) {
  expect_call("tok6");
  {
    auto ws = open();
    send(*ws, start("tok6", kCallSid));
    ASSERT_TRUE(attached());
    beast::get_lowest_layer(*ws).socket().close();
  }
  auto end = next_message();
  ASSERT_TRUE(end && std::holds_alternative<engine::transport::RemoteEnd>(*end));
  EXPECT_EQ(std::get<engine::transport::RemoteEnd>(*end).kind, EndReasonKind::connection_lost);
}

}  // namespace
}  // namespace corvane::telephony
