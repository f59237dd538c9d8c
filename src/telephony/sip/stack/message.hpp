#pragma once
// SIP messages (RFC 3261 §7): reading a datagram or a stream into a request
// or a response, and writing one back. Reading is bounded (64 KiB per
// message, 16 KiB of headers, 256 headers, 8 KiB per line), joins folded
// lines with one space, gives compact header names their long form, and
// refuses a message that lacks Via, From, To, Call-ID or a CSeq matching
// its method, so that nothing malformed reaches a transaction.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::sip::stack {

struct SipLimits {
  std::size_t message = 64 * 1024;
  std::size_t headers = 16 * 1024;
  std::size_t header_count = 256;
  std::size_t line = 8 * 1024;
};

struct SipHeader {
  std::string name;   // as written, compact names in their long form
  std::string value;  // trimmed, folds joined by one space
  friend bool operator==(const SipHeader&, const SipHeader&) = default;
};

struct SipMessage {
  bool request = true;
  std::string method;  // requests
  std::string uri;     // requests: the Request-URI as written
  int status = 0;      // responses
  std::string reason;  // responses
  std::vector<SipHeader> headers;
  std::string body;

  // The first header of that name (ASCII case ignored), trimmed.
  std::optional<std::string_view> header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string_view> headers_named(std::string_view name) const;
  // Replaces every header of that name by one (added at the end when absent).
  void set_header(std::string_view name, std::string value);
  void add_header(std::string name, std::string value) { headers.push_back({std::move(name), std::move(value)}); }
  void remove_headers(std::string_view name);
  friend bool operator==(const SipMessage&, const SipMessage&) = default;
};

// Why a message was refused. `reply` is the status an answerable request
// gets (400, or 505 for another version); 0 when nothing can be answered
// (a response, or a request missing what a response needs).
struct SipParseError {
  std::string text;
  int reply = 0;
  SipMessage request;  // what was read of an answerable request (reply != 0)
};

using SipParsed = std::variant<SipMessage, SipParseError>;

// One datagram holds one message; without Content-Length the body is the
// rest of the datagram.
SipParsed sip_parse_datagram(std::string_view data, const SipLimits& limits = {});

// The long form of a compact header name ("v" -> "Via"); other names as given.
std::string_view sip_header_long_name(std::string_view name);
bool sip_iequals(std::string_view a, std::string_view b);

// Wire form: start line, headers, Content-Length set from the body.
std::string sip_serialize(const SipMessage& m);

// A decimal unsigned 32-bit number, blanks around it trimmed; none for
// anything else (signs, other characters, overflow).
std::optional<std::uint32_t> sip_parse_u32(std::string_view text);

// The standard reason phrase of a status (RFC 3261 §21), or "" when unknown.
std::string_view sip_reason_phrase(int status);

// Framing of a stream transport (TCP, TLS) by Content-Length. Blank lines
// between messages are keep-alives (RFC 5626 §3.5.1). A message past a
// limit, or one without Content-Length, is an error: the stream must be closed.
class SipStreamFramer {
 public:
  struct KeepAlive {
    bool pong_wanted = false;  // a CRLFCRLF ping, answered by a CRLF pong
  };
  struct NeedMore {};
  using Item = std::variant<NeedMore, SipMessage, KeepAlive, SipParseError>;

  explicit SipStreamFramer(SipLimits limits = {}) : limits_(limits) {}
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete item; NeedMore when the buffer holds only part of one.
  Item next();
  std::size_t buffered() const { return buffer_.size(); }

 private:
  SipLimits limits_;
  std::string buffer_;
};

}  // namespace corvane::sip::stack
