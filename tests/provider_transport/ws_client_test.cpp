// The websocket client against the fake provider server: frames of every
// kind both ways with the two halves in two tasks, close codes from either
// side, refused upgrades, the connect limit and secure websockets with the
// test certificate authority.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/fake_provider.hpp"
#include "common/reserved_port.hpp"
#include "provider_transport/test_util.hpp"
#include "providers/errors.hpp"
#include "providers/ws/client.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace transport_test;
using njson = nlohmann::json;
using testing::FakeProvider;
using testing::FakeProviderOptions;

std::string ws_base(const FakeProvider& fake) {
  std::string b = fake.base();
  return (b.starts_with("https://") ? "wss://" + b.substr(8) : "ws://" + b.substr(7));
}

// Both arguments are owned by the coroutine frame, so a spawned connect does not depend on
// temporaries of the test.
asio::awaitable<WsConnectResult> connect(std::string url, WsConnectOptions opts) {
  auto op = ws_connect(std::move(url), std::move(opts));
  co_return co_await std::move(op);
}

// Every message until the reader ends, as short words: "text:<data>",
// "binary:<hex>", "ping:<data>", "pong:<data>", "close:<code>", "error:...".
asio::awaitable<std::vector<std::string>> read_all(WsReader reader) {
  std::vector<std::string> out;
  for (;;) {
    auto op = reader.next();
    auto r = co_await std::move(op);
    // An error is recorded as the last word and ends the list, so a comparison with the expected
    // frames shows the reason as well.
    if (!r) {
      out.push_back("error:" + r.error().description);
      co_return out;
    }
    // This is the normal way out. A close frame is only recorded below; the loop goes round once
    // more and ends when the reader reports something other than a message.
    if (r->status != WsReader::Read::Status::message) co_return out;
    const auto& m = r->message;
    switch (m.kind) {
      case WsMessage::Kind::text: out.push_back("text:" + m.data); break;
      case WsMessage::Kind::binary: {
        std::string hex;
        // The bytes are read as unsigned, otherwise 0xff could be formatted as a negative number.
        // The bytes 00 ff 10 give "00ff10".
        for (unsigned char c : m.data) hex += fmt::format("{:02x}", c);
        out.push_back("binary:" + hex);
        break;
      }
      case WsMessage::Kind::ping: out.push_back("ping:" + m.data); break;
      case WsMessage::Kind::pong: out.push_back("pong:" + m.data); break;
      case WsMessage::Kind::close: out.push_back("close:" + std::to_string(m.close_code)); break;
    }
  }
}

// Runs the writer's steps in order; false at the first failed send.
asio::awaitable<bool> write_steps(WsWriter writer, std::vector<std::pair<std::string, std::string>> steps) {
  // The bindings refer into steps, which the coroutine frame owns, so the data stays valid while a
  // send is suspended.
  for (auto& [kind, data] : steps) {
    // A kind other than the three named here is taken as a close, with data as its decimal code:
    // {"close", "4002"} calls close(4002, "done"). The data of such a step must therefore be a
    // number, as std::stoi throws otherwise.
    asio::awaitable<HttpResult<bool>> op = kind == "text"     ? writer.send_text(data)
                                           : kind == "binary" ? writer.send_binary(data)
                                           : kind == "ping"   ? writer.ping(data)
                                                              : writer.close(std::uint16_t(std::stoi(data)), "done");
    auto r = co_await std::move(op);
    // Later steps are skipped after a failure, so false also means that the rest of the list was
    // not sent.
    if (!r) co_return false;
  }
  co_return true;
}

