// The provider HTTP client and its two senders against the fake provider
// server: statuses, bodies, limits, reuse, and what never leaves the client.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "common/fake_provider.hpp"
#include "common/reserved_port.hpp"
#include "provider_transport/test_util.hpp"
#include "providers/http/send.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using njson = nlohmann::json;
using testing::FakeProvider;
using namespace transport_test;

asio::awaitable<Result<json::Value>> send_json(HttpClient client, HttpRequest req, std::string label) {
  auto send = http_send_json(client, std::move(req), label);
  co_return co_await std::move(send);
}

// Status and body of a checked send (body read whole on success).
struct Checked {
  std::optional<AppError> error;
  std::uint16_t status = 0;
  std::string body;
};
asio::awaitable<Checked> send_checked(HttpClient client, HttpRequest req, std::string label) {
  auto send = http_send_checked(client, std::move(req), label);
  auto r = co_await std::move(send);
  Checked out;
  if (!r) {
    out.error = r.error();
    co_return out;
  }
  out.status = r->status();
  auto read = r->read_all();
  auto body = co_await std::move(read);
  if (body) out.body = body.value();
  co_return out;
}

TEST(HttpSend, JsonAnswerWithUserAgentAndReusedConnection) {
  FakeProvider fake({.routes = {route("GET", "/v1/models", {{"json", {{"data", {1, 2}}}}})}});
  runtime::Runtime rt;
  HttpClient client;
  for (int i = 0; i < 2; ++i) {
    auto r = run(rt, send_json(client, HttpRequest::get(fake.base() + "/v1/models?page=" + std::to_string(i)), "X"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(json::dump(*r), R"({"data":[1,2]})");
  }
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["headers"]["user-agent"], "Corvane/1.0.0");
  EXPECT_EQ(reqs[1]["query"], "page=1");
  EXPECT_EQ(reqs[0]["conn"], reqs[1]["conn"]) << "the second request reuses the kept-alive connection";
  EXPECT_EQ(client.idle_connections(), 1u);
}

// A server that takes a request on a kept-alive connection and then drops
// the connection without a byte of an answer, 50 ms or 2 s later (a crash,
// an idle-timeout proxy, a load balancer's drain). A request that may have
// been carried out went once and fails as a dropped connection does; an
// idempotent one goes once more on a new connection.
TEST(HttpSend, ARequestDroppedUnansweredOnAKeptConnectionIsSentAgainOnlyWhenIdempotent) {
  LangScope en(1);
  struct Case {
    std::string method;
    int drop_ms;
    bool again;
    bool answer_only = false;  // declared to have no effect beyond its answer
  };
  const Case cases[] = {
      {"POST", 50, false}, {"POST", 2000, false}, {"PATCH", 50, false},
      {"GET", 50, true},   {"PUT", 50, true},     {"DELETE", 2000, true},
      {"POST", 50, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + (c.answer_only ? " (answer only)" : "") + " dropped after " + std::to_string(c.drop_ms) +
                 " ms");
    FakeProvider fake({.routes = {route("GET", "/warm", {{"json", 1}}),
                                  route(c.method, "/act", {{"drop_after_ms", c.drop_ms}, {"times", 1}}),
                                  route(c.method, "/act", {{"json", {{"done", true}}}})}});
    runtime::Runtime rt;
    HttpClient client;
    ASSERT_EQ(run(rt, send_checked(client, HttpRequest::get(fake.base() + "/warm"), "OpenAI")).status, 200);
    ASSERT_EQ(client.idle_connections(), 1u);
    HttpRequest act = HttpRequest::make(c.method, fake.base() + "/act");
    if (c.method != "GET" && c.method != "DELETE") act.json({{"book", "table 4"}});
    if (c.answer_only) act.answer_only();
    auto r = run(rt, send_checked(client, act, "OpenAI"));
    std::vector<njson> acted;
    njson warm;
    for (auto& q : fake.requests()) {
      if (q["path"] == "/act") acted.push_back(q);
      if (q["path"] == "/warm") warm = q;
    }
    ASSERT_FALSE(acted.empty());
    EXPECT_EQ(acted[0]["conn"], warm["conn"]) << "the request went on the kept-alive connection";
    if (c.again) {
      EXPECT_FALSE(r.error) << r.error->text();
      EXPECT_EQ(r.body, R"({"done":true})");
      ASSERT_EQ(acted.size(), 2u);
      EXPECT_NE(acted[1]["conn"], warm["conn"]);
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->code, "network");
      EXPECT_EQ(r.error->message, "Network error with OpenAI: the server closed the connection without answering");
      EXPECT_EQ(acted.size(), 1u);
    }
  }
  // The same drop on a connection of its own reads the same.
  FakeProvider fresh({.routes = {route("POST", "/act", {{"drop_after_ms", 50}})}});
  runtime::Runtime rt;
  HttpClient client;
  auto r = run(rt, send_checked(client, HttpRequest::post(fresh.base() + "/act").json({{"n", 1}}), "OpenAI"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "Network error with OpenAI: the server closed the connection without answering");
  EXPECT_EQ(fresh.requests().size(), 1u);
}

// Servers that close kept-alive connections idle for 2.5 s (announcing
// nothing) or 2 s (announcing `Keep-Alive: timeout=2`), each close reaching
// the client a round trip after the server decided and crossing the
// client's next request on the way: that request is never read. A request
// that acts is written on the kept connection only while it is surely
// open (idle 100 ms, 500 ms), and on a new one at the server's limit less or
// more 20 ms; one with no effect beyond its answer meets the close there and
// goes once more on a new connection. Each is answered, read by the server
// once.
TEST(HttpSend, ARequestThatActsLeavesAConnectionTheServerMayBeClosing) {
  LangScope en(1);
  const njson unannounced = {{"after_ms", 2500}, {"delay_ms", 150}, {"crossing", true}};
  const njson announced = {{"after_ms", 2000}, {"delay_ms", 150}, {"crossing", true}, {"announce_s", 2}};
  struct Case {
    std::string name;
    njson idle_close;
    std::chrono::milliseconds idle;  // after the last answer on the connection
    bool answer_only;
    bool kept;        // the request that was read came on the kept connection
    bool met_close;   // the kept connection carried it unread first
  };
  const Case cases[] = {
      {"acts, idle 100 ms of 2.5 s", unannounced, 100ms, false, true, false},
      {"acts, 20 ms before 2.5 s", unannounced, 2480ms, false, false, false},
      {"acts, 20 ms after 2.5 s", unannounced, 2520ms, false, false, false},
      {"acts, idle 500 ms of an announced 2 s", announced, 500ms, false, true, false},
      {"acts, 20 ms before an announced 2 s", announced, 1980ms, false, false, false},
      {"acts, 20 ms after an announced 2 s", announced, 2020ms, false, false, false},
      {"answer only, 20 ms after 2.5 s", unannounced, 2520ms, true, false, true},
      {"answer only, 20 ms after an announced 2 s", announced, 2020ms, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake({.routes = {route("GET", "/warm", {{"json", 1}}), route("POST", "/act", {{"json", {{"done", true}}}})},
                       .settings = {{"idle_close", c.idle_close}}});
    runtime::Runtime rt;
    HttpClient client;
    ASSERT_EQ(run(rt, send_checked(client, HttpRequest::get(fake.base() + "/warm"), "OpenAI")).status, 200);
    const auto answered_at = std::chrono::steady_clock::now();
    HttpRequest act = HttpRequest::post(fake.base() + "/act").json({{"book", "table 4"}});
    if (c.answer_only) act.answer_only();
    // The request's moment is the case's schedule.
    std::this_thread::sleep_until(answered_at + c.idle);
    auto r = run(rt, send_checked(client, std::move(act), "OpenAI"));
    EXPECT_FALSE(r.error) << r.error->text();
    EXPECT_EQ(r.body, R"({"done":true})");
    std::vector<njson> acted;
    njson warm;
    for (auto& q : fake.requests()) {
      if (q["path"] == "/act") acted.push_back(q);
      if (q["path"] == "/warm") warm = q;
    }
    ASSERT_EQ(acted.size(), 1u) << "the server read the request once";
    EXPECT_EQ(acted[0]["conn"] == warm["conn"], c.kept);
    bool unread = false;
    for (auto& l : fake.log()) {
      unread = unread || (l.value("unread", "").starts_with("POST /act ") && l["conn"] == warm["conn"]);
    }
    EXPECT_EQ(unread, c.met_close);
  }
}

// A kept-alive connection that the server closed while it sat idle is
// found closed before any byte of the next request is written: a POST then
// goes on a new connection, once.
TEST(HttpSend, APostLeavesAConnectionFoundClosedBeforeItIsWritten) {
  FakeProvider fake({.routes = {route("GET", "/warm", {{"json", 1}, {"close_idle_ms", 50}}),
                                route("POST", "/act", {{"json", {{"done", true}}}})}});
  runtime::Runtime rt;
  HttpClient client;
  ASSERT_EQ(run(rt, send_checked(client, HttpRequest::get(fake.base() + "/warm"), "OpenAI")).status, 200);
  ASSERT_TRUE(fake.wait_for([](const njson& l) { return l.value("closed", false); }));
  auto r = run(rt, send_checked(client, HttpRequest::post(fake.base() + "/act").json({{"n", 1}}), "OpenAI"));
  EXPECT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.body, R"({"done":true})");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0]["conn"], reqs[1]["conn"]);
}

