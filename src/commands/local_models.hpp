#pragma once
// The local models page's commands: `local_catalog`, `local_download`,
// `local_cancel`, `local_import_file`, `local_delete` and `local_unload`.
#include <filesystem>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "models/local_models/server_records.hpp"
#include "models/results/local_results.hpp"

namespace corvane {

struct AppState;
namespace runtime {
class Runtime;
}

// The listing: the catalogue rows with their state (a server row present
// when `server` lists its tag), then the server's other models, then the
// imported models, the folder and its size.
Result<LocalCatalog> local_catalog_build(AppState& state, const std::vector<local_models::OllamaModel>& server = {});

// After a model was installed or removed: the held language record reads
// the models folder again, so the language switch and the agents' checks
// see the change at once.
boost::asio::awaitable<void> local_languages_refresh(runtime::Runtime& rt, std::filesystem::path models_dir);

}  // namespace corvane
