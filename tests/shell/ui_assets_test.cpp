/*
 * Checks how a request path becomes a page file: a lookup in the asset table with fallbacks, then
 * the body, decompressed where it is stored as Brotli, and for html the security policy. The
 * fallback and policy tests use a small test table, while the type check walks the built-in one.
 * The policy is compared word for word, since a browser acts on its text.
 */
#include <gtest/gtest.h>

#include "common/test_page.hpp"
#include "platform/shell/page_policy.hpp"
#include "platform/shell/ui_assets.hpp"

namespace corvane::shell {
namespace {

TEST(UiAssets, PageFallbacksEndAtIndex) {
  auto table = testing::test_page_assets();
  struct Case {
    std::string_view request;
    std::string_view served;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/assets/test-page.js", "/assets/test-page.js"},
      {"/index", "/index.html"},            // + ".html"
      {"/", "/index.html"},                 // + "index.html"
      {"/agents/42", "/index.html"},        // a route: the page itself
      {"/ASSETS/test-page.js", "/index.html"},  // case-sensitive
  };
  for (const auto& c : cases) {
    // A path may be met as given, with ".html" or "index.html" added, or else by /index.html, so
    // that a route such as /agents/42 still loads the page.
    const UiAsset* a = ui_asset_resolve(table, c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
  }
  EXPECT_EQ(ui_asset_find(table, "/agents/42"), nullptr);
}

TEST(UiAssets, OnlyHtmlCarriesThePolicy) {
  auto page = ui_asset_response(testing::test_page_assets(), "/index.html");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->security_policy, page_security_policy());
  EXPECT_NE(page->body.find("<title>Corvane</title>"), std::string::npos);
  auto script = ui_asset_response(testing::test_page_assets(), "/assets/test-page.js");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_TRUE(script->security_policy.empty());
}

TEST(UiAssets, TableTypesMatchTheSniffingRule) {
  for (const auto& a : ui_assets()) {
    auto body = ui_asset_body(a);
    ASSERT_TRUE(body.ok());
    // The type is worked out from the decompressed bytes, as the first 16 of a Brotli body would
    // say nothing of the content; substr takes fewer from a shorter body.
    EXPECT_EQ(a.content_type, ui_content_type(a.path, body->substr(0, 16))) << a.path;
  }
  EXPECT_EQ(ui_content_type("/assets/x.woff2", "wOF2...."), "application/font-woff");
  EXPECT_EQ(ui_content_type("/assets/x.bin", "wOFF...."), "application/font-woff");
  EXPECT_EQ(ui_content_type("/assets/x.css", "body{}"), "text/css");
}

TEST(UiAssets, BrotliBodiesAreDecompressedAndDamageIsAnError) {
  // "hello" compressed with Brotli (quality 11).
  static constexpr char kHello[] = "\x0b\x02\x80\x68\x65\x6c\x6c\x6f\x03";
  // sizeof counts the literal's closing zero, which is not part of the stream, hence the - 1.
  UiAsset good{"/x.txt", "text/plain", std::string_view(kHello, sizeof kHello - 1), true};
  auto body = ui_asset_body(good);
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(*body, "hello");
  UiAsset bad{"/y.txt", "text/plain", "not brotli at all", true};
  EXPECT_FALSE(ui_asset_body(bad).ok());
  // No page in the table: nothing to fall back on.
  UiAsset only[] = {good};
  // The table lacks /index.html, the last fallback, so the lookup fails with the asked path in its
  // message.
  auto missing = ui_asset_response(only, "/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "asset not found: /nothing");
}

TEST(PagePolicy, SevenDirectivesAndAppendedHashes) {
  EXPECT_EQ(page_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; img-src 'self' data: blob: asset: http://asset.localhost; "
            "media-src 'self' blob: asset: http://asset.localhost; "
            "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost "
            "ws://127.0.0.1:* http://127.0.0.1:*");
  std::vector<std::string> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  // Hashes go after 'self' in script-src, in the order given, and style-src stays as it was.
  std::string with = page_security_policy(hashes);
  EXPECT_NE(with.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline';"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane::shell
