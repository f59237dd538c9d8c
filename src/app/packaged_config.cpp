/*
 * Assembles the application context from constants, the icon embedded at build time and the
 * caller's asset table. app_context_build drives it: the configuration comes first, since the
 * package's name and version are taken from it, then the start page is checked, then the icon is
 * read. A bad start page stops the build, while a bad icon only costs the window its picture.
 */
#include "app/packaged_config.hpp"

#include <charconv>

#include "base/app_id.hpp"
#include "base/log.hpp"
#include "platform/shell/page_policy.hpp"

// The window icon, pulled into the program as it is stored in the tree.
// The digest changes the compiled text whenever the image does.
__asm__(
    "  .section .rodata.corvane_icon,\"a\"\n"
    "  .balign 16\n"
    "  .globl corvane_icon_png\n  .hidden corvane_icon_png\n"
    "corvane_icon_png:  # " CORVANE_ICON_SHA256 "\n"
    "  .incbin \"" CORVANE_ICON_PNG "\"\n"
    "  .globl corvane_icon_png_end\n  .hidden corvane_icon_png_end\n"
    "corvane_icon_png_end:\n"
    "  .previous\n");
extern "C" {
// Only the addresses of these two labels matter: the first marks the image's first byte, the
// second the byte just past its last.
__attribute__((visibility("hidden"))) extern const char corvane_icon_png[];
__attribute__((visibility("hidden"))) extern const char corvane_icon_png_end[];
}

