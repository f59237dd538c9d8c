#pragma once
// The number watch: once a carrier account works again, its numbers left in
// `error` are configured at the carrier again and their status follows the
// agent. One pass per carrier, started by the account status commands
// (through the application state's slot) and by the hourly health check.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "db/lock.hpp"
#include "app/app_state_handle.hpp"
#include "models/settings.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

// One pass for "twilio", "telnyx" or "zadarma" (any other word: 0 at once):
// how many numbers were repaired. Nothing fails: a number that cannot be
// repaired is one info line and keeps `error`.
boost::asio::awaitable<std::uint64_t> numbers_watch_run(runtime::Runtime& rt, std::string carrier,
                                                        std::shared_ptr<db::DbLock> db, SecretVault vault,
                                                        HttpClient http, Settings settings);

// The pass as a task of its own: a count above 0 is logged and the numbers
// announced as changed.
void numbers_watch_task(const App& app, std::string carrier);

// Fills the application state's number-watch slot with numbers_watch_task.
void numbers_watch_install(const App& app);

}  // namespace corvane::telephony
