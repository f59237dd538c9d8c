#pragma once
// The exchange of one utterance with Deepgram Flux over an open websocket:
// the audio goes out in chunks followed by the end-of-turn request while
// the turn events are read, each wait bounded by a deadline that follows
// the state (32 s while the audio is still going out, then 8 s while a turn
// is open, else 1.5 s).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "providers/provider.hpp"
#include "providers/ws/client.hpp"
#include "runtime/clock.hpp"

namespace corvane {

struct FluxTurn {
  std::string text;
  bool ended = false;
  friend bool operator==(const FluxTurn&, const FluxTurn&) = default;
};
// By turn index, ascending.
using FluxTurns = std::map<std::uint64_t, FluxTurn>;

// Both sides' outcomes: the send error's text (none when every chunk and
// the end-of-turn request went out) and the turns or the reading error.
struct FluxExchange {
  std::optional<std::string> send_error;
  Result<FluxTurns> turns;
};

// One Flux message applied to the turn table. True when it ends the
// reading (a manual end of turn); an "Error" event gives its error. Text
// that is not JSON and other types change nothing.
Result<bool> flux_event_apply(std::string_view text, FluxTurns& turns);

// Sends `audio` (16-bit little-endian PCM) in chunks of `chunk` bytes and
// then {"type":"ForceEndTurn"}, while reading the turn events, on the
// runtime `clock`. Both sides run until they have ended; when reading fails
// the failure is answered at once and the sending finishes on its own.
// `on_wait`, when set, is told the length of every wait before it starts.
Async<FluxExchange> flux_stream_session(WsConnection conn, std::string audio, std::size_t chunk,
                                        runtime::Clock& clock,
                                        std::function<void(runtime::Duration)> on_wait = {});

// 2 × max(1, rate × 80 / 1000): 80 ms of audio, at least one sample.
std::size_t flux_chunk_bytes(std::uint32_t rate);

namespace texts {
extern const i18n::Text kFluxLate;
extern const i18n::Text kFluxDropped;
extern const i18n::Text kFluxRejected;
extern const i18n::Text kFluxInvalidAddress;
extern const i18n::Text kFluxInvalidKey;
extern const i18n::Text kFluxConnectLate;
extern const i18n::Text kFluxCannotConnect;
extern const i18n::Text kFluxNotSent;
}  // namespace texts

}  // namespace corvane
