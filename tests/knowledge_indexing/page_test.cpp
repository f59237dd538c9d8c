// The web page download against the fake server's routes: content types,
// statuses, the body limit, a broken body, redirects and the time limit on
// the manual clock.
#include <gtest/gtest.h>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "knowledge/page.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::knowledge {
namespace {

using nlohmann::json;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// `extra` is merged last, so a key it shares with the base entry, such as `method`, would win.
json route(const std::string& path, json extra) {
  json r = {{"method", "GET"}, {"path", path}};
  r.update(extra);
  return r;
}

// `to` is sent as the Location header just as given, which lets a test use relative targets and
// other schemes.
json redirect(const std::string& path, const std::string& to, int status = 302) {
  return route(path, {{"status", status}, {"headers", {{"Location", to}}}});
}

std::string piece_of(std::size_t n) { return std::string(n, 'a'); }

TEST(PageKind, ContentTypes) {
  struct Case {
    std::optional<std::string> type;
    DocKind kind;
    std::optional<std::string> charset;
  };
  // A missing type counts as a web page, and a charset of non-ASCII bytes is dropped without
  // failing the page. An octet-stream is taken as a PDF by the file name in its parameter. Type
  // and charset are matched without regard to case: the quoted "ISO-8859-2" comes back unquoted
  // and in lower case.
  const std::vector<Case> cases = {
      {std::nullopt, DocKind::url, std::nullopt},
      {std::string("text/html; charset=\xC8\x99"), DocKind::url, std::nullopt},
      {std::string("application/xhtml+xml"), DocKind::url, std::nullopt},
      {std::string("application/rss+xml"), DocKind::url, std::nullopt},
      {std::string("text/plain"), DocKind::txt, std::nullopt},
      {std::string("text/csv"), DocKind::txt, std::nullopt},
      {std::string("application/pdf"), DocKind::pdf, std::nullopt},
      {std::string("application/octet-stream; name=report.pdf"), DocKind::pdf, std::nullopt},
      {std::string("Text/HTML; Charset=\"ISO-8859-2\""), DocKind::url, std::string("iso-8859-2")},
  };
  for (const auto& c : cases) {
    auto r = page_content_kind(c.type);
    ASSERT_TRUE(r.ok()) << c.type.value_or("none");
    EXPECT_EQ(r->kind, c.kind) << c.type.value_or("none");
    EXPECT_EQ(r->charset, c.charset) << c.type.value_or("none");
  }
  // The refusal is a translated text, so the language is fixed before it is compared. The message
  // names the bare type, without the charset parameter.
  ui_language_set(std::uint8_t{0});
  auto json_type = page_content_kind(std::string("application/json; charset=utf-8"));
  ASSERT_FALSE(json_type.ok());
  EXPECT_EQ(json_type.error().code, codes::invalid_input);
  EXPECT_EQ(json_type.error().message, "Linkul duce la un fișier de tip „application/json”, care nu poate fi indexat.");
}

TEST(PageHost, LocalAddresses) {
  // Loopback, private, link-local and unspecified addresses, the names under localhost, and IPv6
  // with and without brackets; the last is an IPv4 loopback address in its mapped form.
  for (const char* h : {"127.0.0.1", "127.9.9.9", "localhost", "a.localhost", "10.1.2.3", "172.16.0.1", "192.168.1.1",
                        "169.254.1.1", "0.0.0.0", "[::1]", "::1", "fd00::1", "fe80::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(page_host_is_local(h)) << h;
  for (const char* h : {"example.com", "8.8.8.8", "172.32.0.1", "[2001:db8::1]"}) EXPECT_FALSE(page_host_is_local(h)) << h;
}

class Download : public ::testing::Test {
 protected:
  // The tests compare whole messages, so each one starts from the same interface language.
  void SetUp() override { ui_language_set(std::uint8_t{0}); }
  // block_on returns only when the download has ended, so the client passed by value lives as long
  // as the request that uses it.
  Result<PageDownload> get(const FakeProvider& fake, const std::string& path, HttpClient http = HttpClient{}) {
    return rt.block_on(page_download(http, fake.base() + path));
  }
  runtime::Runtime rt;
};

TEST_F(Download, StatusTypeAndAccept) {
  FakeProviderOptions o;
  o.routes = json::array({route("/ok", {{"text", "salut"}, {"headers", {{"Content-Type", "text/plain; charset=windows-1250"}}}}),
                          route("/missing", {{"status", 404}, {"text", "no"}}),
                          route("/json", {{"json", {{"a", 1}}}})});
  FakeProvider fake(o);
  auto ok = get(fake, "/ok");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->bytes, "salut");
  EXPECT_EQ(ok->kind, DocKind::txt);
  EXPECT_EQ(ok->charset, "windows-1250");
  // The log keeps the order of arrival, so entry 0 is the request for /ok; header names are looked
  // up in lower case.
  EXPECT_EQ(fake.requests()[0]["headers"]["accept"], std::string(kPageAccept));

  auto missing = get(fake, "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, codes::provider);
  EXPECT_EQ(missing.error().message, "Pagina a răspuns cu eroarea 404.");
  // This answer is refused for its content type, with the same text page_content_kind() gives.
  auto json_page = get(fake, "/json");
  ASSERT_FALSE(json_page.ok());
  EXPECT_EQ(json_page.error().message, "Linkul duce la un fișier de tip „application/json”, care nu poate fi indexat.");
}

TEST_F(Download, BodyLimitAndBrokenBody) {
  const std::string piece = piece_of(64 * 1024);
  json text = {{"Content-Type", "text/plain"}};
  FakeProviderOptions o;
  // 240 pieces of 65,536 bytes make 15,728,640, exactly 15 MiB. That size is still accepted, and
  // /over goes beyond it by a single byte.
  o.routes = json::array({route("/exact", {{"headers", text}, {"pieces", {{{"text", piece}, {"repeat", 240}}}}}),
                          route("/over", {{"headers", text}, {"pieces", {{{"text", piece}, {"repeat", 240}}, {{"text", "b"}}}}}),
                          route("/cut", {{"headers", text}, {"pieces", {{{"text", "abc"}}}}, {"disconnect", true}})});
  FakeProvider fake(o);
  auto exact = get(fake, "/exact");
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(exact->bytes.size(), kPageBodyLimit);
  auto over = get(fake, "/over");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, codes::invalid_input);
  EXPECT_EQ(over.error().message, "Pagina este prea mare (peste 15 MB).");
  // The three bytes that arrived are not handed back as a short page: a connection lost in
  // mid-body makes the whole download a network error.
  auto cut = get(fake, "/cut");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().code, codes::network);
  EXPECT_EQ(cut.error().message, "Descărcarea paginii s-a întrerupt.");
}

TEST_F(Download, RedirectsTwoFollowedSixthRefused) {
  // The second hop has the relative target "page", which resolves against /b to /page; the chain
  // also mixes 302 and 301.
  json routes = json::array({redirect("/a", "/b"), redirect("/b", "page", 301), route("/page", {{"text", "gata"}})});
  // /r1 to /r6 are six redirects before the text at /r7, while the /s chain, entered at /s2, has
  // five before /s7. Together they fix the limit from both sides.
  for (int i = 1; i <= 6; ++i) routes.push_back(redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1), 307));
  routes.push_back(route("/r7", {{"text", "never"}}));
  for (int i = 2; i <= 6; ++i) routes.push_back(redirect("/s" + std::to_string(i), "/s" + std::to_string(i + 1)));
  routes.push_back(route("/s7", {{"text", "five"}}));
  routes.push_back(redirect("/ftp", "ftp://127.0.0.1/x"));
  FakeProviderOptions o;
  o.routes = routes;
  FakeProvider fake(o);
  auto two = get(fake, "/a");
  ASSERT_TRUE(two.ok()) << two.error().text();
  EXPECT_EQ(two->bytes, "gata");
  auto five = get(fake, "/s2");
  ASSERT_TRUE(five.ok()) << five.error().text();
  EXPECT_EQ(five->bytes, "five");
  auto six = get(fake, "/r1");
  ASSERT_FALSE(six.ok());
  // The sixth redirect is not followed, and its own status becomes the error, so the text at /r7
  // is never returned.
  EXPECT_EQ(six.error().message, "Pagina a răspuns cu eroarea 307.");
  auto ftp = get(fake, "/ftp");
  ASSERT_FALSE(ftp.ok());
  // A target that is not http is treated like one too many: the redirect's 302 is reported as the
  // page's answer.
  EXPECT_EQ(ftp.error().message, "Pagina a răspuns cu eroarea 302.");
}

