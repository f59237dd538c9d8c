// The stores' part of start-up: calls an earlier run left live are closed
// before anything reads the call list.
#include "db/calls.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::startup {
namespace {

const bool kStoreHooks = startup_hooks_edit([](StartupHooks& h) {
  h.recover_live_calls = [](db::Connection& conn) { return db::calls_recover_live(conn); };
});

}  // namespace
}  // namespace corvane::startup
