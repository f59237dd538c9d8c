// The browser voice socket through the local server, driven by a browser of
// its own (tests/peers/voice_browser.py on Debian's python3-websockets), the
// session played by the test from the registry entry's inbox.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "common/local_server_world.hpp"
#include "server/page_origin.hpp"
#include "common/peer_run.hpp"
#include "i18n/language.hpp"
#include "server/voice_socket.hpp"
#include "common/fake_voice_session.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace tr = engine::transport;

// Run with the session on one of the runtime's call loops (the socket
// moves there and writes the agent's audio at once) and with a session that
// names none (the socket stays where its connection runs and writes
// through its queue).
class VoiceSocket : public ::testing::TestWithParam<bool> {
 protected:
  // An empty executor is how the session names no loop, so the parameter true gives the on-loop
  // run and false the queued one.
  boost::asio::any_io_executor loop() {
    return GetParam() ? world.rt.call_io().get_executor() : boost::asio::any_io_executor();
  }
  // Port 0 means the server did not start. The fatal assertion here makes gtest skip the test
  // body, so no test builds a URL with a dead port.
  void SetUp() override {
    port = world.start();
    ASSERT_NE(port, 0) << world.status().error.value_or("");
  }
  // The language is set through a free function and outlives the fixture, and some tests switch
  // it. Without the reset, a later test comparing Romanian text, such as the 401 body, would
  // depend on the run order.
  void TearDown() override { ui_language_set(UiLanguage::Ro); }
  // The single quotes are part of the result, because it is pasted into the peer script's argument
  // line and must stay one argument despite the question mark.
  std::string url(const std::string& token) {
    return "'ws://127.0.0.1:" + std::to_string(port) + "/local/voice?token=" + token + "'";
  }
  // The steps travel as JSON inside single quotes, so no step text may contain a single quote
  // itself. With the default empty array the browser is given nothing to send.
  testing::PeerRun browser(const std::string& token, const json& steps = json::array()) {
    return testing::PeerRun("voice_browser.py", url(token) + " '" + steps.dump() + "'");
  }

  // As a fixture member the world outlives each FakeSession, which is a local of the test body and
  // is registered in this world's session registry.
  testing::LocalServerWorld world;
  std::uint16_t port = 0;
};

TEST_P(VoiceSocket, MissingMadeUpAndUsedTokensGet401) {
  testing::FakeSession session(*world.state->engine.sessions, "call-1", "tok-1", loop());
  {
    // This block spends the token: the browser connects with it and the call runs to its end, so
    // the last target further down tests a token that was once good.
    auto first = browser("tok-1");
    auto transport = session.attached();
    ASSERT_TRUE(transport);
    transport->end(CallStatus::resolved, "");
    first.result();
    // Taking this end off the inbox matters for the final count. Left there, it would make
    // queued() nonzero although the refusals posted nothing.
    auto closed = session.next();  // the socket's own end
    ASSERT_TRUE(closed && std::holds_alternative<engine::transport::RemoteEnd>(*closed));
  }
  const std::string base = "'ws://127.0.0.1:" + std::to_string(port) + "/local/voice";
  // In order: no query at all, a query without a token, an unknown token, an empty token and the
  // token already used. All five must give the same status and body, so the answer does not tell
  // one case from another.
  for (const std::string& target : {base + "'", base + "?other=1'", base + "?token=nu-exista'", base + "?token='",
                                    base + "?token=tok-1'"}) {
    json got = testing::PeerRun("monitor_listen.py", "--http " + target).result();
    EXPECT_EQ(got["status"], 401) << target;
    EXPECT_EQ(got["body"], "Token de sesiune invalid sau deja folosit.") << target;
    // A null upgrade shows that the refusal is a plain HTTP answer and the connection never became
    // a WebSocket.
    EXPECT_TRUE(got["upgrade"].is_null()) << target;
  }
  EXPECT_EQ(session.queued(), 0u) << "refusals post nothing";
}

