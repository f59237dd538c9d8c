#pragma once
// The log lines of refused carrier traffic. Anyone can send the carrier
// routes unsigned requests and stream upgrades through the public address,
// and a line for each would soon wipe the log (the file starts afresh at
// its cap): each kind of refusal is written at most once a minute, the
// line naming the last source and how many of its kind were refused since
// the line before.
#include <chrono>
#include <string>
#include <string_view>

#include "runtime/log_throttle.hpp"
#include "telephony/routes/request_verify.hpp"

namespace corvane::telephony {

inline constexpr auto kRefusalLogPeriod = std::chrono::seconds(60);

class RefusalLog {
 public:
  explicit RefusalLog(runtime::Clock& clock = runtime::system_clock()) : lines_(kRefusalLogPeriod, clock) {}
  // A warn line "<text> — de la <source>", with "; încă N refuzate de la
  // mesajul anterior" when some were held back; or nothing this time.
  void refused(std::string_view text, std::string_view source);

 private:
  runtime::LogThrottle lines_;
};

// The refusals of the carrier's media stream sockets, each kind on its own
// line: those of one application.
struct StreamRefusalLogs {
  RefusalLog no_room;    // every place for a socket taken
  RefusalLog full;       // the oldest socket waiting for its start let go
  RefusalLog no_start;   // no valid start message
  RefusalLog bad_token;  // a start whose token names no waiting call
};

// Where a request came from: the address the tunnel names (CF-Connecting-IP,
// else the last X-Forwarded-For entry, the one the nearest proxy added),
// else `peer`, the address the server's socket sees (made printable).
std::string carrier_request_source(const HeaderList& headers, std::string_view peer);
// The peer a webhook names: its handler is given the request's headers
// only, and the server listens on loopback alone.
inline constexpr std::string_view kWebhookPeer = "local";

}  // namespace corvane::telephony
