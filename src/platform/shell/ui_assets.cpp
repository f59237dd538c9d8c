/*
 * Finds a built-in interface file for a request path, unpacks it and wraps it as a response.
 * ui_asset_response is the full path: resolve with page fallbacks, take the body, then add the
 * page policy for HTML. The lookups work on whatever table the caller passes and return pointers
 * into it, so that table must outlive the result.
 */
#include "platform/shell/ui_assets.hpp"

#include <brotli/decode.h>

#include "platform/shell/page_policy.hpp"

namespace corvane::shell {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  // The length test comes first because the subtraction would wrap for a text shorter than the
  // tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::span<const UiAsset> ui_assets() { return ui_assets_built(); }

const UiAsset* ui_asset_find(std::span<const UiAsset> table, std::string_view path) {
  for (const auto& a : table) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

// The order matters: an exact entry wins over a fallback. "/docs/" tries "/docs/", "/docs/.html"
// and then "/docs/index.html", the trailing slash being dropped so it is not doubled. Null is
// returned only when the table has no "/index.html".
const UiAsset* ui_asset_resolve(std::span<const UiAsset> table, std::string_view path) {
  if (auto* a = ui_asset_find(table, path)) return a;
  std::string p(path);
  if (auto* a = ui_asset_find(table, p + ".html")) return a;
  std::string dir = p;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (auto* a = ui_asset_find(table, dir + "/index.html")) return a;
  return ui_asset_find(table, "/index.html");
}

Result<std::string> ui_asset_body(const UiAsset& asset) {
  if (!asset.compressed) return std::string(asset.bytes);
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return app_error_new(codes::internal, "brotli: out of memory");
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.bytes.data());
  std::size_t avail_in = asset.bytes.size();
  // Starts at this value only to enter the loop; the decoder sets the real result on the first
  // pass.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass empties the decoder into a fresh 16 KiB buffer. Cut-off input makes the decoder ask
  // for more input, which ends the loop and is reported below as a corrupt asset.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[16384];
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is what remains unused, so the difference is what this pass produced.
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) {
    return app_error_new(codes::internal, "asset corrupt: " + std::string(asset.path));
  }
  return out;
}

std::string_view ui_content_type(std::string_view path, std::string_view first_bytes) {
  // Signatures are tested before extensions, so the content outranks a misleading file name.
  if (first_bytes.starts_with("wOF2") || first_bytes.starts_with("wOFF")) return "application/font-woff";
  if (first_bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (first_bytes.starts_with("<svg")) return "image/svg+xml";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".woff2") || ends_with(path, ".woff")) return "application/font-woff";
  return "application/octet-stream";
}

Result<UiResponse> ui_asset_response(std::span<const UiAsset> table, std::string_view path,
                                     std::span<const std::string> script_hashes) {
  const UiAsset* a = ui_asset_resolve(table, path);
  if (!a) return app_error_new(codes::not_found, "asset not found: " + std::string(path));
  CV_TRY(body, ui_asset_body(*a));
  UiResponse r;
  r.content_type = std::string(a->content_type);
  r.body = std::move(body);
  // The comparison is exact, so a table entry must carry plain "text/html", without a charset
  // parameter, to receive the policy.
  if (r.content_type == "text/html") r.security_policy = page_security_policy(script_hashes);
  return r;
}

}  // namespace corvane::shell
