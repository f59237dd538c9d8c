#pragma once
// The interface's record of one local model (a catalogue row with its state
// on disk, or an imported model), whether an engine holds a model in
// memory, freeing that memory on request, and what the local models do when
// the application exits.
#include <string_view>

#include "base/app_error.hpp"
#include "local_models/catalog.hpp"
#include "models/provider_catalogue.hpp"

namespace corvane::local_models {

class LocalModelsContext;
class LocalModelsRuntime;
struct Marker;

// The not-found error of a model id ("Modelul nu există.").
AppError model_not_found_error();

// Whether an engine holds the marker's model in memory.
bool local_model_is_loaded(LocalModelsRuntime& rt, const Marker& marker);
// A row with files counts as installed when its folder holds a readable
// marker (then "loaded" or "on_disk", the marker's size and the folder);
// otherwise "remote" with the row's size. Texts in the interface language.
LocalModel local_model_from_catalog(LocalModelsRuntime& rt, const CatalogEntry& entry);
// An imported model as its import answers it and the listing shows it.
LocalModel local_model_from_import(LocalModelsRuntime& rt, const Marker& marker);
// Frees what the engines hold of the model (its files stay); not-found
// without a marker.
Status local_model_unload(LocalModelsRuntime& rt, std::string_view id);

// The exit step: cancels every running download, then, unless the guard
// value is set, lets the engines go.
void local_models_shutdown(const LocalModelsContext& ctx);

}  // namespace corvane::local_models
