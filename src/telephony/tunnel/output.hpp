#pragma once
// Reading what the tunnel program writes: its output split into lines, the
// quick tunnel's public address in a line, the error text of an " ERR "
// line, and the message shown when the program stops.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/phrase.hpp"

namespace corvane::telephony {

inline constexpr std::string_view kQuickTunnelDomain = "trycloudflare.com";

// "https://" followed by the first host in the line that is one label (not
// `api`) under the quick-tunnel domain; none when no occurrence gives one.
std::optional<std::string> quick_tunnel_url_find(std::string_view line);

// The text after the first " ERR " up to the next one, trimmed, at most 300
// characters; none for a line without " ERR ".
std::optional<std::string> tunnel_error_line(std::string_view line);

// "cloudflared stopped (code 1): last line." in the interface language;
// without a code or a last line those parts are left out.
std::string cloudflared_exit_message(std::optional<int> code, std::string_view last_line);
// The same unworded, for the stored state.
i18n::Phrase cloudflared_exit_phrase(std::optional<int> code, std::string_view last_line);

// Splits a byte stream into lines at each line feed, dropping the line feed
// and a carriage return before it; bytes that are not UTF-8 read as U+FFFD.
class LineSplitter {
 public:
  // Appends the complete lines of `bytes` to `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out);
  // The last line when the stream ended without a line feed.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

}  // namespace corvane::telephony