TEST(HttpSend, BodiesThatAreNotOneJsonValue) {
  LangScope it(2);
  FakeProvider fake({.routes = {
                         route("GET", "/empty", {{"status", 204}}),
                         route("GET", "/nl", {{"text", "{\"a\":1}\n"}}),
                         route("GET", "/two", {{"text", "{\"a\":1} {\"b\":2}"}}),
                         route("GET", "/tail", {{"text", "[1]x"}}),
                     }});
  runtime::Runtime rt;
  HttpClient client;
  auto empty = run(rt, send_json(client, HttpRequest::get(fake.base() + "/empty"), "Deepgram"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, "provider");
  EXPECT_EQ(empty.error().message, "Deepgram ha inviato una risposta che non è un JSON valido.");
  {
    LangScope seven(7);
    auto again = run(rt, send_json(client, HttpRequest::get(fake.base() + "/empty"), "Deepgram"));
    EXPECT_EQ(again.error().message, "Deepgram a trimis un răspuns care nu este JSON valid.");
  }
  auto checked = run(rt, send_checked(client, HttpRequest::get(fake.base() + "/empty"), "Deepgram"));
  EXPECT_FALSE(checked.error);
  EXPECT_EQ(checked.status, 204);
  EXPECT_TRUE(run(rt, send_json(client, HttpRequest::get(fake.base() + "/nl"), "D")).ok());
  for (const char* path : {"/two", "/tail"}) {
    auto bad = run(rt, send_json(client, HttpRequest::get(fake.base() + path), "D"));
    ASSERT_FALSE(bad.ok()) << path;
    EXPECT_EQ(bad.error().code, "provider");
  }
}

TEST(HttpSend, ErrorStatusesReadTheBodyAsText) {
  LangScope en(1);
  FakeProvider fake({.routes = {
                         route("POST", "/429", {{"status", 429}, {"pieces", {{{"hex", "ff62696c6c696e67fe"}}}}}),
                         route("POST", "/500", {{"status", 500}, {"json", {{"error", {{"message", "boom"}}}}}}),
                         route("POST", "/big", {{"status", 400}, {"pieces", {{{"text", std::string(1024, 'a')}, {"repeat", 100}}}}}),
                     }});
  runtime::Runtime rt;
  HttpClient client;
  auto r429 = run(rt, send_checked(client, HttpRequest::post(fake.base() + "/429").json({{"q", 1}}), "Rime"));
  ASSERT_TRUE(r429.error);
  EXPECT_EQ(r429.error->code, "no_credit") << "bad bytes replaced, the body still feeds the markers";
  auto r500 = run(rt, send_checked(client, HttpRequest::post(fake.base() + "/500"), "Rime"));
  EXPECT_EQ(r500.error->code, "provider_unavailable");
  EXPECT_EQ(r500.error->message, "Rime is having a temporary problem (500). Try again a bit later. Details: boom");
  // Only the first 64 KiB of an error body are read.
  auto big = run(rt, send_checked(client, HttpRequest::post(fake.base() + "/big"), "Rime"));
  EXPECT_EQ(big.error->message, "Rime rejected the request (400).");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0]["json"], njson({{"q", 1}}));
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
}

