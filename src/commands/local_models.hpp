#pragma once
// The local models page's commands: `local_catalog`, `local_download`,
// `local_cancel`, `local_import_file`, `local_delete` and `local_unload`.
#include <vector>

#include "lib/result.hpp"
#include "models/local_models/server_records.hpp"
#include "models/results/local_results.hpp"

namespace corvane {

struct AppState;

// The listing: the catalogue rows with their state (a server row present
// when `server` lists its tag), then the server's other models, then the
// imported models, the folder and its size.
Result<LocalCatalog> local_catalog_build(AppState& state, const std::vector<local_models::OllamaModel>& server = {});

}  // namespace corvane
