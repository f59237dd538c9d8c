/*
 * Checks the table of built interface files that ui_assets() returns, and how requests are
 * answered from it. The first test walks the table, unpacks each entry with ui_asset_body and
 * counts entries by file extension. The second follows references from the page to its script and
 * stylesheet, and from the stylesheet to its fonts, looking the matched paths up in the same
 * table. The last asks for application routes and expects the page back with its security policy.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/shell/page_policy.hpp"
#include "platform/shell/ui_assets.hpp"

namespace corvane::shell {
namespace {

std::string body_of(std::string_view path) {
  const UiAsset* a = ui_asset_find(ui_assets(), path);
  // The ASSERT macros return without a value, so they cannot stand in a function that returns a
  // string. A failed lookup yields an empty text instead, and the caller's own searches then fail
  // too.
  EXPECT_NE(a, nullptr) << path;
  if (!a) return {};
  auto b = ui_asset_body(*a);
  EXPECT_TRUE(b.ok()) << path;
  return b.ok() ? *b : std::string();
}

TEST(InterfaceTable, WhatTheBuildEmitted) {
  int woff2 = 0, woff = 0, js = 0, css = 0, html = 0;
  std::set<std::string> faces;
  std::set<std::string> scripts;
  for (const auto& a : ui_assets()) {
    EXPECT_TRUE(a.compressed) << a.path;
    auto body = ui_asset_body(a);
    ASSERT_TRUE(body.ok()) << a.path << ": " << body.error().text();
    EXPECT_FALSE(body->empty()) << a.path;
    // Compression can enlarge a very small file, so the packed size may exceed the body, but by
    // less than 64 bytes.
    EXPECT_LT(a.bytes.size(), body->size() + 64) << a.path;
    EXPECT_EQ(a.content_type, ui_content_type(a.path, body->substr(0, 16))) << a.path;
    std::string p(a.path);
    EXPECT_FALSE(p.ends_with(".map")) << p;
    if (p.ends_with(".woff2")) {
      ++woff2;
      // Cutting at the last hyphen drops the hash and extension:
      // "/assets/inter-latin-400-normal-AbC.woff2" is kept as "/assets/inter-latin-400-normal".
      faces.insert(p.substr(0, p.rfind('-')));
    } else if (p.ends_with(".woff")) {
      ++woff;
    } else if (p.ends_with(".js")) {
      ++js;
      // The content hash may itself hold a hyphen: the names are matched by
      // their start.
      scripts.insert(p.starts_with("/assets/voice-worklets-") ? "voice-worklets"
                     : p.starts_with("/assets/index-")         ? "index"
                                                               : p);
    } else if (p.ends_with(".css")) {
      ++css;
    } else if (p.ends_with(".html")) {
      ++html;
    }
  }
  EXPECT_EQ(woff2, 12);
  EXPECT_EQ(woff, 12);
  EXPECT_EQ(html, 1);
  EXPECT_EQ(css, 1);
  // The interface script and the audio worklets.
  EXPECT_EQ(js, 2);
  EXPECT_EQ(scripts, (std::set<std::string>{"index", "voice-worklets"}));
  for (const char* face : {"/assets/inter-latin-400-normal", "/assets/inter-latin-ext-700-normal",
                           "/assets/jetbrains-mono-latin-600-normal", "/assets/jetbrains-mono-latin-ext-400-normal"}) {
    EXPECT_TRUE(faces.count(face)) << face;
  }
}

TEST(InterfaceTable, ThePageHasNoInlineScript) {
  const std::string page = body_of("/index.html");
  EXPECT_NE(page.find("<html lang=\"ro\" data-theme=\"light\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>Corvane</title>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  // Every script element loads a file of the table; none carries code.
  std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  int scripts = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator(); ++it) {
    ++scripts;
    std::smatch m = *it;
    EXPECT_TRUE(m[2].str().find_first_not_of(" \t\r\n") == std::string::npos) << "inline script: " << m[0];
    std::smatch src;
    // The match results in src point into the searched string, so the attributes need a named copy
    // that outlives the search.
    std::string attrs = m[1].str();
    ASSERT_TRUE(std::regex_search(attrs, src, std::regex(R"(src="([^"]+)\")"))) << m[0];
    EXPECT_NE(ui_asset_find(ui_assets(), src[1].str()), nullptr) << src[1];
  }
  EXPECT_EQ(scripts, 1);
  // The leading \s ties the match to the start of an attribute name: " onclick=" is caught, while
  // "description=" is not.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase))) << "inline handler";
  EXPECT_EQ(page.find("javascript:"), std::string::npos);
  // The stylesheet the page links is in the table and names the fonts it has.
  std::smatch css;
  ASSERT_TRUE(std::regex_search(page, css, std::regex(R"(href="(/assets/index-[^"]+\.css)\")")));
  const std::string sheet = body_of(css[1].str());
  std::regex font(R"(url\((/assets/[^)]+\.woff2?)\))");
  int fonts = 0;
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), font); it != std::sregex_iterator(); ++it) {
    ++fonts;
    EXPECT_NE(ui_asset_find(ui_assets(), (*it)[1].str()), nullptr) << (*it)[1];
  }
  // The 12 woff2 and 12 woff files counted in the first test. This counts references, so a font
  // named twice would count twice.
  EXPECT_EQ(fonts, 24);
}

TEST(InterfaceTable, RoutesFallBackToThePageWithItsPolicy) {
  for (const char* path : {"/", "/settings", "/agents/12", "/index"}) {
    auto r = ui_asset_response(ui_assets(), path);
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(r->content_type, "text/html") << path;
    EXPECT_EQ(r->security_policy, page_security_policy()) << path;
  }
}

}  // namespace
}  // namespace corvane::shell
