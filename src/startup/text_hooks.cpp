// The engine's text services at start-up: where the voice-activity model is
// looked for, once the resource folder is known.
#include "startup/process_folders.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::startup {
namespace {

const bool kTextHooks = startup_hooks_edit([](StartupHooks& h) {
  h.vad_model_locate = vad_model_find;
});

}  // namespace
}  // namespace corvane::startup
