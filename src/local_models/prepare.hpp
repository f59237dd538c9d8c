#pragma once
// Turning fetched model files into what the engines load: the download plan
// of a catalogue row, a Piper voice's network with the speech runtime's
// metadata and its token table, the shared espeak-ng data of the Piper
// voices (a ZIP archive), and the Kokoro and Supertonic archives (tar in
// bzip2). Archives never make links and never write outside their folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "local_models/catalog.hpp"
#include "local_models/download.hpp"
#include "models/local_models/piper_config.hpp"
#include "runtime/runtime.hpp"

namespace corvane::local_models {

class LocalModelsRuntime;

// One item per file of the row, in order, into the model's folder; a folder
// already complete (Piper: `voice.onnx` and `tokens.txt`; Kokoro and
// Supertonic: their files) skips "model.onnx" and "model.tar.bz2". A Piper
// row adds the espeak-ng data archive while the shared data is missing.
DownloadPlan local_download_plan(const LocalModelsRuntime& rt, const CatalogEntry& entry);
// The same with the given archive item in place of the published one.
DownloadPlan local_download_plan(const LocalModelsRuntime& rt, const CatalogEntry& entry,
                                 const DownloadItem& espeak_archive);
// The published espeak-ng data archive as a plan item into `_shared`.
DownloadItem espeak_archive_item(const LocalModelsRuntime& rt);

// The seven metadata pairs of a Piper network, in order.
std::vector<std::pair<std::string, std::string>> piper_metadata_entries(const PiperConfig& config);
// "token id\n" per single-character phoneme with ids, by first id.
std::string piper_tokens_text(const PiperConfig& config);
// The bytes that add the pairs to a serialised ONNX model when appended
// (repeated field 14, `metadata_props`, of the model message).
std::string onnx_metadata_props(const std::vector<std::pair<std::string, std::string>>& pairs);

// `model.onnx` + `voice.onnx.json` become `voice.onnx` + `tokens.txt`
// (`model.onnx` removed last). Blocking.
Result<PiperConfig> piper_voice_prepare(const std::filesystem::path& folder);
// Unpacks the espeak-ng data ZIP into `shared/espeak-ng-data` (through a
// temporary folder) and writes `.espeak-ready`. Blocking.
Status espeak_data_unpack(const std::filesystem::path& archive, const std::filesystem::path& shared);

bool kokoro_files_present(const std::filesystem::path& folder);
bool supertonic_files_present(const std::filesystem::path& folder);
// The model's files out of the downloaded tar.bz2 archive. Blocking.
Status kokoro_archive_unpack(const std::filesystem::path& archive, const std::filesystem::path& folder);
Status supertonic_archive_unpack(const std::filesystem::path& archive, const std::filesystem::path& folder);

// The same on the blocking pool.
boost::asio::awaitable<Result<PiperConfig>> piper_voice_prepare_job(runtime::Runtime& rt,
                                                                   std::filesystem::path folder);
boost::asio::awaitable<Status> espeak_data_unpack_job(runtime::Runtime& rt, std::filesystem::path archive,
                                                      std::filesystem::path shared);
boost::asio::awaitable<Status> kokoro_unpack_job(runtime::Runtime& rt, std::filesystem::path archive,
                                                 std::filesystem::path folder);
boost::asio::awaitable<Status> supertonic_unpack_job(runtime::Runtime& rt, std::filesystem::path archive,
                                                     std::filesystem::path folder);

// The components of an archive member's name, or none when it is absolute,
// names a drive or climbs out with ".."; "/" and "\" both separate, and
// empty and "." components are dropped.
std::optional<std::vector<std::string>> archive_member_components(std::string_view name);

}  // namespace corvane::local_models
