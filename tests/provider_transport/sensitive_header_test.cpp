// Credentials in request headers: sent as given, hidden wherever the header
// or its request is printed.
#include <gtest/gtest.h>

#include <sstream>

#include "common/fake_provider.hpp"
#include "provider_transport/test_util.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using testing::FakeProvider;
using namespace transport_test;

// Puts a different secret in the query string, the bearer header and a header marked sensitive.
// The order of the calls matters: the test picks headers[0] and headers[2] by position, and
// Content-Type comes last, from the body.
HttpRequest with_credentials(const std::string& url) {
  return HttpRequest::post(url + "?key=q-secret")
      .bearer_auth("tok-secret")
      .header("X-Plain", "shown")
      .sensitive_header("X-Api-Key", "k-secret")
      .bytes("{}", "application/json");
}

TEST(HttpSensitiveHeaders, PrintedHiddenAndSentInFull) {
  const HttpRequest req = with_credentials("https://api.example.test/v1/things");
  std::ostringstream streamed;
  streamed << req;
  // Whole requests and single headers are both printed, each through more than one route, since a
  // route that bypassed the hiding would leak on its own.
  const std::vector<std::string> renderings = {http_request_text(req), fmt::format("{}", req), streamed.str(),
                                               ::testing::PrintToString(req.headers[0]),
                                               fmt::format("{}", req.headers[2])};
  for (const std::string& shown : renderings) {
    for (const char* secret : {"tok-secret", "k-secret", "q-secret"}) {
      EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    }
  }
  // The query string is left out altogether rather than masked, and the body shows only its size:
  // "{}" is 2 bytes.
  EXPECT_EQ(http_request_text(req),
            "POST https://api.example.test/v1/things\n"
            "Authorization: [hidden]\nX-Plain: shown\nX-Api-Key: [hidden]\nContent-Type: application/json\n"
            "body: 2 bytes");
  HttpRequest basic = HttpRequest::get("https://a.example.test/").basic_auth("user", "pw-secret");
  EXPECT_TRUE(basic.headers[0].sensitive);
  EXPECT_EQ(http_header_text(basic.headers[0]), "Authorization: [hidden]");

  FakeProvider fake({.routes = {route("POST", "/v1/things", {{"status", 200}})}});
  runtime::Runtime rt;
  HttpClient client;
  // Client and request come in as parameters, so the coroutine frame owns them across each
  // suspension.
  auto status = run(rt, [](HttpClient c, HttpRequest r) -> boost::asio::awaitable<int> {
    auto sent = co_await c.send(std::move(r));
    // A failed send gives 0, which the check for 200 below then reports.
    if (!sent) co_return 0;
    (void)co_await sent->read_all();
    co_return sent->status();
  }(client, with_credentials(fake.base() + "/v1/things")));
  EXPECT_EQ(status, 200);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The full value arrives, with the "Bearer " prefix that bearer_auth put before the token.
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer tok-secret");
  EXPECT_EQ(reqs[0]["headers"]["x-api-key"], "k-secret");
  EXPECT_EQ(reqs[0]["headers"]["x-plain"], "shown");
}

}  // namespace
}  // namespace corvane
