#include "telephony/tunnel/output.hpp"

#include <fmt/format.h>

#include "i18n/text.hpp"
#include "util/text.hpp"

namespace corvane::telephony {

namespace texts {
CORVANE_TEXT(kExitCode, "telephony.tunnel.exit_code", " (cod {})", " (code {})", " (codice {})", " (código {})");
CORVANE_TEXT(kStoppedWithLine, "telephony.tunnel.stopped_line", "cloudflared s-a oprit{}: {}.",
             "cloudflared stopped{}: {}.", "cloudflared si è fermato{}: {}.", "cloudflared se ha detenido{}: {}.");
CORVANE_TEXT(kStopped, "telephony.tunnel.stopped", "cloudflared s-a oprit{}.", "cloudflared stopped{}.",
             "cloudflared si è fermato{}.", "cloudflared se ha detenido{}.");
}  // namespace texts

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kErrMark = " ERR ";
constexpr std::size_t kErrorChars = 300;

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool quick_tunnel_host(std::string_view host) {
  const std::size_t suffix = kQuickTunnelDomain.size() + 1;
  if (host.size() <= suffix) return false;
  const std::string_view tail = host.substr(host.size() - suffix);
  if (tail[0] != '.' || tail.substr(1) != kQuickTunnelDomain) return false;
  const std::string_view label = host.substr(0, host.size() - suffix);
  return !label.empty() && label.find('.') == std::string_view::npos && label != "api";
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < s.size() && count < n; ++count) pos += util::utf8_next(s, pos).size;
  return std::string(s.substr(0, pos));
}

}  // namespace

std::optional<std::string> quick_tunnel_url_find(std::string_view line) {
  for (std::size_t at = line.find(kHttps); at != std::string_view::npos; at = line.find(kHttps, at + 1)) {
    const std::size_t start = at + kHttps.size();
    std::size_t end = start;
    while (end < line.size() && host_char(line[end])) ++end;
    const std::string_view host = line.substr(start, end - start);
    if (quick_tunnel_host(host)) return std::string(kHttps) + std::string(host);
  }
  return std::nullopt;
}

std::optional<std::string> tunnel_error_line(std::string_view line) {
  const std::size_t at = line.find(kErrMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kErrMark.size());
  if (const std::size_t next = rest.find(kErrMark); next != std::string_view::npos) rest = rest.substr(0, next);
  return first_chars(util::trim(rest), kErrorChars);
}

i18n::Phrase cloudflared_exit_phrase(std::optional<int> code, std::string_view last_line) {
  const i18n::Phrase piece = code ? i18n::phrase(texts::kExitCode, *code) : i18n::phrase_plain("");
  if (!last_line.empty()) return i18n::phrase(texts::kStoppedWithLine, piece, last_line);
  return i18n::phrase(texts::kStopped, piece);
}

std::string cloudflared_exit_message(std::optional<int> code, std::string_view last_line) {
  return i18n::phrase_text(cloudflared_exit_phrase(code, last_line));
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
  for (std::size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n')) {
    std::string_view piece = bytes.substr(0, nl);
    bytes.remove_prefix(nl + 1);
    std::string line;
    if (pending_.empty()) {
      line.assign(piece);
    } else {
      line = std::move(pending_);
      pending_.clear();
      line.append(piece);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(util::utf8_lossy(line));
  }
  pending_.append(bytes);
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string line = std::move(pending_);
  pending_.clear();
  return util::utf8_lossy(line);
}

}  // namespace corvane::telephony