// Another site's page holding a genuine token is refused before the token
// is looked at: the token still opens the test from the interface's page.
TEST_P(VoiceSocket, AGenuineTokenFromAForeignOriginGets403) {
  // This is the origin that the last connection below presents. It has to be set before the first
  // request, since the expected refusals depend on it.
  server_page_origin_set("corvane://app");
  testing::FakeSession session(*world.state->engine.sessions, "call-o", "tok-o", loop());
  // The second origin is the server's own address and port. It is refused too: being local is not
  // enough, the origin has to be the one set above.
  for (const std::string& origin :
       std::vector<std::string>{"https://evil.example", "http://127.0.0.1:" + std::to_string(port)}) {
    json got = testing::PeerRun("monitor_listen.py", "--http " + url("tok-o") + " --origin '" + origin + "'").result();
    EXPECT_EQ(got["status"], 403) << origin;
    EXPECT_TRUE(got["upgrade"].is_null()) << origin;
  }
  EXPECT_EQ(session.queued(), 0u);
  // The same token has now been presented twice and refused both times. That this connection
  // attaches proves a refusal for the origin does not use the token up.
  testing::PeerRun page("monitor_listen.py", url("tok-o") + " --origin corvane://app");
  auto transport = session.attached();
  ASSERT_TRUE(transport);
  transport->end(CallStatus::resolved, "");
  json got = page.result();
  ASSERT_FALSE(got["messages"].empty()) << got.dump();
  EXPECT_EQ(got["messages"][0]["text"], R"({"type":"ready","call_id":"call-o"})");
}

TEST_P(VoiceSocket, ReadyFirstThenWholeSamplesAndTheTwoMessages) {
  testing::FakeSession session(*world.state->engine.sessions, "call-2", "tok-2", loop());
  // Only the last two texts count as messages. The last one also shows that an extra key beside
  // the type does no harm, while a wrong case, a wrong key, bare text or an array makes the text
  // be ignored.
  auto client = browser("tok-2", json::array({
                                     {{"binary_len", 641}},
                                     {{"binary_len", 1}},
                                     {{"text", R"({"type":"Stop"})"}},
                                     {{"text", R"({"kind":"stop"})"}},
                                     {{"text", "stop"}},
                                     {{"text", R"(["Stop"])"}},
                                     {{"text", R"({"type":"PlaybackDone"})"}},
                                     {{"text", R"({"type":"playback_done"})"}},
                                     {{"text", R"({"type":"stop","x":1})"}},
                                 }));
  auto transport = session.attached();
  ASSERT_TRUE(transport);

  auto audio = session.next();
  ASSERT_TRUE(audio && std::holds_alternative<tr::Audio>(*audio));
  const auto& samples = std::get<tr::Audio>(*audio).samples;
  // 641 bytes hold 320 whole 16-bit samples and one byte over. That byte is not kept to be joined
  // with the 1-byte message that follows.
  ASSERT_EQ(samples.size(), 320u) << "the odd last byte is dropped";
  EXPECT_EQ(samples[0], std::int16_t(0x0100));  // bytes 0, 1 little-endian
  EXPECT_EQ(samples[1], std::int16_t(0x0302));
  // The peer's byte at position i is i % 251, so a shifted or lost byte shows in the value. Bytes
  // 638 and 639 are 136 and 137, which gives 137 * 256 + 136 = 35208, or -30328 as a signed
  // sample.
  EXPECT_EQ(samples[319], std::int16_t((639 % 251) << 8 | (638 % 251)));
  // The 1-byte message and the five texts that are not messages (the
  // message names in another letter case among them) post
  // nothing: next comes the playback mark, then the stop.
  auto mark = session.next();
  ASSERT_TRUE(mark);
  EXPECT_TRUE(std::holds_alternative<tr::Mark>(*mark)) << mark->index();
  auto stop = session.next();
  ASSERT_TRUE(stop && std::holds_alternative<tr::RemoteEnd>(*stop));
  EXPECT_EQ(std::get<tr::RemoteEnd>(*stop).kind, EndReasonKind::test_stopped);

  // The engine answers the stop: agent audio, a clear, then the end.
  const std::int16_t out[] = {1, -2, 0x1234};
  // The three samples go out little-endian: 1 is 01 00, -2 is FE FF and 0x1234 is 34 12, hence the
  // hex string expected below.
  transport->send_audio(out);
  transport->clear();
  transport->end(CallStatus::hangup, "");
  json got = client.result();
  // Ready, audio, clear and ended must arrive in the order of the calls in both runs, whether the
  // socket writes at once or through its queue. A clear that overtook the audio would leave that
  // audio playing.
  ASSERT_EQ(got["messages"].size(), 4u) << got.dump();
  EXPECT_EQ(got["messages"][0]["text"], R"({"type":"ready","call_id":"call-2"})");
  EXPECT_EQ(got["messages"][1]["binary_len"], 6);
  EXPECT_EQ(got["messages"][1]["hex"], "0100feff3412");
  EXPECT_EQ(got["messages"][2]["text"], R"({"type":"clear"})");
  EXPECT_EQ(got["messages"][3]["text"], R"({"type":"ended","status":"hangup","error":null})");
  // 1005 is never sent on the wire. A WebSocket client reports it when the close frame it received
  // had no code.
  EXPECT_EQ(got["close_code"], 1005) << "a close frame without a code";
  // The socket's own end after the browser's close answer.
  auto last = session.next(2s);
  ASSERT_TRUE(last && std::holds_alternative<tr::RemoteEnd>(*last));
}

