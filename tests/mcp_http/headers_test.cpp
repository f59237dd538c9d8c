// The checks that run before any traffic: configured headers, the values of
// the per-request MCP headers, status texts, and the origin rule of an
// HTTP+SSE endpoint.
#include <gtest/gtest.h>

#include "mcp/http.hpp"
#include "mcp/sse_legacy.hpp"

namespace corvane {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Tab is the one control character in the table that a value may hold; CR, LF and DEL are refused.
// A CR or LF would end the header early and let the rest pass as another header.
TEST(McpHeaderMap, RefusesWhatHttpCannotCarry) {
  struct Case {
    Pairs headers;
    std::string message;  // empty: accepted
  } cases[] = {
      {{{"X K", "v"}}, "Numele headerului „X K” nu este valid."},
      {{{"", "v"}}, "Numele headerului „” nu este valid."},
      {{{"X-K", "a\nb"}}, "Valoarea headerului „X-K” conține caractere nepermise."},
      {{{"X-K", "a\rb"}}, "Valoarea headerului „X-K” conține caractere nepermise."},
      {{{"X-K", std::string("a\x7f", 2)}}, "Valoarea headerului „X-K” conține caractere nepermise."},
      {{{"X-K", "a\tb"}}, ""},
      {{{" X-K ", " v "}}, ""},
  };
  for (const auto& c : cases) {
    auto r = mcp_header_map(c.headers);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.headers[0].first;
      // Shows that blanks around a name are trimmed: " X-K " becomes "X-K", while the inner blank
      // of "X K" is refused.
      EXPECT_EQ(r->at(0).name, "X-K");
    } else {
      ASSERT_FALSE(r) << c.headers[0].first;
      EXPECT_EQ(r.error().code, "invalid_input");
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(McpHeaderMap, TheLastOfEqualNamesStays) {
  auto r = mcp_header_map({{"X-K", "first"}, {"Other", "o"}, {"x-k", "second"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  // Names are compared without case, so "x-k" replaces "X-K". The survivor keeps its later place,
  // after "Other".
  EXPECT_EQ(r->at(0).name, "Other");
  EXPECT_EQ(r->at(1).value, "second");
}

TEST(McpHeaderValue, UnsafeValuesGoAsBase64) {
  EXPECT_EQ(mcp_header_value_encode("get_weather"), "get_weather");
  EXPECT_EQ(mcp_header_value_encode("vreme în Iași"), "=?base64?dnJlbWUgw65uIElhyJlp?=");
  EXPECT_EQ(mcp_header_value_encode(" edge"), "=?base64?IGVkZ2U=?=");
  // A plain value that already looks like the wrapper must be wrapped too, or the receiver would
  // decode text that was never encoded.
  EXPECT_EQ(mcp_header_value_encode("=?base64?abc?="), "=?base64?PT9iYXNlNjQ/YWJjPz0=?=");
  // Tab is encoded here, although mcp_header_map accepts it in a configured value.
  EXPECT_EQ(mcp_header_value_encode("a\tb"), "=?base64?YQli?=");
}

TEST(McpHttpStatusText, CarriesTheReasonPhrase) {
  EXPECT_EQ(mcp_http_status_text(302), "HTTP 302 Found");
  EXPECT_EQ(mcp_http_status_text(401), "HTTP 401 Unauthorized");
  EXPECT_EQ(mcp_http_status_text(500), "HTTP 500 Internal Server Error");
  // A code without a known phrase leaves no trailing blank.
  EXPECT_EQ(mcp_http_status_text(299), "HTTP 299");
}

TEST(UrlSameOrigin, SchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080/sse", "http://127.0.0.1:8080/messages?session=1", true},
      {"http://127.0.0.1:8080/sse", "http://127.0.0.1:8081/messages", false},
      {"http://example.test/sse", "http://example.test:80/messages", true},
      {"https://example.test/sse", "https://EXAMPLE.test:443/m", true},
      {"https://example.test/sse", "http://example.test/m", false},
      {"http://example.test/sse", "http://other.test/m", false},
      {"http://example.test/sse", "not a url", false},
  };
  // Path and query play no part, the host is compared without case, and a missing port means 80
  // for http and 443 for https. A text that does not parse matches nothing.
  for (const auto& c : cases) EXPECT_EQ(url_same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace corvane
