#pragma once
// The fixed catalogue of the models that can run on this computer (22 rows,
// in listing order) with their files, sizes and digests and their texts in
// the four interface languages; the display label and import id of an
// installed model; and the hooks through which the providers' readiness
// checks see the catalogue.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"
#include "models/enums.hpp"
#include "models/provider_catalogue.hpp"
#include "providers/base_overrides.hpp"
#include "providers/defaults.hpp"

namespace corvane::local_models {

struct Marker;

enum class ModelEngine : std::uint8_t { whisper, piper, supertonic, kokoro, e5, ollama, none };
// "whisper", "piper", "supertonic", "kokoro", "e5", "ollama"; empty for none.
std::string_view model_engine_name(ModelEngine engine);

// Where a file is published: the model hub (owner/repository/resolve/
// revision/path) or the speech runtime's `tts-models` release.
enum class FileSource : std::uint8_t { hub, releases };

struct CatalogFile {
  std::string_view file_name;  // in the model folder
  FileSource source = FileSource::hub;
  std::string_view path;       // after the host
  std::uint64_t size = 0;
  std::optional<std::string_view> sha256;  // lower-case hex
};

struct CatalogEntry {
  std::optional<std::string_view> ollama_tag;
  std::string_view id;
  i18n::Text name;
  i18n::Text description;
  std::string_view ro_quality;  // Romanian label; may be empty
  std::vector<CatalogFile> files;
  std::uint64_t size_bytes = 0;  // rows without files
  ModelEngine engine = ModelEngine::none;
  LocalModelKind kind = LocalModelKind::stt;
  bool recommended = false;
  bool coming_soon = false;
};

std::span<const CatalogEntry> local_catalog_entries();
// Byte for byte, whole text.
const CatalogEntry* local_catalog_find(std::string_view id);
// The sum of the files, or the row's own size.
std::uint64_t catalog_entry_size(const CatalogEntry& entry);

// The texts in the interface language (Romanian for any value but 1, 2, 3).
struct CatalogLabels {
  std::string name;
  std::string description;
  std::string ro_quality;
};
CatalogLabels local_catalog_labels(const CatalogEntry& entry);
std::string local_catalog_support_label(const CatalogEntry& entry);

// The hosts the files come from: built-in, or `model_hub` and
// `model_releases` of the base overrides.
std::string catalog_file_url(const CatalogFile& file, const BaseOverrides& bases);
// The shared espeak-ng data archive of the Piper voices.
inline constexpr std::uint64_t kEspeakArchiveSize = 9037020;
std::string_view espeak_archive_sha256();
std::string espeak_archive_url(const BaseOverrides& bases);

// The interface's view of a row: texts in the interface language, status
// remote, no path.
LocalModel local_model_of(const CatalogEntry& entry);

// The catalogue's localised name unless the marker is an import or names no
// catalogue row; then the marker's own name.
std::string local_model_label(const Marker& marker);
// "import-" + engine + "-" + the lower-cased base name under the folder
// rule, with "-2", "-3", ... until no folder of that name exists.
std::string local_import_id(const std::filesystem::path& models, std::string_view engine,
                            std::string_view base_name);
// What a catalogue embedding model stores as the knowledge base's model:
// the id (e5) or "ollama:" + tag without a final ":latest"; else none.
std::optional<std::string> embedding_model_setting_value(const CatalogEntry& entry);

// What the readiness checks need of the catalogue: the installed-model
// reader (any folder with a marker, imports included), the display names,
// the recommendations and the recommended server models. Every program
// hands it to `local_catalogue_hooks_install` at start.
LocalCatalogueHooks local_catalogue_hooks_make();

}  // namespace corvane::local_models