TEST(HttpSend, ClosedPortIsNoConnection) {
  LangScope en(1);
  runtime::Runtime rt;
  HttpClient client;
  testing::ReservedPort refusing;
  auto r = run(rt, send_json(client, HttpRequest::get(refusing.base() + "/"), "OpenAI"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "network");
  EXPECT_EQ(r.error().message, "Can't connect to OpenAI. Check your internet connection.");
}

TEST(HttpSend, KeysInQueriesNeverReachMessagesAndRedirectsAreNotFollowed) {
  LangScope en(1);
  FakeProvider fake({.routes = {route("GET", "/moved", {{"status", 302}, {"headers", {{"Location", "/elsewhere?key=SECRET"}}}})}});
  runtime::Runtime rt;
  HttpClient client;
  auto moved = run(rt, send_checked(client, HttpRequest::get(fake.base() + "/moved?key=SECRET"), "Gemini"));
  ASSERT_TRUE(moved.error);
  EXPECT_EQ(moved.error->code, "network");
  EXPECT_EQ(moved.error->message.find("SECRET"), std::string::npos) << moved.error->message;
  EXPECT_NE(moved.error->message.find("302"), std::string::npos) << moved.error->message;

  auto bad_header = run(rt, send_checked(client,
                                         HttpRequest::get(fake.base() + "/moved?key=SECRET").header("X-Key", "a\r\nInjected: 1"),
                                         "Gemini"));
  ASSERT_TRUE(bad_header.error);
  EXPECT_EQ(bad_header.error->code, "network");
  EXPECT_EQ(bad_header.error->message.find("SECRET"), std::string::npos);
  EXPECT_EQ(bad_header.error->message.find("Injected"), std::string::npos);

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u) << "neither the Location nor the refused header was requested";
  EXPECT_EQ(reqs[0]["path"], "/moved");
}

