/*
 * Binds the two local model page answers to their JSON keys.
 */
#include "models/results/local_results.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(LocalCatalog, "LocalCatalog",
    json::field<&LocalCatalog::models>("models"),
    json::field<&LocalCatalog::models_dir>("models_dir"),
    json::field<&LocalCatalog::used_bytes>("used_bytes"))
CORVANE_JSON_REGISTER(LocalCatalog);

// server and error carry no omit flag, so their keys stay present without a value; reachable has
// to be read separately from error.
CORVANE_JSON_FIELDS(LocalLlmStatus, "LocalLlmStatus",
    json::field<&LocalLlmStatus::endpoint>("endpoint"),
    json::field<&LocalLlmStatus::reachable>("reachable"),
    json::field<&LocalLlmStatus::server>("server"),
    json::field<&LocalLlmStatus::models>("models"),
    json::field<&LocalLlmStatus::error>("error"))
CORVANE_JSON_REGISTER(LocalLlmStatus);

}  // namespace corvane
