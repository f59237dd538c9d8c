// The updater's start-up steps: the restart marker is taken early, the
// updater state is configured last.
#include "startup/startup_hooks.hpp"
#include "updates/mod.hpp"

namespace corvane::updates {
namespace {

const bool registered = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.update_restart_marker_take = &update_restart_marker_take;
  h.updates_configure = &updates_configure;
});

}  // namespace
}  // namespace corvane::updates
