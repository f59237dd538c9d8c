#pragma once
// Shared by the verbs that call a provider (llm, llm-models,
// provider-models, speak, transcribe): the hub and context they build the
// provider from.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "providers/hub.hpp"
#include "providers/provider.hpp"

namespace corvane {
struct AppState;
}
namespace corvane::runtime {
class Runtime;
}

namespace corvane::dev {

struct DevProviders {
  std::shared_ptr<ProviderHub> hub;
  ProviderContext ctx;
};

// A new hub and a context on the vault of CORVANE_SECRET_STORE, with the
// default local language-model address; base addresses come from
// CORVANE_PROVIDER_BASES. The error when the store can't be opened.
Result<DevProviders> providers_open();

// The option "--data-dir DIR" at the front of `args` (after --lang): the data
// folder whose `models` folder holds the local models. False when DIR is
// missing.
inline constexpr const char* kDataDirUsage = "[--data-dir DIR]";
bool data_dir_option_take(std::vector<std::string>& args, std::optional<std::filesystem::path>& dir);
// The data folder (DIR, else the program's) opened as corvane-cmd opens it:
// the vault on CORVANE_SECRET_STORE, the agents' secret entries known.
Result<std::shared_ptr<AppState>> data_folder_open(const std::optional<std::filesystem::path>& dir);

// Registers the local speech engines on the hub, their blocking work on
// `rt`, over the models of `data_dir` (else the program's data folder).
// Measured speeds are not saved by the tool.
void local_engines_open(DevProviders& providers, const std::optional<std::filesystem::path>& data_dir,
                        runtime::Runtime& rt);

}  // namespace corvane::dev
