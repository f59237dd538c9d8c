/*
 * Turns SIP bytes into messages and messages back into bytes. The datagram parser and the stream
 * framer share one path: split_head cuts the head into lines, read_head builds and checks the
 * start line and headers, and content_length decides how far the body reaches. A parse error
 * carries a text and a status: 400 or 505 together with the message when a response can be built
 * from it, 0 when it can't. Header names are expanded from their one-letter forms while parsing
 * and again on lookup, so callers may use either form. Lines and header lookups are views, valid
 * only while the bytes or message behind them stay unchanged.
 */
#include "telephony/sip/stack/message.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvane::sip::stack {

namespace {

// Keys must be lower case, because sip_header_long_name lowers the name before comparing. The size
// must equal the number of rows: a spare slot would hold an empty key, and the lookup reads its
// first character.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kCompact = {{
    {"a", "Accept-Contact"},   {"b", "Referred-By"},     {"c", "Content-Type"},   {"d", "Request-Disposition"},
    {"e", "Content-Encoding"}, {"f", "From"},            {"i", "Call-ID"},        {"j", "Reject-Contact"},
    {"k", "Supported"},        {"l", "Content-Length"},  {"m", "Contact"},        {"o", "Event"},
    {"r", "Refer-To"},         {"s", "Subject"},         {"t", "To"},             {"u", "Allow-Events"},
    {"v", "Via"},              {"x", "Session-Expires"}, {"y", "Identity"},
}};

// Folds ASCII letters only and ignores the locale, so header names compare the same on every
// machine.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Returns a view into the input and copies nothing. CR and LF are not stripped here; split_head
// has already taken line endings off.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The punctuation that SIP allows in a token next to letters and digits. Space, colon and slash
  // are absent, so "Call ID" is no header name.
  return std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Accepts plain decimal digits only: no sign, no spaces, no empty text. The cap of 10 characters
// keeps the sum far below the 64-bit limit, so the multiplication can't wrap before the check
// against `max`. Leading zeros count towards the cap.
std::optional<std::uint64_t> read_number(std::string_view s, std::uint64_t max) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// Lines of the header section, each without its line ending.
struct Section {
  // Views into the data given to split_head; that buffer must outlive the section and stay
  // unmodified.
  std::vector<std::string_view> lines;
  std::size_t body_at = 0;  // offset of the first body byte
  bool complete = false;    // the blank line was found
};

// Splits the head of `data` into lines up to the first blank line. Stops
// with an error text at the first limit passed.
std::optional<std::string> split_head(std::string_view data, const SipLimits& limits, Section& out) {
  out.lines.reserve(24);
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t nl = data.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? data.size() : nl;
    std::string_view line = data.substr(at, end - at);
    // The CR is optional, so a line ended by a bare LF is accepted as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Measured without the line ending, so a line of exactly the limit still passes.
    if (line.size() > limits.line) return "line longer than " + std::to_string(limits.line) + " bytes";
    std::size_t next = nl == std::string_view::npos ? data.size() : nl + 1;
    // Counts everything consumed so far, line endings and leading blank lines included, so padding
    // in front of the start line uses up the same allowance.
    if (next > limits.headers) return "header section larger than " + std::to_string(limits.headers) + " bytes";
    at = next;
    if (line.empty()) {
      if (out.lines.empty()) continue;  // leading blank lines
      out.body_at = at;
      out.complete = true;
      return std::nullopt;
    }
    out.lines.push_back(line);
  }
  // Reached only when the data ran out before a blank line. `complete` stays false, and the caller
  // decides whether that is an error.
  out.body_at = data.size();
  return std::nullopt;
}

// A request with a foreign version is not an error at this level, only a false `version_ok`: its
// headers must still be read so that read_head can answer it with 505.
struct Head {
  SipMessage msg;
  bool version_ok = true;
};