// The transport's own detail is in the interface language, like the frame around it.
TEST(HttpSend, ARedirectIsExplainedInEachInterfaceLanguage) {
  FakeProvider fake({.routes = {route("GET", "/moved", {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}})}});
  runtime::Runtime rt;
  HttpClient client;
  const std::pair<std::uint8_t, std::string> cases[] = {
      {0, "Eroare de rețea la OpenAI: furnizorul a răspuns cu o redirecționare (302), care nu este urmată"},
      {1, "Network error with OpenAI: the provider answered with a redirect (302), which is not followed"},
      {2, "Errore di rete con OpenAI: il fornitore ha risposto con un reindirizzamento (302), che non viene seguito"},
      {3, "Error de red con OpenAI: el proveedor ha respondido con una redirección (302), que no se sigue"},
  };
  for (const auto& [lang, message] : cases) {
    LangScope scope(lang);
    auto moved = run(rt, send_checked(client, HttpRequest::get(fake.base() + "/moved"), "OpenAI"));
    ASSERT_TRUE(moved.error);
    EXPECT_EQ(moved.error->code, "network");
    EXPECT_EQ(moved.error->message, message);
  }
}

// A listener whose accept queue is full: connecting hangs until the limit.
TEST(HttpSend, FullAcceptQueueTimesOutAtTheConnectLimit) {
  LangScope en(1);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClient client(HttpClientOptions{.clock = &clock});
  auto task = rt.spawn(send_json(client, HttpRequest::get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/"), "OpenAI"));
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(9s);
  EXPECT_FALSE(task.is_finished());
  clock.advance(1s);
  auto r = task.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "timeout");
  EXPECT_EQ(r.error().message, "OpenAI didn't respond in time. Check your internet connection and try again.");
  for (int f : fillers) ::close(f);
  ::close(listener);
}

TEST(HttpSend, HeadWaitsSixtySecondsOrTheRequestsOwnLimit) {
  constexpr std::chrono::milliseconds kLoadedWait = 60s;
  FakeProvider fake({.routes = {route("GET", "/slow", {{"stall_ms", 600000}, {"json", 1}})}});
  struct Case {
    std::optional<runtime::Duration> limit;
    runtime::Duration fires_after;
  };
  for (const Case& c : {Case{std::nullopt, 60s}, Case{15s, 15s}}) {
    runtime::ManualClock clock;
    runtime::Runtime rt;
    HttpClient client(HttpClientOptions{.clock = &clock});
    HttpRequest req = HttpRequest::get(fake.base() + "/slow");
    req.timeout = c.limit;
    const std::size_t before = fake.requests().size();
    auto task = rt.spawn(send_json(client, req, "X"));
    // Real-time bounds only for a loaded machine: both return as soon as
    // the request is at the server and the head deadline is armed.
    ASSERT_TRUE(fake.wait_for([&](const njson&) { return fake.requests().size() > before; }, kLoadedWait));
    ASSERT_TRUE(clock.wait_pending(1, kLoadedWait));
    clock.advance(c.fires_after - 1s);
    EXPECT_FALSE(task.is_finished());
    clock.advance(1s);
    auto r = task.wait();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "timeout");
  }
}

}  // namespace
}  // namespace corvane
