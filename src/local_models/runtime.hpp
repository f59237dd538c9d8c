#pragma once
// The one process-wide record of the local engines and the models folder on
// disk: folder names of model ids, the ready marker `.ready.json` that makes
// a folder an installed model, the installed list, the shared espeak-ng
// data's readiness, the measured speeds (setting `local_models.rtf`) with
// their labels, and the overlay of running and failed downloads on a
// catalogue entry.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "base/app_error.hpp"
#include "local_models/downloads.hpp"
#include "local_models/engine_caches.hpp"
#include "models/enums.hpp"
#include "models/provider_catalogue.hpp"
#include "providers/base_overrides.hpp"
#include "providers/transport_types.hpp"
#include "runtime/poison_mutex.hpp"

namespace corvane::db {
class DbLock;
}

namespace corvane::local_models {

inline constexpr std::string_view kLog = "local_models::runtime";
inline constexpr std::string_view kMarkerFile = ".ready.json";
inline constexpr std::string_view kSharedFolder = "_shared";
inline constexpr std::string_view kEspeakFolder = "espeak-ng-data";
inline constexpr std::string_view kEspeakReadyFile = ".espeak-ready";

class LocalEmbedder;
class LocalModelsContext;

// The content of `.ready.json`: written by a download or an import once the
// model's files are in place.
struct Marker {
  std::string id;
  LocalModelKind kind = LocalModelKind::stt;
  std::string engine;
  std::string name;
  std::uint64_t size_bytes = 0;
  bool imported = false;
  std::optional<std::string> language;
  bool operator==(const Marker&) const = default;
};
CORVANE_JSON_RECORD(Marker);

// Two-space indented JSON, fields in declaration order, a line feed at the end.
std::string marker_text(const Marker& marker);

class LocalModelsRuntime {
 public:
  LocalModelsRuntime(std::filesystem::path models, std::shared_ptr<db::DbLock> db, ProviderHttp http,
                     BaseOverrides bases = {});

  const std::filesystem::path& models_dir() const { return models_; }
  const std::shared_ptr<db::DbLock>& db() const { return db_; }
  // The shared client the model downloads go through.
  const ProviderHttp& http() const { return http_; }
  // The hosts the model files come from when overridden (`model_hub`,
  // `model_releases`).
  const BaseOverrides& bases() const { return bases_; }

  // What the local engines hold loaded.
  EngineCaches caches;

  // The measured speed table; once broken nothing is recorded or shown.
  PoisonMutex speeds_mu;
  std::map<std::string, float> speeds;

  // The loaded local embedding model (at most one, keyed by its folder).
  PoisonMutex embedder_mu;
  std::shared_ptr<const LocalEmbedder> embedder;

 private:
  std::filesystem::path models_;
  std::shared_ptr<db::DbLock> db_;
  ProviderHttp http_;
  BaseOverrides bases_;
};

// Stores the handles and loads the speed table from `local_models.rtf`
// (empty when the setting is absent, unreadable or not an object of numbers).
std::shared_ptr<LocalModelsRuntime> local_models_runtime_new(std::filesystem::path models,
                                                             std::shared_ptr<db::DbLock> db, ProviderHttp http,
                                                             BaseOverrides bases = {});
// The installation's runtime, made on first use (models folder of the data
// folder, the database, the providers' HTTP client and base overrides).
std::shared_ptr<LocalModelsRuntime> local_models_runtime(LocalModelsContext& ctx);

// Every character outside ASCII letters, digits, "-", "." and "_" becomes
// one "_" (a character outside ASCII too): "ollama:qwen3.5:4b" gives
// "ollama_qwen3.5_4b".
std::string model_folder_name(std::string_view id);
std::filesystem::path local_model_dir(const std::filesystem::path& models, std::string_view id);
std::filesystem::path local_model_dir(const LocalModelsRuntime& rt, std::string_view id);

// Writes the marker into the folder of its id (created with its parents).
Status ready_marker_write(const LocalModelsRuntime& rt, const Marker& marker);
// None when `.ready.json` is missing, unreadable or not a valid marker.
std::optional<Marker> ready_marker_read(const std::filesystem::path& folder);
// The folders with a marker, sorted by id byte by byte. Never fails.
std::vector<Marker> local_models_installed_list(const std::filesystem::path& models);

// The bytes a folder takes (links never followed). Never fails.
std::uint64_t folder_size_on_disk(const std::filesystem::path& path);

// `_shared/.espeak-ready` and `_shared/espeak-ng-data/phontab` both exist.
bool espeak_data_ready(const std::filesystem::path& models);
bool espeak_data_ready(const LocalModelsRuntime& rt);

// Records processing time against audio time (audio under 300 ms is
// ignored): the first sample is stored, later ones smoothed 0.3/0.7; the
// table is then saved to the setting (a failed save is logged).
void local_speed_record(LocalModelsRuntime& rt, std::string_view id, std::uint64_t elapsed_ms,
                        std::uint64_t audio_ms);
// "0.24× timp real" in the interface language; empty without a speed.
std::string local_speed_label(LocalModelsRuntime& rt, std::string_view id);
// 3 decimals below 0.1, else 2; always a decimal point.
std::string local_speed_text(float factor);
void local_speed_forget(LocalModelsRuntime& rt, std::string_view id);

// Lays a running download's progress, or else the last failure of a model
// still "remote", over the entry.
void local_download_status_apply(LocalDownloads& downloads, LocalModel& entry);

}  // namespace corvane::local_models
