#pragma once
// The interface's files, built into the program. Both shell back-ends serve
// them under their own origin: the desktop window through its interface
// scheme, browser mode over loopback HTTP.
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::shell {

struct UiAsset {
  std::string_view path;          // absolute, case-sensitive ("/index.html")
  std::string_view content_type;  // what the response announces
  std::string_view bytes;         // stored body
  bool compressed = false;        // stored with Brotli, decompressed when served
};

// The built-in table: what the interface build emitted (page, script,
// stylesheet, fonts), each body stored with Brotli.
std::span<const UiAsset> ui_assets();
// The generated table itself (written by ui/scripts/embed-assets.mjs).
std::span<const UiAsset> ui_assets_built();

// Exact lookup in a table.
const UiAsset* ui_asset_find(std::span<const UiAsset> table, std::string_view path);
// Lookup with the page fallbacks: the path, the path + ".html", the path +
// "/index.html", then "/index.html" itself (routes live in the fragment).
const UiAsset* ui_asset_resolve(std::span<const UiAsset> table, std::string_view path);

// The served body (decompressed when stored compressed).
Result<std::string> ui_asset_body(const UiAsset& asset);

// Content type from the first bytes when they name a known kind (both font
// formats are "application/font-woff"), else from the extension.
std::string_view ui_content_type(std::string_view path, std::string_view first_bytes);

// What a request for an interface path answers.
struct UiResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string security_policy;  // "Content-Security-Policy" value; empty: none
};
// Resolves, decompresses and, for an HTML page, attaches the page policy
// (page_security_policy() with `script_hashes`). A path with nothing to
// serve fails with "asset not found: <path>".
Result<UiResponse> ui_asset_response(std::span<const UiAsset> table, std::string_view path,
                                     std::span<const std::string> script_hashes = {});

}  // namespace corvane::shell
