#pragma once
// The media-stream address each answered call is given: the stream path of
// the public address followed by a key of the call's own (a stream URL
// takes no query string), so that the carrier's signature over that URL is
// good for that call alone. The first upgrade on a key whose signature
// holds is the call's stream and waits for its start past the caps; any
// other (a replay of it, a key no call was given, one past its life) waits
// under them as an unsigned one does.
#include <chrono>
#include <string>
#include <string_view>

#include "runtime/clock.hpp"

namespace corvane::telephony {

// Longer than a session waits for its stream.
inline constexpr auto kStreamKeyLife = std::chrono::seconds(60);

// A new key for a call answered at `now`, signed by the carrier with
// `auth_token`: the stream URL to give it, `stream_url` + "/" + the key.
std::string twilio_stream_key_issue(std::string_view stream_url, std::string auth_token, runtime::TimePoint now);

// Whether an upgrade to `target` (path, no query) carrying `signature` is
// its call's own first one; true once per key, the key then gone.
bool twilio_stream_key_claim(std::string_view target, std::string_view signature, runtime::TimePoint now);

// Keys issued and not yet claimed or past their life (tests).
std::size_t twilio_stream_keys_open(runtime::TimePoint now);

}  // namespace corvane::telephony
