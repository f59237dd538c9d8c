#pragma once
// Text from outside (a carrier, a SIP peer, an HTTP client, a tool server)
// as a log line may hold it: printable, on one line, and short. A peer's
// newline would otherwise start a line of its own making, and its terminal
// escapes would reach whoever reads the log in a terminal.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::log {

inline constexpr std::size_t kOutsideTextLimit = 200;

// `text` with every control character (C0, DEL, C1), the Unicode line and
// paragraph separators and the bidirectional controls written as an escape
// (\n, \r, \t, \xHH, \u{HHHH}), a backslash as \\, and each byte that is
// not UTF-8 as \xHH; at most `limit` characters of the text are kept, the
// cut marked with "…".
std::string outside_text(std::string_view text, std::size_t limit = kOutsideTextLimit);

// A text of several lines from outside (a whole SIP message in a debug
// trace): each line as outside_text writes it, whole, after `indent`, the
// lines joined by "\n". A line ends at LF or CR LF; any other control
// character, a lone CR among them, stays escaped inside its line, so the
// text can neither start a log line of its own nor steer a terminal.
std::string outside_lines(std::string_view text, std::string_view indent);

}  // namespace corvane::log