// Fills `h` from the first line, or returns why it can't be read. A line starting with "SIP/" is
// taken for a response, since a request starts with its method and "/" is no token character.
std::optional<std::string> read_start_line(std::string_view line, Head& h) {
  if (line.starts_with("SIP/") ) {
    // Response: SIP-Version SP Status-Code SP Reason-Phrase
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return "response line without status";
    std::string_view version = line.substr(0, sp);
    std::string_view rest = line.substr(sp + 1);
    std::size_t sp2 = rest.find(' ');
    // With no second space `sp2` is npos and substr takes all that is left, so "SIP/2.0 200" is
    // read as status 200 with an empty reason.
    std::string_view code = rest.substr(0, sp2);
    auto status = read_number(code, 699);
    // The length check refuses "0200", which read_number alone would accept as 200. Accepted codes
    // run from 100 to 699.
    if (code.size() != 3 || !status || *status < 100) return "bad status code";
    h.msg.request = false;
    h.msg.status = int(*status);
    h.msg.reason = sp2 == std::string_view::npos ? "" : std::string(rest.substr(sp2 + 1));
    h.version_ok = version == "SIP/2.0";
    // A response of another version is refused at once, as nobody answers a response.
    if (!h.version_ok) return "unsupported version " + std::string(version);
    return std::nullopt;
  }
  // Request: Method SP Request-URI SP SIP-Version
  std::size_t sp1 = line.find(' ');
  // Searching from the end leaves any surplus space inside the URI, where the check below finds
  // it. "INVITE sip:a b SIP/2.0" gives the URI "sip:a b" and is refused; so is a line with a space
  // after the version.
  std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return "bad request line";
  std::string_view method = line.substr(0, sp1);
  std::string_view uri = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method)) return "bad method";
  // The colon is the least that a URI with a scheme must have; nothing else of its syntax is
  // checked here.
  if (uri.empty() || uri.find(' ') != std::string_view::npos || uri.find(':') == std::string_view::npos) {
    return "bad Request-URI";
  }
  h.msg.request = true;
  h.msg.method = std::string(method);
  h.msg.uri = std::string(uri);
  if (!version.starts_with("SIP/")) return "bad request line";
  h.version_ok = version == "SIP/2.0";
  return std::nullopt;
}

// Appends the headers to `msg` in the order received. On an error `msg` keeps those read so far,
// so callers must not use it then.
std::optional<std::string> read_headers(const std::vector<std::string_view>& lines, const SipLimits& limits,
                                        SipMessage& msg) {
  msg.headers.reserve(lines.size());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.front() == ' ' || line.front() == '\t') {
      if (msg.headers.empty()) return "continuation line before any header";
      std::string_view more = trim_ws(line);
      std::string& value = msg.headers.back().value;
      // Folded lines are joined with one space: "Subject: a" followed by "   b" becomes "a b". A
      // continuation of white space alone adds nothing.
      if (!more.empty()) {
        if (!value.empty()) value += ' ';
        value += more;
      }
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return "header line without a colon";
    // Trimming before the token check lets "Via : x" through, with white space ahead of the colon.
    std::string_view name = trim_ws(line.substr(0, colon));
    if (!is_token(name)) return "bad header name";
    // Counts headers, not lines: continuation lines were handled above and don't add to it.
    if (msg.headers.size() >= limits.header_count) {
      return "more than " + std::to_string(limits.header_count) + " headers";
    }
    msg.headers.push_back({std::string(sip_header_long_name(name)), std::string(trim_ws(line.substr(colon + 1)))});
  }
  return std::nullopt;
}

// Via, From, To, Call-ID and CSeq are what a response is built from.
bool answerable(const SipMessage& m) {
  // Asks only for presence, so an empty value passes. A request with an empty To therefore gets
  // 400, while one with no To at all gets no answer.
  return m.header("Via") && m.header("From") && m.header("To") && m.header("Call-ID") && m.header("CSeq");
}

