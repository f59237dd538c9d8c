/*
 * Ties a model's state on disk to what the engines hold in memory. The marker in a model's folder
 * says which engine it belongs to, and that name selects the cache to ask or to empty. Caches are
 * matched by folder path rather than by model id, so the path helpers decide whether a model
 * counts as loaded. At exit, downloads are cancelled first and engines are released after that.
 */
#include "local_models/listing.hpp"

#include "i18n/text.hpp"
#include "base/log.hpp"
#include "local_models/context.hpp"
#include "local_models/embed.hpp"
#include "local_models/kokoro.hpp"
#include "local_models/piper.hpp"
#include "local_models/runtime.hpp"
#include "local_models/supertonic.hpp"
#include "local_models/whisper.hpp"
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

// Paths compared component by component, so "a/b/" equals "a/b".
bool same_folder(const fs::path& a, const fs::path& b) {
  // Works on the path text alone and doesn't touch the disk, so symbolic links aren't followed.
  return a.lexically_normal().lexically_relative(b.lexically_normal()) == ".";
}

// Whether `path` lies inside `folder` (the folder is a leading part of it).
bool inside_folder(const fs::path& path, const fs::path& folder) {
  // "/m/base/x.bin" against "/m/base" gives "x.bin" and is inside; "/m/base2/x.bin" gives
  // "../base2/x.bin" and isn't, though a comparison of string prefixes would accept it. The result
  // is empty when one path is absolute and the other relative, which counts as outside.
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// How long the exit step lets `whisper_unload_all` take as its grace.
constexpr auto kWhisperExitGrace = std::chrono::seconds(3);

}  // namespace

AppError model_not_found_error() { return app_error_not_found(i18n::tr(texts::kModelSubject)); }

bool local_model_is_loaded(LocalModelsRuntime& rt, const Marker& marker) {
  const fs::path folder = local_model_dir(rt, marker.id);
  auto is_folder = [&](const std::optional<fs::path>& loaded) { return loaded && same_folder(*loaded, folder); };
  if (marker.engine == "e5") return is_folder(local_embedder_loaded_folder(rt));
  if (marker.engine == "kokoro") return is_folder(kokoro_loaded_folder(rt.caches.kokoro));
  if (marker.engine == "supertonic") return is_folder(supertonic_loaded_folder(rt.caches.supertonic));
  if (marker.engine == "piper") {
    // `voices` is the lock's guard, not the map; it has to live through the loop below. If the
    // lock can't be taken, the model is reported as not loaded.
    auto voices = rt.caches.piper.mu.lock();
    if (!voices) return false;
    for (const auto& [key, engine] : rt.caches.piper.voices) {
      if (same_folder(key, folder)) return true;
    }
    return false;
  }
  if (marker.engine == "whisper") {
    // Whisper's registry lists paths within a model's folder, so the test is containment rather
    // than equality.
    for (const fs::path& path : whisper_registry_paths(rt.caches.whisper)) {
      if (inside_folder(path, folder)) return true;
    }
  }
  return false;
}

LocalModel local_model_from_catalog(LocalModelsRuntime& rt, const CatalogEntry& entry) {
  LocalModel m = local_model_of(entry);
  m.speed = local_speed_label(rt, entry.id);
  // A row without files has no folder to look at and keeps the state `local_model_of` gave it,
  // with only the speed label added.
  if (entry.files.empty()) return m;
  const fs::path folder = local_model_dir(rt, entry.id);
  if (auto marker = ready_marker_read(folder)) {
    m.status = local_model_is_loaded(rt, *marker) ? LocalModelStatus::loaded : LocalModelStatus::on_disk;
    // The size recorded in the marker replaces the catalogue's figure once the model is installed.
    m.size_bytes = marker->size_bytes;
    m.path = path_text(folder);
  }
  return m;
}

// Built from the marker alone, as an imported model has no catalogue row to start from.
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

// Succeeds also when the model wasn't in memory; only a missing marker is an error, since without
// it the engine isn't known.
Status local_model_unload(LocalModelsRuntime& rt, std::string_view id) {
  const fs::path folder = local_model_dir(rt, id);
  auto marker = ready_marker_read(folder);
  if (!marker) return model_not_found_error();
  // Only the holders' references go: a call still speaking or transcribing
  // with the model keeps it until it ends.
  if (marker->engine == "e5") {
    // The embedder's unload takes no folder, so the comparison keeps a request for one model from
    // dropping another.
    if (auto loaded = local_embedder_loaded_folder(rt); loaded && same_folder(*loaded, folder)) local_embedder_unload(rt);
  } else if (marker->engine == "piper") {
    piper_voice_evict(rt.caches.piper, folder);
  } else if (marker->engine == "kokoro") {
    // Drops the engines of all cached languages at once.
    kokoro_unload(rt.caches.kokoro);
  } else if (marker->engine == "whisper") {
    for (const fs::path& path : whisper_registry_paths(rt.caches.whisper)) {
      if (inside_folder(path, folder)) whisper_registry_remove(rt.caches.whisper, path);
    }
  } else if (marker->engine == "supertonic") {
    supertonic_unload(rt.caches.supertonic);
  }
  return {};
}

void local_models_shutdown(const LocalModelsContext& ctx) {
  LocalDownloads& downloads = ctx.downloads();
  std::size_t stopped = 0;
  // The guard lives only for this block, so the jobs' lock is free again before engines are
  // unloaded. Cancelling only signals each job; nothing here waits for one to finish.
  if (auto jobs = downloads.jobs_mu.lock()) {
    for (auto& [id, job] : downloads.jobs) {
      job.cancel.cancel();
      ++stopped;
    }
  }
  log::info(kLog, "ieșire: {} descărcări de modele oprite", stopped);
  // Comes after the cancelling, so downloads are stopped even when the engines are kept.
  if (ctx.keep_engines_at_exit()) return;
  // Nothing to let go when no engine was ever made.
  auto rt = ctx.runtime_get();
  if (!rt) return;
  whisper_unload_all(rt->caches.whisper, kWhisperExitGrace);
  supertonic_unload(rt->caches.supertonic);
  kokoro_unload(rt->caches.kokoro);
}

}  // namespace corvane::local_models
