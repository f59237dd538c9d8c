/*
 * Pins the settings built into the program, so a change to any of them has to be made here as
 * well. The context built from the interface's assets joins the configuration, the package details
 * and the permission grant; the window and plugin settings are then read straight from the
 * configuration. The rest covers the version parser, the window icon loader and the failure when
 * the assets lack the start page.
 */
#include <gtest/gtest.h>

#include "app/packaged_config.hpp"
#include "platform/shell/page_policy.hpp"

namespace corvane {
namespace {

TEST(PackagedConfig, IdentityAndPackage) {
  auto ctx = app_context_build(shell::ui_assets());
  ASSERT_TRUE(ctx) << ctx.error().text();
  EXPECT_EQ(ctx->config.product_name, "Corvane");
  EXPECT_EQ(ctx->config.version, "1.0.0");
  EXPECT_EQ(std::count(ctx->config.identifier.begin(), ctx->config.identifier.end(), '.'), 2);
  const PackageInfo& p = ctx->package;
  EXPECT_EQ(p.name, "Corvane");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.authors, "Corvane");
  EXPECT_EQ(p.description, "Corvane — agenți vocali care răspund la telefon");
  // The size is in bytes, not letters: 47 characters, plus two more bytes for the dash and one
  // more each for ț and ă, give 51.
  EXPECT_EQ(p.description.size(), 51u);
  EXPECT_EQ(p.package_name, "corvane");
  // Compares addresses: the context points at the one shared grant and holds no copy of its own.
  EXPECT_EQ(ctx->grant, &permission_grant());
  EXPECT_EQ(ctx->config.security_policy, shell::page_security_policy_configured());
  EXPECT_EQ(ctx->config.asset_scope.allow, std::vector<std::string>{"$APPDATA/recordings/**"});
  EXPECT_TRUE(ctx->config.asset_scope.deny.empty());
}

TEST(PackagedConfig, OneWindowLabelledMain) {
  PackagedConfig c = packaged_config();
  ASSERT_EQ(c.windows.size(), 1u);
  const auto* w = c.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(c.window("other"), nullptr);
  // Holds only while the JSON type keeps insertion order; with sorted keys "center" would come
  // before "label".
  EXPECT_EQ(w->begin().key(), "label");
  EXPECT_EQ((*w)["title"], "Corvane");
  EXPECT_EQ((*w)["width"], 1280);
  EXPECT_EQ((*w)["height"], 800);
  EXPECT_EQ((*w)["minWidth"], 1024);
  EXPECT_EQ((*w)["minHeight"], 680);
  EXPECT_EQ((*w)["url"], "index.html");
  for (const char* key : {"center", "resizable", "maximizable", "visible", "focus", "decorations", "create"}) {
    EXPECT_EQ((*w)[key], true) << key;
  }
  for (const char* key : {"fullscreen", "transparent", "maximized", "incognito", "useHttpsScheme", "zoomHotkeysEnabled"}) {
    EXPECT_EQ((*w)[key], false) << key;
  }
  // These keys must be absent altogether, as a key set to null would still count as contained.
  for (const char* key : {"maxWidth", "maxHeight", "x", "y", "userAgent", "theme", "parent", "proxyUrl"}) {
    EXPECT_FALSE(w->contains(key)) << key;
  }
}

TEST(PackagedConfig, OnlyTheUpdaterHasPluginSettings) {
  PackagedConfig c = packaged_config();
  EXPECT_EQ(c.plugins.size(), 1u);
  // A plugin without settings gives a null pointer, not an empty object.
  for (const char* other : {"opener", "dialog", "log", "autostart", "notification", "single-instance"}) {
    EXPECT_EQ(c.plugin(other), nullptr) << other;
  }
  const auto* u = c.plugin("updater");
  ASSERT_NE(u, nullptr);
  ASSERT_EQ((*u)["endpoints"].size(), 1u);
  EXPECT_TRUE((*u)["endpoints"][0].get<std::string>().starts_with("https://"));
  EXPECT_EQ((*u)["pubkey"], "");
  EXPECT_EQ((*u)["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));
  EXPECT_EQ(u->size(), 3u);
  EXPECT_EQ(c.icons.size(), 5u);
}

TEST(PackagedConfig, SemanticVersions) {
  auto v = semver_parse("2.10.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->minor, 10u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  // In turn: too few numbers, too many, a leading zero, a part that is no number, an empty
  // pre-release, a numeric pre-release with a leading zero, no text, and a prefix letter.
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01", "", "v1.0.0"}) {
    EXPECT_FALSE(semver_parse(bad)) << bad;
  }
}

TEST(PackagedConfig, WindowIconOrNoneWithAWarning) {
  auto icon = window_icon_load(window_icon_png());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  EXPECT_FALSE(window_icon_load(""));
  // This text is longer than the 24 bytes that lead up to the end of a PNG's width and height, so
  // it has to be refused for its content and not for being short.
  EXPECT_FALSE(window_icon_load("GIF89a not a png at all, not even close to one"));
}

TEST(PackagedConfig, ContextNeedsThePage) {
  shell::UiAsset only[] = {{"/assets/x.js", "text/javascript", "1", false}};
  auto ctx = app_context_build(only);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().message, "the interface has no /index.html");
}

}  // namespace
}  // namespace corvane