// The frames the server received, as the same short words.
std::vector<std::string> server_frames(const FakeProvider& fake) {
  std::vector<std::string> out;
  for (const auto& l : fake.log()) {
    // The log also holds entries that are not websocket frames.
    if (!l.contains("ws")) continue;
    const std::string kind = l["ws"];
    // The key that is present decides the form. The server logs ping and pong payloads as hex, so
    // the client's ping "p1" reads "ping:7031" here, while read_all shows such payloads as text.
    if (l.contains("data")) out.push_back(kind + ":" + l["data"].get<std::string>());
    else if (l.contains("hex")) out.push_back(kind + ":" + l["hex"].get<std::string>());
    else if (l.contains("code")) out.push_back(kind + ":" + std::to_string(l["code"].get<int>()));
    else out.push_back(kind);
  }
  return out;
}

TEST(WsClient, FramesOfEveryKindBothWaysWithTheHalvesInTwoTasks) {
  // The script runs in order, and its steps alternate between what the server waits for and what
  // it sends. The final close comes after the client's pong, so a client that failed to answer the
  // ping would not get the close code 4001.
  FakeProvider fake({.routes = {route("GET", "/v1/listen",
                                      {{"ws",
                                        {{{"expect", "text"}},
                                         {{"send_text", "salut"}},
                                         {{"expect", "binary"}},
                                         {{"send_binary_hex", "00ff10"}},
                                         {{"expect", "ping"}},  // answered by the server
                                         {{"send_ping_hex", "6869"}},
                                         {{"expect", "pong"}},  // our client's own answer
                                         {{"close", 4001}}}}})}});
  runtime::Runtime rt;
  auto opened = run(rt, connect(ws_base(fake) + "/v1/listen?model=x",
                                WsConnectOptions{.headers = {{"Authorization", "Token k1"}}}));
  ASSERT_TRUE(opened.ok()) << opened.error().description;
  auto& conn = opened.value();
  // The reader waits in its own task while the writer sends in another.
  auto reader = rt.spawn(read_all(conn.reader));
  // The binary payload is built with an explicit length, because its second byte is zero and would
  // end a C string after one byte.
  auto writer = rt.spawn(write_steps(conn.writer, {{"text", "hello"}, {"binary", std::string("\x01\x00\x02", 3)}, {"ping", "p1"}}));
  EXPECT_TRUE(writer.wait());
  // "pong:p1" is the server's answer to our ping, and "ping:hi" is the payload 6869 from the
  // script. The reader hands control frames over as messages too, rather than dealing with them
  // silently.
  EXPECT_EQ(reader.wait(), (std::vector<std::string>{"text:salut", "binary:00ff10", "pong:p1", "ping:hi", "close:4001"}));
  // Read only after the reader has ended: by then the script has reached its close, so the frames
  // it expected are in the log. No step of the writer sends the last one, "pong:6869"; the client
  // itself does.
  EXPECT_EQ(server_frames(fake), (std::vector<std::string>{"text:hello", "binary:010002", "ping:7031", "pong:6869"}));

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The query is logged without its question mark, and header names are logged in lower case.
  EXPECT_EQ(reqs[0]["query"], "model=x");
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Token k1");
  EXPECT_EQ(reqs[0]["headers"]["user-agent"], "Corvane/1.0.0");
  EXPECT_EQ(reqs[0]["headers"]["upgrade"], "websocket");
  // After the peer's close the reader keeps answering "ended".
  auto again = run(rt, [](WsReader r) -> asio::awaitable<WsReader::Read::Status> {
    auto op = r.next();
    auto x = co_await std::move(op);
    // An error is turned into timed_out, a status that differs from the expected one, so a failure
    // cannot pass for an ended stream.
    co_return x ? x->status : WsReader::Read::Status::timed_out;
  }(conn.reader));
  EXPECT_EQ(again, WsReader::Read::Status::ended);
}

