#pragma once
// The fixed configuration the program carries: identity, the package
// information, the one interface window, the page policy and asset scope,
// the plug-in settings and a few packaging values. Built once at start-up
// into the application context the shell starts with; read-only afterwards.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/permission_grant.hpp"
#include "platform/shell/ui_assets.hpp"

namespace corvane {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers ("" when none)
  std::string build;  // build metadata ("" when none)
};
// "1.0.0", "1.2.3-rc.1+abc". None when the text is not a semantic version.
std::optional<SemVer> semver_parse(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AssetScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PackagedConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The shell's window records, keys in the shell's order (one: "main").
  nlohmann::ordered_json windows;
  std::string security_policy;
  AssetScope asset_scope;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  // Plug-in name -> settings; only "updater".
  nlohmann::ordered_json plugins;

  // The window record with that label; none when there is no such window.
  const nlohmann::ordered_json* window(std::string_view label) const;
  // A plug-in's settings; none when the plug-in has no packaged settings.
  const nlohmann::ordered_json* plugin(std::string_view name) const;
};

// The configuration as packaged.
PackagedConfig packaged_config();

// The default window icon: a PNG image and its size.
struct WindowIcon {
  std::string_view png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The icon built into the program.
std::string_view window_icon_png();
// Reads the image header; a missing or unreadable image logs one warning
// with the reason and gives none.
std::optional<WindowIcon> window_icon_load(std::string_view png);

// The one record the shell starts with.
struct AppContext {
  PackagedConfig config;
  std::span<const shell::UiAsset> assets;
  std::optional<WindowIcon> icon;
  PackageInfo package;
  const PermissionGrant* grant = nullptr;
};

// Builds the context around the asset table. Fails only when the table has
// no readable "/index.html" (the page every route falls back to).
Result<AppContext> app_context_build(std::span<const shell::UiAsset> assets);

}  // namespace corvane
