#pragma once
// Retention: calls older than the user's limits go, with their files. One
// pass applies the agents' own periods, the global period for every other
// call, and the test-call rule; an hourly task runs a pass at start-up and
// every hour after, and a saved change of the limits runs one at once.
// Live calls are never deleted, however old.
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/app_state_handle.hpp"
#include "runtime/clock.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::retention {

inline constexpr std::chrono::seconds kRetentionPeriod{3600};

// Milliseconds since the epoch; 0 for a clock set before 1970.
std::int64_t retention_now_ms(runtime::WallTime wall);

// One pass at `now_ms`: the number of calls deleted. Blocks (database lock,
// file work): run it on the blocking pool.
Result<std::uint64_t> retention_pass(const AppState& state, std::int64_t now_ms);
Result<std::uint64_t> retention_pass(const AppState& state);

// Runs a pass at once and then every period of `clock`, each on the
// blocking pool, announcing `data:changed` for the calls when one deleted
// something; a failed pass is logged and the next tick tries again.
boost::asio::awaitable<void> retention_task(App app, runtime::Runtime& rt, runtime::Clock& clock);

// Spawns the task on the application's runtime, detached.
void retention_start(const App& app);

}  // namespace corvane::retention