TEST(WsClient, OurCloseCodeReachesThePeerAndItsAnswerEndsTheReader) {
  // With an empty script the server sends no frames of its own, so the only message the reader can
  // see is the answer to our close.
  FakeProvider fake({.routes = {route("GET", "/ws", {{"ws", njson::array()}})}});
  runtime::Runtime rt;
  auto opened = run(rt, connect(ws_base(fake) + "/ws", {}));
  ASSERT_TRUE(opened.ok()) << opened.error().description;
  auto reader = rt.spawn(read_all(opened.value().reader));
  // The reader already waits in its own task while these steps run; the close is the last step
  // because sending stops being possible after it.
  EXPECT_TRUE(rt.spawn(write_steps(opened.value().writer, {{"text", "last words"}, {"close", "4002"}})).wait());
  // The server answers with its own code, 1000, and does not echo our 4002. Our code shows up only
  // in the server's log below.
  EXPECT_EQ(reader.wait(), (std::vector<std::string>{"close:1000"})) << "the server's answer to our close";
  EXPECT_EQ(server_frames(fake), (std::vector<std::string>{"text:last words", "close:4002"}));
  // Nothing more can be sent on a closed connection.
  EXPECT_FALSE(rt.spawn(write_steps(opened.value().writer, {{"text", "late"}})).wait());
}

TEST(WsClient, RefusedUpgradeGivesStatusAndBodyForTheProviderError) {
  // The expected messages are the English ones.
  LangScope en(1);
  struct Case {
    int status;
    njson body;  // a route body: json or text
    std::string expected_body;
    std::string code;
    std::string message;
  };
  // A JSON body contributes its err_msg or error text as "Details:", while the plain-text bodies
  // add none. The bytes 6f 6b 20 ff are "ok " and one byte that is not valid UTF-8, which must
  // arrive as U+FFFD. Status 200 is refused as well, since an upgrade is accepted only with 101.
  const Case cases[] = {
      {401, {{"json", {{"err_code", "INVALID_AUTH"}, {"err_msg", "Invalid credentials."}}}},
       R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials."})", "unauthorized",
       "Deepgram rejected the API key (401). Check or replace the key in Cloud providers. Details: Invalid credentials."},
      {402, {{"json", {{"error", "no money"}}}}, R"({"error":"no money"})", "no_credit",
       "Your Deepgram account is out of credit or has reached its spending limit. Check billing in your Deepgram account. "
       "Details: no money"},
      {503, {{"pieces", {{{"hex", "6f6b20ff"}}}}}, "ok \xEF\xBF\xBD", "provider_unavailable",
       "Deepgram is having a temporary problem (503). Try again a bit later."},
      {200, {{"text", "not a websocket"}}, "not a websocket", "provider", "Deepgram rejected the request (200)."},
  };
  njson routes = njson::array();
  // Each route is named after its status, for example /r401, so the statuses in the table must be
  // distinct. The status is added to a copy of the body, and the table itself stays unchanged.
  for (const auto& c : cases) {
    njson r = c.body;
    r["status"] = c.status;
    routes.push_back(route("GET", "/r" + std::to_string(c.status), r));
  }
  FakeProvider fake({.routes = routes});
  runtime::Runtime rt;
  for (const auto& c : cases) {
    auto r = run(rt, connect(ws_base(fake) + "/r" + std::to_string(c.status), {}));
    ASSERT_FALSE(r.ok()) << c.status;
    // Kind refused means that the server did answer over HTTP, which is why status and body are
    // filled in.
    EXPECT_EQ(r.error().kind, WsConnectError::Kind::refused) << c.status;
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().body, c.expected_body) << c.status;
    // The client hands back the raw status and body; turning them into an error for the user is a
    // separate step that needs nothing but these two and the provider's name.
    AppError e = provider_error_from_response("Deepgram", r.error().status, r.error().body);
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.message, c.message) << c.status;
  }
}

