// The stores' part of start-up: calls an earlier run left live are closed
// before anything reads the call list; those a live process (corvane-cmd on
// the same folder) is running stay as they are.
#include "db/calls.hpp"
#include "base/log.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::startup {
namespace {

const bool kStoreHooks = startup_hooks_edit([](StartupHooks& h) {
  h.recover_live_calls = [](db::Connection& conn, const std::filesystem::path& data_folder) -> Result<std::int64_t> {
    CV_TRY(done, db::calls_recover_live(conn, data_folder));
    if (done.owned > 0) log::info("", "db: {} apeluri „live” ale altui proces pornit au rămas neatinse", done.owned);
    return done.closed;
  };
});

}  // namespace
}  // namespace corvane::startup