TEST_P(VoiceSocket, PingsFragmentsAndTheBrowsersCloseFollowTheProtocol) {
  testing::FakeSession session(*world.state->engine.sessions, "call-5", "tok-5", loop());
  // The fragments add up to 300 + 1 + 340 = 641 bytes, again 320 samples and an odd byte. The two
  // text fragments join to the stop message, and neither is valid JSON alone.
  auto client = browser("tok-5", json::array({
                                     {{"ping", true}},
                                     {{"binary_fragments", json::array({300, 1, 340})}},
                                     {{"fragments", json::array({R"({"type":"st)", R"(op"})"})}},
                                     {{"close", 4000}},
                                 }));
  ASSERT_TRUE(session.attached());
  auto audio = session.next();
  ASSERT_TRUE(audio && std::holds_alternative<tr::Audio>(*audio));
  const auto& samples = std::get<tr::Audio>(*audio).samples;
  ASSERT_EQ(samples.size(), 320u) << "the fragments make one message";
  // Sample 150 lies across a fragment border: byte 300 is the whole middle fragment and byte 301
  // opens the third. Their values are 49 and 50, so the sample is 50 * 256 + 49 = 12849. Decoding
  // each fragment by itself would break it.
  EXPECT_EQ(samples[150], std::int16_t((301 % 251) << 8 | (300 % 251)));
  auto stop = session.next();
  ASSERT_TRUE(stop && std::holds_alternative<tr::RemoteEnd>(*stop));
  json got = client.result();
  EXPECT_EQ(got["pongs"], 1);
  EXPECT_EQ(got["close_code"], 4000) << "the browser's close is answered with its code";
  auto last = session.next(2s);
  ASSERT_TRUE(last && std::holds_alternative<tr::RemoteEnd>(*last));
}

// A frame cut inside its header, its mask and its payload, and one larger
// than the reader's first buffer, each read by the server in several reads.
TEST_P(VoiceSocket, AFrameThatComesInPiecesReachesTheSessionWhole) {
  testing::FakeSession session(*world.state->engine.sessions, "call-7", "tok-7", loop());
  // The first number is the payload size and the rest say where the frame is cut. For both sizes
  // the masked frame starts with 8 bytes: 2 fixed, 2 of length and 4 of mask. So 1 falls in the
  // header, 6 in the mask and 300 in the payload.
  auto client = browser("tok-7", json::array({
                                     {{"split_binary", {640, 1, 6, 300}}},
                                     {{"split_binary", {40000, 20000}}},
                                     {{"text", R"({"type":"stop"})"}},
                                 }));
  auto transport = session.attached();
  ASSERT_TRUE(transport);
  for (const std::size_t bytes : {std::size_t(640), std::size_t(40000)}) {
    auto audio = session.next();
    ASSERT_TRUE(audio && std::holds_alternative<tr::Audio>(*audio)) << bytes;
    const auto& samples = std::get<tr::Audio>(*audio).samples;
    ASSERT_EQ(samples.size(), bytes / 2);
    EXPECT_EQ(samples[0], std::int16_t(0x0100)) << bytes;
    // In C++ % binds tighter than the shift, and the shift tighter than the bar. For 40000 bytes
    // the last two are 89 and 90, giving 90 * 256 + 89 = 23129.
    EXPECT_EQ(samples.back(), std::int16_t((bytes - 1) % 251 << 8 | (bytes - 2) % 251)) << bytes;
  }
  auto stop = session.next();
  ASSERT_TRUE(stop && std::holds_alternative<tr::RemoteEnd>(*stop));
  transport->end(CallStatus::hangup, "");
  EXPECT_EQ(client.result()["close_code"], 1005);
}

TEST_P(VoiceSocket, AMessageOverTheLimitClosesWith1009AndReachesNothing) {
  testing::FakeSession session(*world.state->engine.sessions, "call-6", "tok-6", loop());
  // One byte over the limit is the smallest message that must be refused. 1009 is the protocol's
  // code for a message that is too big.
  auto client = browser("tok-6", json::array({{{"binary_len", kVoiceMessageLimit + 1}}}));
  ASSERT_TRUE(session.attached());
  json got = client.result();
  EXPECT_EQ(got["close_code"], 1009);
  // The end is the first thing in the inbox, so the large message was dropped whole and not passed
  // on cut to the limit.
  auto end = session.next();
  ASSERT_TRUE(end && std::holds_alternative<tr::RemoteEnd>(*end)) << "no audio before the end";
  EXPECT_EQ(std::get<tr::RemoteEnd>(*end).kind, EndReasonKind::test_stopped);
}

