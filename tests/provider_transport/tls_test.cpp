// HTTPS through the provider client against the fake provider server with
// a certificate of the test authority: the right name and authority pass
// (with the name sent for SNI and the connection kept), anything else is
// refused before a request leaves the client.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/fake_provider.hpp"
#include "provider_transport/test_util.hpp"
#include "providers/http/send.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace transport_test;
using njson = nlohmann::json;
using testing::FakeProvider;

// The client and the URL are taken by value, so they live in the coroutine frame and outlast the
// caller's temporaries when the task is spawned and waited for later.
asio::awaitable<HttpResult<std::string>> get_body(HttpClient client, std::string url) {
  auto send = client.send(HttpRequest::get(std::move(url)));
  auto r = co_await std::move(send);
  // A failed send ends here; a failure while reading the body comes out through the same result
  // type, so callers check one place.
  if (!r) co_return std::move(r).error();
  auto read = r->read_all();
  co_return co_await std::move(read);
}

// The label is the provider name that the error text shows, as in "Can't connect to OpenAI."
asio::awaitable<Result<json::Value>> send_json(HttpClient client, std::string url, std::string label) {
  auto send = http_send_json(client, HttpRequest::get(std::move(url)), label);
  co_return co_await std::move(send);
}

std::string port_of(const FakeProvider& f) { return std::to_string(f.port()); }

TEST(HttpsClient, RightNameAndAuthorityPassWithTheNameSentAndTheConnectionKept) {
  FakeProvider fake({.routes = {route("GET", "/v1/models", {{"json", {{"ok", true}}}})}, .tls = true});
  ASSERT_TRUE(fake.base().starts_with("https://localhost:"));
  runtime::Runtime rt;
  // One client serves all three requests, because the "conn" comparisons below are about
  // connections being kept between them. Without the extra authority the fake server's certificate
  // would be refused, as the next test shows.
  HttpClient client(HttpClientOptions{.extra_ca_pem = fake.ca_pem()});
  struct Case {
    std::string url;
    njson sni;  // what the server saw; nothing for an address
  };
  // The first two URLs differ only in their query, so they share a host and can share a
  // connection. The third reaches the same server by address, and SNI carries host names only,
  // hence the JSON null.
  const Case cases[] = {
      {fake.base() + "/v1/models", "localhost"},
      {fake.base() + "/v1/models?again=1", "localhost"},
      {"https://127.0.0.1:" + port_of(fake) + "/v1/models", nullptr},  // named by address in the certificate
  };
  // Each request ends before the next begins, so the server's log has the order of the table and
  // reqs[i] belongs to cases[i]. Reading the whole body is also what frees an HTTP/1.1 connection
  // for the next request.
  for (const auto& c : cases) {
    auto r = run(rt, get_body(client, c.url));
    ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().description;
    EXPECT_EQ(r.value(), R"({"ok":true})");
  }
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(reqs[i]["sni"], cases[i].sni) << cases[i].url;
  EXPECT_EQ(reqs[0]["conn"], reqs[1]["conn"]) << "the TLS connection is reused";
  EXPECT_NE(reqs[1]["conn"], reqs[2]["conn"]) << "another host name is another connection";
  // The Host header carries the port because it is not the default one for https.
  EXPECT_EQ(reqs[0]["headers"]["host"], "localhost:" + port_of(fake));
  EXPECT_EQ(reqs[0]["headers"]["user-agent"], "Corvane/1.0.0");
}

TEST(HttpsClient, AnotherNameOrAnUntrustedAuthorityIsRefused) {
  LangScope en(1);
  // The route exists and would answer, so an empty request log at the end means that the client
  // stopped, not that the server had nothing to serve.
  FakeProvider fake({.routes = {route("GET", "/v1/models", {{"json", 1}})}, .tls = true});
  FakeProvider other({.tls = true});  // a second test authority, not trusted here
  const std::string port = port_of(fake);
  struct Case {
    std::string what;
    std::string url;
    std::string ca;
    std::map<std::string, std::string, std::less<>> resolve;
  };
  const Case cases[] = {
      {"another name", "https://api.elsewhere.test:" + port + "/v1/models", fake.ca_pem(),
       {{"api.elsewhere.test", "127.0.0.1"}}},
      {"another address", "https://[::1]:" + port + "/v1/models", fake.ca_pem(), {{"::1", "127.0.0.1"}}},
      {"another authority", fake.base() + "/v1/models", other.ca_pem(), {}},
      {"the system's roots only", fake.base() + "/v1/models", "", {}},
  };
  runtime::Runtime rt;
  for (const auto& c : cases) {
    // A new client for each case keeps connections and trust settings from carrying over, and
    // makes the idle count below speak for this case alone.
    HttpClient client(HttpClientOptions{.extra_ca_pem = c.ca, .resolve = c.resolve});
    auto raw = run(rt, get_body(client, c.url));
    ASSERT_FALSE(raw.ok()) << c.what;
    // A failed handshake counts as a connect error; only the description tells it from a
    // connection that was never made.
    EXPECT_EQ(raw.error().kind, HttpError::Kind::connect) << c.what;
    EXPECT_EQ(raw.error().description, "the TLS handshake failed: the server's certificate could not be verified");
    // The same URL through the JSON layer: the TLS detail gives way to the code "network" and a
    // sentence for the user.
    auto sent = run(rt, send_json(client, c.url, "OpenAI"));
    ASSERT_FALSE(sent.ok()) << c.what;
    EXPECT_EQ(sent.error().code, "network") << c.what;
    EXPECT_EQ(sent.error().message, "Can't connect to OpenAI. Check your internet connection.") << c.what;
    // A connection whose handshake failed must not enter the pool, or a later request could go out
    // over it.
    EXPECT_EQ(client.idle_connections(), 0u);
  }
  EXPECT_TRUE(fake.requests().empty()) << "no request was sent over an unverified connection";
}

// A listener nobody accepts from: the kernel completes the connection, but
// no TLS answer ever comes. The handshake counts against the connect limit.
TEST(HttpsClient, ASilentHandshakeEndsAtTheConnectLimit) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one at bind; getsockname then writes it back
  // into the same struct for the URL.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(fd, 8), 0);
  // The client keeps a pointer to the clock, so the clock is declared first and destroyed last.
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClient client(HttpClientOptions{.clock = &clock});
  // Spawned rather than passed to run, which would block here while the clock still has to be
  // moved.
  auto task = rt.spawn(get_body(client, "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/"));
  // The deadline must be armed before the clock moves. Advancing earlier would count the limit
  // from the later time, and ten seconds in all would not reach it.
  ASSERT_TRUE(clock.wait_pending(1));
  // Nine seconds must leave the task running and the tenth must end it, which pins the limit from
  // both sides.
  clock.advance(std::chrono::seconds(9));
  EXPECT_FALSE(task.is_finished());
  clock.advance(std::chrono::seconds(1));
  auto r = task.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, HttpError::Kind::timeout);
  // No LangScope is set in this test, so the text is the Romanian one.
  EXPECT_EQ(r.error().description, "conectarea a durat mai mult de 10 s");
  ::close(fd);
}

}  // namespace
}  // namespace corvane
