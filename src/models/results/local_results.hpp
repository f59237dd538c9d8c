#pragma once
// Answers of the local models page: the catalogue with the installed state
// of every entry, and whether a local language-model server answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"
#include "models/provider_catalogue.hpp"

namespace corvane {

// Answer of `local_catalog`.
struct LocalCatalog {
  std::vector<LocalModel> models;  // catalogue order
  std::string models_dir;
  std::uint64_t used_bytes = 0;
  bool operator==(const LocalCatalog&) const = default;
};
CORVANE_JSON_RECORD(LocalCatalog);

// Answer of `local_llm_status` and `local_llm_set_endpoint`. `reachable`
// and `error` are not exclusive: a server that answers without a loaded
// model is reachable and has something to report.
struct LocalLlmStatus {
  std::string endpoint;
  bool reachable = false;
  std::optional<LocalLlmServer> server;  // none when no kind of server was recognised
  std::vector<std::string> models;       // never null: empty when nothing is offered
  std::optional<std::string> error;
  bool operator==(const LocalLlmStatus&) const = default;
};
CORVANE_JSON_RECORD(LocalLlmStatus);

}  // namespace corvane
