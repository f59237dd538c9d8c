#pragma once
// The local HTTP server: the application's one HTTP listener, on
// 127.0.0.1 at the `server_port` setting. It serves the routes of
// routes.hpp and publishes its state as one `ServerStatus` (AppState's
// `server`, read with server_status_build, pushed as `server:status`).
//
//   server_run      binds, stores the outcome, emits `server:status` once;
//                   every failure ends up in the status, none is returned.
//                   No retry follows a failed start.
//   server_stop     fires the running instance's stop signal and marks a
//                   stored status not running; emits nothing.
//   server_restart  server_stop, 200 ms on the runtime's clock, server_run.
//
// A stopped instance stops accepting, lets the requests in progress finish
// and closes its idle connections; websockets already upgraded live on
// until their own end. Of two starts that overlap, the last to store its
// outcome decides the status, and the instance it displaces is stopped.
#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "app/app_state_handle.hpp"

namespace corvane::server {

// Connections one instance serves at once for this program's own account
// (a browser keeps a few, the carrier one per webhook and media stream,
// through the tunnel, whose internet clients are the owner's too). A full
// instance makes room as runtime/listener_room.hpp says: it closes a new
// connection that has sent nothing, else a head that does not come, a
// stalled answer or a body that does not move, never a request within its
// first 2 s; while only those protected are left, up to
// kServerConnectionsOver more come in over the cap; past those new ones
// wait their turn, up to kServerWaiting of them (fewer with few
// descriptors; with that many waiting, or the first waiting a quarter of a
// second, a place turns over at once: runtime::RoomPressure's at_once;
// when none can, newcomers wait over the queue as the descriptors left
// allow, and past those none is taken from the listen queue until one can
// or one waiting gets its place: runtime::room_hold_newcomer), until
// one can be closed: a request held past the hold time (5 s, shorter as
// more newcomers wait and the first has waited longer, 1.5 s at the
// least), or a connection between requests past twice what the hold time
// is above those 1.5 s (7 s, none at full pressure; 7 s whatever the
// pressure once its last answer accepted a carrier's signed webhook not
// seen before, on up to kServerVouchedPlaces connections: the tunnel's;
// see vouch_share.hpp), judged by its own time, not its connection's age. Every other
// account (a reverse proxy of another user included), and a connection
// whose account is not known, shares kServerOthersPlaces places
// by the same rules, without the overflow; when none of those can be
// closed its new one is closed at once, never kept waiting before the
// owner's. Every connection is taken from the listen queue as it comes,
// but while the owner's room and its queue are full as above.
// Logged at most once a minute, with how often it was full, how many were
// closed for room and how many newcomers unanswered, and once more when
// newcomers no longer wait.
inline constexpr std::size_t kServerConnectionsMax = 2048;
inline constexpr std::size_t kServerConnectionsOver = 64;
inline constexpr std::size_t kServerWaiting = 1024;
inline constexpr std::size_t kServerOthersPlaces = 64;
inline constexpr std::size_t kServerVouchedPlaces = 64;
// Of those, upgraded sockets (media streams, the interface's sockets) keep
// all but kServerUpgradesLeft: the rest stay for webhooks and other
// requests. A socket that proved itself (a carrier's signed stream for its
// call, the interface's token) is kept past it.
inline constexpr std::size_t kServerUpgradesLeft = 128;

// The owner's room as the descriptors left allow (each place, and each
// newcomer waiting, holds one): of those the program may open, less those
// it holds once it has started (`taken`, the rooms of its other listeners
// counted, runtime/descriptor_room.hpp), the others' places and what the
// rest of the program may still open (its files, the calls' sockets: a
// sixteenth of the limit, up to kServerDescriptorsElsewhere). With fewer
// than the whole room needs, seven eighths of what is left are places
// (up to a thirty-second of them over the cap) and the rest wait; no
// more than is left, whatever it is. Past it (what the rest of the
// program holds grew), a failed accept closes a held connection. The room
// is sized again whenever the limit changes on the running program, and
// shrinks to a lowered one.
struct ServerRoom {
  std::size_t places = kServerConnectionsMax;
  std::size_t over = kServerConnectionsOver;
  std::size_t waiting = kServerWaiting;
};
inline constexpr std::uint64_t kServerDescriptorsElsewhere = 1024;
ServerRoom server_room_for(std::uint64_t allowed, std::uint64_t taken = 0);

// Needs app.state and app.runtime (whose call loops, or its network
// threads when it has none, serve the connections); without either nothing
// is started.
void server_run(const App& app, std::uint16_t port);
void server_stop(const App& app);
boost::asio::awaitable<void> server_restart(App app, std::uint16_t port);
// server_restart as a task of the application's runtime.
void server_restart_spawn(const App& app, std::uint16_t port);

}  // namespace corvane::server