TEST_P(VoiceSocket, AnEndWithANoteCarriesItAsTheError) {
  testing::FakeSession session(*world.state->engine.sessions, "call-3", "tok-3", loop());
  auto client = browser("tok-3");
  auto transport = session.attached();
  ASSERT_TRUE(transport);
  transport->end(CallStatus::error, "Furnizorul de voce a căzut.");
  json got = client.result();
  ASSERT_EQ(got["messages"].size(), 2u) << got.dump();
  // A note becomes a JSON string here, whereas the empty note in the earlier test comes out as
  // null.
  EXPECT_EQ(got["messages"][1]["text"], R"({"type":"ended","status":"error","error":"Furnizorul de voce a căzut."})");
}

TEST_P(VoiceSocket, ASessionEndedBeforeTheAttachGetsReadyThenTheEndedText) {
  for (auto [lang, text] : {std::pair{UiLanguage::Ro, "Sesiunea s-a încheiat deja."},
                            std::pair{UiLanguage::Es, "La sesión ya ha terminado."}}) {
    ui_language_set(lang);
    // Each round needs a token of its own because a token opens only one connection. The
    // language's number is added as one character, which is a digit only while that number is
    // below 10.
    const std::string token = std::string("tok-ended-") + char('0' + int(lang));
    testing::FakeSession session(*world.state->engine.sessions, "call-e" + token, token, loop());
    // The end comes before the browser connects, so no transport is ever attached. The socket
    // itself has to send the ended text, in the language set at the top of the loop.
    session.end();
    json got = browser(token).result();
    ASSERT_EQ(got["messages"].size(), 2u) << got.dump();
    EXPECT_EQ(got["messages"][0]["text"], R"({"type":"ready","call_id":"call-e)" + token + R"("})");
    EXPECT_EQ(got["messages"][1]["text"], std::string(R"({"type":"ended","status":"error","error":")") + text + "\"}");
    EXPECT_EQ(got["close_code"], 1005);
  }
}

TEST_P(VoiceSocket, AVanishedBrowserStopsTheTest) {
  testing::FakeSession session(*world.state->engine.sessions, "call-4", "tok-4", loop());
  // Receiving one message first makes sure the socket is open and has sent ready before the
  // browser aborts. An earlier abort could hit the connection while it is still being set up.
  json got = browser("tok-4", json::array({{{"recv", 1}}, {{"abort", true}}})).result();
  EXPECT_TRUE(got["aborted"]);
  ASSERT_TRUE(session.attached());
  auto end = session.next();
  ASSERT_TRUE(end && std::holds_alternative<tr::RemoteEnd>(*end));
  // No close frame came, yet the session sees the same end reason as after a stop message, so the
  // engine need not tell the two apart.
  EXPECT_EQ(std::get<tr::RemoteEnd>(*end).kind, EndReasonKind::test_stopped);
}

// No socket takes part: the transport writes straight into a channel whose other end the test
// holds. The loop parameter therefore changes nothing here.
TEST_P(VoiceSocket, TheBrowserTransportCannotTransfer) {
  auto [tx, rx] = runtime::unbounded_channel<VoiceOutMessage>();
  BrowserVoiceTransport transport(tx);
  EXPECT_FALSE(transport.can_transfer());
  for (auto [lang, text] : {std::pair{UiLanguage::Ro, "Transferul este disponibil doar în apelurile telefonice."},
                            std::pair{UiLanguage::En, "Transfer is only available on phone calls."}}) {
    ui_language_set(lang);
    Status st = world.rt.block_on(transport.transfer("+40721000111"));
    ASSERT_FALSE(st.ok());
    // The code stays the same in each language and only the message is translated, so callers
    // should branch on the code.
    EXPECT_EQ(st.error().code, "invalid_input");
    EXPECT_EQ(st.error().message, text);
  }
  EXPECT_EQ(rx.queued(), 0u) << "nothing goes to the browser";
  // Once the socket is gone the transport's messages are dropped quietly.
  rx = runtime::Receiver<VoiceOutMessage>();
  const std::int16_t frame[320] = {};
  transport.send_audio(frame);
  transport.end(CallStatus::resolved, "");
}

// The suffix names the run in the test output, so a failure shows at once whether the socket was
// on the session's loop or not.
INSTANTIATE_TEST_SUITE_P(Loops, VoiceSocket, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OnTheSessionsLoop" : "OffTheSessionsLoop"; });

}  // namespace
}  // namespace corvane::server