TEST_F(Download, PublicAddressNeverRedirectsToALocalOne) {
  FakeProviderOptions o;
  o.routes = json::array({route("/pub", {{"status", 302}}), route("/page", {{"text", "local"}})});
  FakeProvider fake(o);
  // The fake's port under a public name, its redirect to the loopback address.
  HttpClientOptions opts;
  // The client connects public.test to the loopback address, so the URL carries a public name
  // while the request stays on this machine.
  opts.resolve = {{"public.test", "127.0.0.1"}};
  HttpClient http(opts);
  FakeProviderOptions o2;
  // The server behind the public name sends the client on to the other one, which stands for the
  // local target.
  o2.routes = json::array({redirect("/pub", fake.base() + "/page")});
  FakeProvider pub(o2);
  const std::string url = "http://public.test:" + std::to_string(pub.port()) + "/pub";
  auto refused = rt.block_on(page_download(http, url));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Pagina a răspuns cu eroarea 302.");
  // The error alone would not tell whether the target had been contacted; its empty request log
  // does.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Download, StallIsTheTimeoutOnTheManualClock) {
  FakeProviderOptions o;
  // The stall is ten minutes of real time, far longer than the test should run; the download has
  // to end through the clock instead.
  o.routes = json::array({route("/slow", {{"stall_ms", 600000}, {"text", "late"}})});
  FakeProvider fake(o);
  // Declared before the client, which keeps a pointer to it, so the clock is destroyed after the
  // client.
  runtime::ManualClock clock;
  HttpClientOptions opts;
  opts.clock = &clock;
  HttpClient http(opts);
  // Spawned rather than blocked on, because this thread has to move the clock while the download
  // is waiting.
  auto task = rt.spawn(page_download(http, fake.base() + "/slow"));
  // The clock may move only once the request has reached the server. Moved earlier, the 30 seconds
  // could start from the later time, and nothing would advance the clock again.
  ASSERT_TRUE(fake.wait_for([](const json& l) { return l.value("path", "") == "/slow"; }, std::chrono::seconds(60)));
  // One second beyond the limit of 30.
  clock.advance(std::chrono::seconds(31));
  auto r = task.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, codes::timeout);
  EXPECT_EQ(r.error().message, "Pagina nu a răspuns în 30 de secunde.");
}

TEST_F(Download, NothingListeningIsUnreachable) {
  auto r = rt.block_on(page_download(HttpClient{}, "http://127.0.0.1:9/x"));
  ASSERT_FALSE(r.ok());
  // The same code as for a body cut short, so only the message tells the two failures apart.
  EXPECT_EQ(r.error().code, codes::network);
  EXPECT_EQ(r.error().message, "Pagina nu a putut fi descărcată. Verifică adresa și conexiunea la internet.");
}

}  // namespace
}  // namespace corvane::knowledge
