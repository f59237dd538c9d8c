#include "local_models/listing.hpp"

#include "i18n/text.hpp"
#include "lib/app_state.hpp"
#include "lib/log.hpp"
#include "local_models/runtime.hpp"
#include "util/text.hpp"

namespace corvane::local_models {

namespace fs = std::filesystem;

namespace texts {
CORVANE_TEXT(kModelSubject, "local_models.model_subject", "Modelul", "The model", "Il modello", "El modelo");
CORVANE_TEXT(kImportedDescription, "local_models.imported_description", "Importat din fișier.",
             "Imported from a file.", "Importato da file.", "Importado desde un archivo.");
}  // namespace texts

namespace {

std::string path_text(const fs::path& p) { return util::utf8_lossy(p.string()); }

}  // namespace

AppError model_not_found_error() { return app_error_not_found(i18n::tr(texts::kModelSubject)); }

bool local_model_is_loaded(LocalModelsRuntime& rt, const Marker& marker) {
  (void)rt;
  (void)marker;
  return false;
}

LocalModel local_model_from_catalog(LocalModelsRuntime& rt, const CatalogEntry& entry) {
  LocalModel m = local_model_of(entry);
  m.speed = local_speed_label(rt, entry.id);
  if (entry.files.empty()) return m;
  const fs::path folder = local_model_dir(rt, entry.id);
  if (auto marker = ready_marker_read(folder)) {
    m.status = local_model_is_loaded(rt, *marker) ? LocalModelStatus::loaded : LocalModelStatus::on_disk;
    m.size_bytes = marker->size_bytes;
    m.path = path_text(folder);
  }
  return m;
}

LocalModel local_model_from_import(LocalModelsRuntime& rt, const Marker& marker) {
  LocalModel m;
  m.id = marker.id;
  m.kind = marker.kind;
  m.name = marker.name;
  m.description = i18n::tr(texts::kImportedDescription);
  m.size_bytes = marker.size_bytes;
  m.status = LocalModelStatus::on_disk;
  m.path = path_text(local_model_dir(rt, marker.id));
  return m;
}

Status local_model_unload(LocalModelsRuntime& rt, std::string_view id) {
  auto marker = ready_marker_read(local_model_dir(rt, id));
  if (!marker) return model_not_found_error();
  return {};
}

void local_models_shutdown(AppState& state) {
  LocalDownloads& downloads = state.local_models.downloads;
  std::size_t stopped = 0;
  if (auto jobs = downloads.jobs_mu.lock()) {
    for (auto& [id, job] : downloads.jobs) {
      job.cancel.cancel();
      ++stopped;
    }
  }
  log::info(kLog, "ieșire: {} descărcări de modele oprite", stopped);
}

}  // namespace corvane::local_models