// A listener on loopback whose accept queue is full: connections to it hang.
struct FullListener {
  int fd = -1;
  std::vector<int> fillers;
  std::uint16_t port = 0;
  FullListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zero port lets the kernel choose, and getsockname reads the choice back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(fd, 0);
    port = ntohs(a.sin_port);
    // Even with a backlog of 0 Linux lets a connection into the queue, so several fillers are
    // started to use up the room before the test connects.
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a connect to a full queue hangs, and a blocking one would stop the
      // constructor here.
      int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      // The fillers stay open until the destructor, for as long as the listener has to remain
      // full.
      fillers.push_back(f);
    }
  }
  ~FullListener() {
    for (int f : fillers) ::close(f);
    ::close(fd);
  }
};

TEST(WsClient, ConnectingAndTheHandshakeShareTheConnectLimit) {
  constexpr std::chrono::milliseconds kLoadedWait = 60s;
  // The stall is 600000 ms, ten minutes of real time, well beyond the 60 s that the waits below
  // allow, so the server's answer cannot come in and end a case early.
  FakeProvider fake({.routes = {route("GET", "/mute", {{"stall_ms", 600000}, {"ws", njson::array()}})}});
  FullListener full;
  struct Case {
    std::string url;
    runtime::Duration limit;
  };
  // The third case repeats the second with 3 s, which shows that the limit comes from the options
  // and is not a fixed ten seconds.
  const Case cases[] = {
      {"ws://127.0.0.1:" + std::to_string(full.port) + "/", 10s},  // the connection itself hangs
      {ws_base(fake) + "/mute", 10s},                              // the upgrade is never answered
      {ws_base(fake) + "/mute", 3s},
  };
  for (const auto& c : cases) {
    // Each case has its own clock, so wait_pending(1) cannot be met by a timer of an earlier case.
    // It is declared before the runtime, so it outlives the task that uses it.
    runtime::ManualClock clock;
    runtime::Runtime rt;
    // The log of the fake server grows over the cases: the last one starts with the earlier /mute
    // request already in it and must wait for a second.
    const auto before = fake.requests().size();
    auto task = rt.spawn(connect(c.url, WsConnectOptions{.connect_timeout = c.limit, .clock = &clock}));
    // Real-time bounds only for a loaded machine: each returns as soon as
    // the task has armed its deadline and the request is at the server.
    ASSERT_TRUE(clock.wait_pending(1, kLoadedWait));
    // The full listener never reads a request, so there is nothing to wait for in the first case.
    if (c.url.ends_with("/mute")) {
      // The upgrade request has reached the server: only its answer is missing.
      ASSERT_TRUE(fake.wait_for([&](const njson&) { return fake.requests().size() > before; }, kLoadedWait));
    }
    // With a limit of 3 s the task must still run at 2 s and be over at 3 s. The clock moves only
    // by these calls, so the result does not depend on how fast the machine is.
    clock.advance(c.limit - 1s);
    EXPECT_FALSE(task.is_finished()) << c.url;
    clock.advance(1s);
    auto r = task.wait();
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().kind, WsConnectError::Kind::timeout) << c.url;
  }
}

