// The engine's text services at start-up: where the voice-activity model is
// looked for, once the resource folder is known.
#include "engine/text/speech_text.hpp"
#include "startup/process_folders.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::startup {
namespace {

const bool kTextHooks = startup_hooks_edit([](StartupHooks& h) {
  h.vad_model_locate = [] { return engine::vad_model_locate(resource_dir()); };
});

}  // namespace
}  // namespace corvane::startup