namespace corvane {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kLog = "lib/config";
constexpr std::string_view kUpdateEndpoint = "https://releases.corvane.ro/desktop/latest/download/latest.json";

// Takes plain decimal digits with no leading zero: "0" and "10" pass, "01" and "" don't. A number
// too big for 64 bits is refused by the error code, and "1x" by the end check, as reading stops at
// the x.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Checks dot-separated identifiers, where an empty part fails, as in "rc..1". With the flag set,
// an all-digit part longer than one character may not start with 0: "rc.01" fails, but "rc.01a"
// passes because the letter makes it text.
bool identifiers_ok(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool digits = true;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      if (c < '0' || c > '9') digits = false;
    }
    if (numeric_no_leading_zero && digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

ojson window_record() {
  ojson w = ojson::object();
  w["label"] = "main";
  w["create"] = true;
  w["url"] = "index.html";
  w["dragDropEnabled"] = true;
  w["center"] = true;
  w["width"] = 1280;
  w["height"] = 800;
  w["minWidth"] = 1024;
  w["minHeight"] = 680;
  w["resizable"] = true;
  w["maximizable"] = true;
  w["minimizable"] = true;
  w["closable"] = true;
  w["title"] = "Corvane";
  w["fullscreen"] = false;
  w["focus"] = true;
  w["focusable"] = true;
  w["transparent"] = false;
  w["maximized"] = false;
  w["visible"] = true;
  w["decorations"] = true;
  w["alwaysOnBottom"] = false;
  w["alwaysOnTop"] = false;
  w["visibleOnAllWorkspaces"] = false;
  w["contentProtected"] = false;
  w["skipTaskbar"] = false;
  w["noRedirectionBitmap"] = false;
  w["titleBarStyle"] = "Overlay";
  w["trafficLightPosition"] = {{"x", 18}, {"y", 22}};
  w["hiddenTitle"] = true;
  w["acceptFirstMouse"] = false;
  w["shadow"] = true;
  w["incognito"] = false;
  w["zoomHotkeysEnabled"] = false;
  w["browserExtensionsEnabled"] = false;
  w["useHttpsScheme"] = false;
  w["javascriptDisabled"] = false;
  w["allowLinkPreview"] = true;
  w["disableInputAccessoryView"] = false;
  w["scrollBarStyle"] = "default";
  w["limitNavigationsToAppBoundDomains"] = false;
  w["generalAutofillEnabled"] = true;
  return w;
}

// Reads four bytes, highest first: 00 00 02 00 gives 512. The caller makes sure that at + 3 is
// inside the text.
std::uint32_t be32(std::string_view s, std::size_t at) {
  // Goes through unsigned char, or a byte of 0x80 and up would widen as a negative number where
  // char is signed.
  auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

std::optional<SemVer> semver_parse(std::string_view text) {
  SemVer v;
  // Build metadata is cut off first because it may hold dashes itself: in "1.0.0+a-b" the dash
  // must not start a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_ok(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers_ok(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

const nlohmann::ordered_json* PackagedConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    auto it = w.find("label");
    // The pointer leads into this configuration's own records, so it is good only while they stay
    // in place.
    if (it != w.end() && it->is_string() && it->get_ref<const std::string&>() == label) return &w;
  }
  return nullptr;
}

const nlohmann::ordered_json* PackagedConfig::plugin(std::string_view name) const {
  auto it = plugins.find(std::string(name));
  return it == plugins.end() ? nullptr : &*it;
}

PackagedConfig packaged_config() {
  PackagedConfig c;
  c.product_name = std::string(kAppName);
  c.version = std::string(kAppVersion);
  c.identifier = std::string(kAppId);
  // An array even for one window, since the lookup by label goes through the entries and reads
  // each as a record.
  c.windows = ojson::array({window_record()});
  c.security_policy = std::string(shell::page_security_policy_configured());
  c.asset_scope.allow = {"$APPDATA/recordings/**"};
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  ojson updater = ojson::object();
  updater["endpoints"] = ojson::array({std::string(kUpdateEndpoint)});
  updater["pubkey"] = "";
  updater["windows"] = {{"installMode", "passive"}};
  c.plugins = ojson::object();
  c.plugins["updater"] = std::move(updater);
  return c;
}

std::string_view window_icon_png() {
  return std::string_view(corvane_icon_png, std::size_t(corvane_icon_png_end - corvane_icon_png));
}

std::optional<WindowIcon> window_icon_load(std::string_view png) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  std::string reason;
  // The 33 bytes asked for below are the 8-byte signature and the whole first chunk: length 4,
  // type 4, data 13, checksum 4. With fewer, the reads at 12, 16 and 20 could run past the end.
  if (png.empty()) {
    reason = "the image is missing";
  } else if (png.size() < 33 || !png.starts_with(kSignature) || png.substr(12, 4) != "IHDR") {
    reason = "not a PNG image";
  } else {
    WindowIcon icon{png, be32(png, 16), be32(png, 20)};
    // Each side may be 1 to 1024 pixels; 1024 by 1024 still passes.
    if (icon.width == 0 || icon.height == 0 || icon.width > 1024 || icon.height > 1024) {
      reason = "unusable image size";
    } else {
      return icon;
    }
  }
  log::warn(kLog, "pictograma ferestrei nu poate fi citită ({}); fereastra rămâne fără pictogramă", reason);
  return std::nullopt;
}

Result<AppContext> app_context_build(std::span<const shell::UiAsset> assets) {
  AppContext c;
  c.config = packaged_config();
  // A view of the caller's table, which must outlive the context.
  c.assets = assets;
  const shell::UiAsset* index = shell::ui_asset_find(c.assets, "/index.html");
  if (!index) return app_error_new(codes::internal, "the interface has no /index.html");
  // Reads the page once so that a broken one shows at start-up; the body itself isn't kept.
  CV_CHECK(shell::ui_asset_body(*index));
  c.icon = window_icon_load(window_icon_png());
  c.package.name = c.config.product_name;
  // A constant of the build: always a semantic version.
  c.package.version = semver_parse(c.config.version).value_or(SemVer{});
  c.package.authors = "Corvane";
  c.package.description = "Corvane — agenți vocali care răspund la telefon";
  c.package.package_name = "corvane";
  c.grant = &permission_grant();
  return c;
}

}  // namespace corvane