TEST(WsClient, SecureWebsocketsVerifyTheCertificateAndSendTheName) {
  FakeProvider fake({.routes = {route("GET", "/secure", {{"ws", {{{"send_text", "over tls"}}, {{"close", 1000}}}}})}, .tls = true});
  FakeProvider other({.tls = true});  // another test authority
  runtime::Runtime rt;
  // Three trust settings for the same server: its own authority, that of another fake server, and
  // the system's roots.
  auto trusted = ws_tls_client_config_with(fake.ca_pem());
  auto foreign = ws_tls_client_config_with(other.ca_pem());
  auto system = ws_tls_client_config();
  // Stops here if a configuration could not be built, since value() is used on all three below.
  ASSERT_TRUE(trusted.ok() && foreign.ok() && system.ok());
  const std::string url = ws_base(fake) + "/secure";
  ASSERT_TRUE(url.starts_with("wss://localhost:"));

  auto opened = run(rt, connect(url, WsConnectOptions{.tls = trusted.value()}));
  ASSERT_TRUE(opened.ok()) << opened.error().description;
  EXPECT_EQ(run(rt, read_all(opened.value().reader)), (std::vector<std::string>{"text:over tls", "close:1000"}));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["sni"], "localhost");

  const std::string port = std::to_string(fake.port());
  struct Refused {
    std::string url;
    WsTlsConfigRef tls;
    std::map<std::string, std::string, std::less<>> resolve;
  };
  // The first two entries keep the right name and change the trusted authorities; the third keeps
  // the right authority and changes the name. The resolve entry leads that name to the fake
  // server, so its certificate is what gets compared, not a failed lookup.
  const Refused refused[] = {
      {url, foreign.value(), {}},                                                   // signed by an authority not trusted
      {url, system.value(), {}},                                                    // the system's roots only
      {"wss://elsewhere.test:" + port + "/secure", trusted.value(), {{"elsewhere.test", "127.0.0.1"}}},  // another name
  };
  for (const auto& c : refused) {
    auto r = run(rt, connect(c.url, WsConnectOptions{.tls = c.tls, .resolve = c.resolve}));
    ASSERT_FALSE(r.ok()) << c.url;
    // Not refused: that kind belongs to an HTTP answer, and here the connection ends before HTTP
    // begins.
    EXPECT_EQ(r.error().kind, WsConnectError::Kind::failed) << c.url;
    EXPECT_EQ(r.error().description, "negocierea TLS a eșuat: certificatul serverului nu a putut fi verificat");
  }
  // The one request is that of the trusted connection above.
  EXPECT_EQ(fake.requests().size(), 1u) << "no upgrade request was sent over an unverified connection";

  // A wss URL without a TLS configuration is an error; the client does not fall back to the
  // system's roots by itself.
  auto no_config = run(rt, connect(url, {}));
  ASSERT_FALSE(no_config.ok());
  EXPECT_EQ(no_config.error().kind, WsConnectError::Kind::failed);
}

TEST(WsClient, HeadersThatCannotBeSentAreRefusedBeforeConnecting) {
  FakeProvider fake({.routes = {route("GET", "/ws", {{"ws", njson::array()}})}});
  runtime::Runtime rt;
  // A line break in a value would start a new header line in the request; a zero byte, a space in
  // a name and an empty name are not valid in a header either. The string with the zero byte needs
  // its explicit length, or it would end after "a".
  for (const HttpHeader& h : {HttpHeader{"X-Key", "a\r\nInjected: 1"}, HttpHeader{"X-Key", std::string("a\0b", 3)},
                              HttpHeader{"Bad Name", "v"}, HttpHeader{"", "v"}}) {
    auto r = run(rt, connect(ws_base(fake) + "/ws", WsConnectOptions{.headers = {h}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, WsConnectError::Kind::failed);
    // The error text must not repeat the header's value, which can hold a key.
    EXPECT_EQ(r.error().description.find("Injected"), std::string::npos);
  }
  // The route would accept the upgrade, so the empty log shows that the headers were checked on
  // the client's side.
  EXPECT_TRUE(fake.requests().empty());
}

// A port nobody listens on: the reason is ours, in the interface language.
TEST(WsClient, ARefusedConnectionIsExplainedInTheInterfaceLanguage) {
  testing::ReservedPort refusing;
  const std::string url = refusing.base("ws") + "/";
  runtime::Runtime rt;
  const std::pair<std::uint8_t, std::string> cases[] = {
      {0, "conexiunea a fost refuzată"},
      {3, "la conexión ha sido rechazada"},
  };
  for (const auto& [lang, text] : cases) {
    // The scope ends with each round, so the language is back at Ro before the next case sets its
    // own.
    LangScope scope(lang);
    auto r = run(rt, connect(url, {}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, WsConnectError::Kind::failed);
    EXPECT_EQ(r.error().description, text);
  }
}

}  // namespace
}  // namespace corvane