// The rules for a usable message, tested in an order that matters: once the first loop has passed,
// CSeq exists and can be dereferenced below.
std::optional<std::string> check_required(const SipMessage& m) {
  for (std::string_view name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
    auto v = m.header(name);
    if (!v || v->empty()) return "missing " + std::string(name);
  }
  // Headers that hold one value: a second one leaves the message ambiguous.
  for (std::string_view name : {"To", "From", "Call-ID", "CSeq", "Max-Forwards", "Content-Length"}) {
    if (m.headers_named(name).size() > 1) return "more than one " + std::string(name);
  }
  std::string_view cseq = *m.header("CSeq");
  std::size_t sp = cseq.find_first_of(" \t");
  if (sp == std::string_view::npos) return "bad CSeq";
  // The highest number accepted is 2147483647. For "314159 INVITE" the number is the part before
  // the first space or tab and the method is the trimmed rest.
  auto number = read_number(cseq.substr(0, sp), 0x7fffffffu);
  std::string_view method = trim_ws(cseq.substr(sp));
  if (!number || !is_token(method)) return "bad CSeq";
  // Compared with case, unlike header names: "invite" doesn't match INVITE. A response has no
  // method of its own to compare with, so only requests are tested.
  if (m.request && method != m.method) return "CSeq method differs from the request's";
  return std::nullopt;
}

// The Content-Length headers: none, or one length they all agree on.
std::variant<std::monostate, std::size_t, std::string> content_length(const SipMessage& m, std::size_t max) {
  std::optional<std::size_t> len;
  for (std::string_view v : m.headers_named("Content-Length")) {
    auto n = read_number(v, max);
    if (!n) return std::string("bad Content-Length");
    if (len && *len != *n) return std::string("conflicting Content-Length");
    len = std::size_t(*n);
  }
  if (!len) return std::monostate{};
  return *len;
}

// Reads the head (start line and headers) of a message.
std::variant<Head, SipParseError> read_head(const Section& section, const SipLimits& limits) {
  Head h;
  if (section.lines.empty()) return SipParseError{"empty message", 0};
  if (auto e = read_start_line(section.lines[0], h)) {
    // A request whose line is readable but whose version is not 2.0 is
    // answered 505 once its headers say where to.
    if (h.msg.request && !h.msg.method.empty() && !h.version_ok) {
      SipMessage probe = h.msg;
      if (!read_headers(section.lines, limits, probe) && answerable(probe)) return SipParseError{*e, 505, probe};
    }
    // Any other bad request line (white space in or around the
    // Request-URI, after the version) gets 400 where its headers allow one,
    // so that its sender stops retransmitting.
    const std::string_view line = section.lines[0];
    // Without a space substr yields the whole line, so a lone "OPTIONS" still counts as a method
    // here.
    if (!line.starts_with("SIP/") && is_token(line.substr(0, line.find(' ')))) {
      SipMessage probe;
      probe.request = true;
      probe.method = std::string(line.substr(0, line.find(' ')));
      // The probe has no URI, only the method and headers, which is enough for a response. The
      // full check_required applies, so the CSeq method must match the word taken from the broken
      // line.
      if (!read_headers(section.lines, limits, probe) && !check_required(probe)) return SipParseError{*e, 400, probe};
    }
    return SipParseError{*e, 0};
  }
  if (auto e = read_headers(section.lines, limits, h.msg)) return SipParseError{*e, 0};
  if (h.msg.request && !h.version_ok) {
    // The version is judged before check_required, so a SIP/3.0 request with a doubled header gets
    // 505, not 400.
    if (answerable(h.msg)) return SipParseError{"unsupported version", 505, h.msg};
    return SipParseError{"unsupported version", 0};
  }
  if (auto e = check_required(h.msg)) {
    if (h.msg.request && answerable(h.msg)) return SipParseError{*e, 400, h.msg};
    return SipParseError{*e, 0};
  }
  return h;
}

}  // namespace

bool sip_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns either a view of the static table or the caller's own `name`, so the result may live no
// longer than the argument. Single letters outside the table come back unchanged.
std::string_view sip_header_long_name(std::string_view name) {
  if (name.size() != 1) return name;
  char c = lower(name[0]);
  for (const auto& [compact, full] : kCompact) {
    if (compact[0] == c) return full;
  }
  return name;
}

