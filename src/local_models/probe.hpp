#pragma once
// The trial load of a model folder no digest vouches for (an imported one):
// the speech runtime ends the whole process on some damaged files instead
// of refusing them, so such a folder is first loaded, and run once on a
// short input, by `corvane-model-probe ENGINE FOLDER` in a process of its
// own. Exit 0: the engine loaded and produced output; anything else, a
// signal or 60 s without an end: the folder can't be used.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::local_models {

inline constexpr std::string_view kModelProbeProgram = "corvane-model-probe";
inline constexpr std::chrono::seconds kModelProbeLimit{60};

// Beside the running program, else the build's own.
std::filesystem::path model_probe_program();

struct ProbeOutcome {
  bool ok = false;
  std::string detail;  // why not: the probe's last words, its exit or the time limit
};

// Runs the probe for `engine` ("whisper", "piper", "kokoro", "supertonic")
// and waits for it. Blocking; never from a network thread.
ProbeOutcome model_probe_run(std::string_view engine, const std::filesystem::path& folder,
                             const std::filesystem::path& program = model_probe_program(),
                             std::chrono::milliseconds limit = kModelProbeLimit);

// The same, once per folder per process: a later call answers the first
// outcome. Blocking.
ProbeOutcome model_probe_once(std::string_view engine, const std::filesystem::path& folder);
// An imported folder (its marker says so) passes the probe, once; any other
// folder passes at once. Blocking.
bool imported_folder_usable(std::string_view engine, const std::filesystem::path& folder);
// Forgets the folder's outcome (it was deleted or imported again).
void model_probe_forget(const std::filesystem::path& folder);

}  // namespace corvane::local_models