// Gives the first match as a view into this message; changing the headers may leave it dangling.
std::optional<std::string_view> SipMessage::header(std::string_view name) const {
  std::string_view want = sip_header_long_name(name);
  for (const auto& h : headers) {
    if (sip_iequals(h.name, want)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> SipMessage::headers_named(std::string_view name) const {
  std::vector<std::string_view> out;
  std::string_view want = sip_header_long_name(name);
  for (const auto& h : headers) {
    if (sip_iequals(h.name, want)) out.emplace_back(h.value);
  }
  return out;
}

// Afterwards exactly one header of that name exists. The first one keeps its place and spelling
// and takes the new value; later duplicates are erased. If there was none, it is appended under
// its long name.
void SipMessage::set_header(std::string_view name, std::string value) {
  std::string_view want = sip_header_long_name(name);
  auto it = std::find_if(headers.begin(), headers.end(), [&](const SipHeader& h) { return sip_iequals(h.name, want); });
  if (it == headers.end()) {
    headers.push_back({std::string(want), std::move(value)});
    return;
  }
  it->value = std::move(value);
  headers.erase(std::remove_if(std::next(it), headers.end(), [&](const SipHeader& h) { return sip_iequals(h.name, want); }),
                headers.end());
}

void SipMessage::remove_headers(std::string_view name) {
  std::string_view want = sip_header_long_name(name);
  std::erase_if(headers, [&](const SipHeader& h) { return sip_iequals(h.name, want); });
}

SipParsed sip_parse_datagram(std::string_view data, const SipLimits& limits) {
  if (data.size() > limits.message) {
    return SipParseError{"message larger than " + std::to_string(limits.message) + " bytes", 0};
  }
  Section section;
  // An error here has status 0, since no headers have been read from which to build a response.
  if (auto e = split_head(data, limits, section)) return SipParseError{*e, 0};
  // Without its blank line the last header may be cut anywhere.
  if (!section.complete && !section.lines.empty()) return SipParseError{"header section without its blank line", 0};
  auto head = read_head(section, limits);
  if (auto* err = std::get_if<SipParseError>(&head)) return *err;
  SipMessage msg = std::move(std::get<Head>(head).msg);
  std::string_view rest = data.substr(section.body_at);
  // The message has passed check_required by now, so a request with a bad length has what a 400
  // needs.
  auto len = content_length(msg, limits.message);
  if (auto* e = std::get_if<std::string>(&len)) {
    if (msg.request) return SipParseError{*e, 400, msg};
    return SipParseError{*e, 0};
  }
  if (auto* n = std::get_if<std::size_t>(&len)) {
    if (*n > rest.size()) {
      if (msg.request) return SipParseError{"body shorter than Content-Length", 400, msg};
      return SipParseError{"body shorter than Content-Length", 0};
    }
    // Bytes beyond the stated length are dropped: with Content-Length 4 and 6 bytes left, the body
    // is the first 4.
    msg.body = std::string(rest.substr(0, *n));
  } else {
    msg.body = std::string(rest);
  }
  return msg;
}

std::string sip_serialize(const SipMessage& m) {
  std::string out;
  out.reserve(256 + m.body.size());
  if (m.request) {
    out += m.method;
    out += ' ';
    out += m.uri;
    out += " SIP/2.0\r\n";
  } else {
    out += "SIP/2.0 ";
    out += std::to_string(m.status);
    out += ' ';
    out += m.reason;
    out += "\r\n";
  }
  for (const auto& h : m.headers) {
    // Any Content-Length in the headers is skipped and one is written from the real body size, so
    // callers may change the body without updating the header.
    if (sip_iequals(h.name, "Content-Length")) continue;
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(m.body.size());
  out += "\r\n\r\n";
  out += m.body;
  return out;
}

// Gives an empty text for a status not listed, so callers can tell that there is no standard
// phrase.
std::string_view sip_reason_phrase(int status) {
  switch (status) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 305: return "Use Proxy";
    case 380: return "Alternative Service";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Unsupported URI Scheme";
    case 420: return "Bad Extension";
    case 421: return "Extension Required";
    case 423: return "Interval Too Brief";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 482: return "Loop Detected";
    case 483: return "Too Many Hops";
    case 484: return "Address Incomplete";
    case 485: return "Ambiguous";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 491: return "Request Pending";
    case 493: return "Undecipherable";
    case 500: return "Server Internal Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Server Time-out";
    case 505: return "Version Not Supported";
    case 513: return "Message Too Large";
    case 600: return "Busy Everywhere";
    case 603: return "Decline";
    case 604: return "Does Not Exist Anywhere";
    case 606: return "Not Acceptable";
    default: return "";
  }
}

// Takes at most one item from the front of `buffer_`. NeedMore and errors consume nothing: after
// NeedMore the call is repeated once more bytes have arrived, while after an error the next call
// meets the same bytes again.
SipStreamFramer::Item SipStreamFramer::next() {
  // Keep-alives: CRLFCRLF is a ping, a lone CRLF a pong.
  if (buffer_.starts_with("\r\n")) {
    // Could still become a ping: a lone CRLF is a pong only once more bytes show it.
    if (buffer_.size() < 4 && std::string_view("\r\n\r\n").starts_with(buffer_)) return NeedMore{};
    if (buffer_.starts_with("\r\n\r\n")) {
      buffer_.erase(0, 4);
      return KeepAlive{true};
    }
    // Only the two bytes go: from "\r\nINVITE" this call returns the pong and the next one starts
    // at "INVITE".
    buffer_.erase(0, 2);
    return KeepAlive{false};
  }
  std::size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (buffer_.size() > limits_.headers) {
      return SipParseError{"header section larger than " + std::to_string(limits_.headers) + " bytes", 0};
    }
    // A line longer than the limit is refused before its end arrives.
    std::size_t last_nl = buffer_.rfind('\n');
    // The bytes after the last newline, that is, the line still arriving. In a buffer of 30 bytes
    // whose last newline is at offset 23, this is 30 - 23 - 1 = 6.
    std::size_t open = last_nl == std::string::npos ? buffer_.size() : buffer_.size() - last_nl - 1;
    if (open > limits_.line) return SipParseError{"line longer than " + std::to_string(limits_.line) + " bytes", 0};
    return NeedMore{};
  }
  // The head and its lines are views into `buffer_`, so nothing may be erased from it until the
  // message has been copied out.
  std::string_view head(buffer_.data(), end + 4);
  Section section;
  if (auto e = split_head(head, limits_, section)) return SipParseError{*e, 0};
  auto parsed = read_head(section, limits_);
  if (auto* err = std::get_if<SipParseError>(&parsed)) return *err;
  SipMessage msg = std::move(std::get<Head>(parsed).msg);
  auto len = content_length(msg, limits_.message);
  // Unlike in a datagram, a bad or absent length is fatal here: without it there is no telling
  // where the next message starts.
  if (auto* e = std::get_if<std::string>(&len)) return SipParseError{*e, 0};
  if (std::holds_alternative<std::monostate>(len)) return SipParseError{"stream message without Content-Length", 0};
  std::size_t body = std::get<std::size_t>(len);
  // Tested before waiting for the body, so a message that is too large is refused from its head
  // instead of being buffered first.
  if (head.size() + body > limits_.message) {
    return SipParseError{"message larger than " + std::to_string(limits_.message) + " bytes", 0};
  }
  // The head stays in the buffer and is parsed again on the next call, as no state is kept between
  // calls.
  if (buffer_.size() < head.size() + body) return NeedMore{};
  msg.body = buffer_.substr(head.size(), body);
  buffer_.erase(0, head.size() + body);
  return msg;
}

}  // namespace corvane::sip::stack

namespace corvane::sip::stack {

// Unlike read_number, allows spaces and tabs around the digits. Ten digits fit easily into the
// 64-bit sum, so the range test comes last: "4294967295" is accepted, "4294967296" is not.
std::optional<std::uint32_t> sip_parse_u32(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return std::uint32_t(v);
}

}  // namespace corvane::sip::stack
