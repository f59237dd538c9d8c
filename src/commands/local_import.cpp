// `local_import_file`: a model the user already has on disk, told apart by
// its extension: a whisper.cpp model (.bin) or a Piper voice (.onnx with
// its .onnx.json) is copied into a model folder of its own with a ready
// marker; a GGUF language model is handed to the local LLM server.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "i18n/text.hpp"
#include "base/private_files.hpp"
#include "app/app_state.hpp"
#include "commands/local_models.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/local_models_context.hpp"
#include "local_models/catalog.hpp"
#include "local_models/jobs.hpp"
#include "local_models/listing.hpp"
#include "local_models/ollama.hpp"
#include "local_models/orchestrate.hpp"
#include "local_models/piper.hpp"
#include "local_models/prepare.hpp"
#include "local_models/probe.hpp"
#include "local_models/runtime.hpp"
#include "local_models/whisper.hpp"
#include "models/local_models/piper_config.hpp"
#include "platform/system_figures.hpp"
#include "providers/errors.hpp"
#include "providers/http/send.hpp"
#include "util/text.hpp"

namespace corvane {

namespace fs = std::filesystem;
namespace lm = local_models;
using commands::AsyncCommandRegistration;
// Shorthand for the coroutine type; a function returning it does its work when awaited, not at the
// call.
template <class T>
using Async = boost::asio::awaitable<T>;

namespace texts {
// After the key, every text here gives its Romanian, English, Italian and Spanish wording in that
// order. A text with a {} needs the placeholder in all four.
CORVANE_TEXT(kChosenFileSubject, "local_models.import.subject", "Fișierul ales", "The chosen file", "Il file scelto",
             "El archivo elegido");
CORVANE_TEXT(kChooseAFile, "local_models.import.folder", "Alege un fișier, nu un folder.",
             "Choose a file, not a folder.", "Scegli un file, non una cartella.", "Elige un archivo, no una carpeta.");
CORVANE_TEXT(kUnsupportedType, "local_models.import.unsupported",
             "Tip de fișier nesuportat. Acceptăm Whisper GGML (.bin), voci Piper (.onnx + .onnx.json) și LLM GGUF "
             "(.gguf, prin Ollama).",
             "Unsupported file type. We accept Whisper GGML (.bin), Piper voices (.onnx + .onnx.json) and GGUF LLMs "
             "(.gguf, via Ollama).",
             "Tipo di file non supportato. Accettiamo Whisper GGML (.bin), voci Piper (.onnx + .onnx.json) e LLM GGUF "
             "(.gguf, tramite Ollama).",
             "Tipo de archivo no admitido. Aceptamos Whisper GGML (.bin), voces Piper (.onnx + .onnx.json) y LLM GGUF "
             "(.gguf, mediante Ollama).");
CORVANE_TEXT(kSafetensors, "local_models.import.safetensors",
             "Fișierele .safetensors nu se pot importa direct. Pentru căutarea în documente descarcă „Multilingual E5 "
             "small” din catalog.",
             ".safetensors files can't be imported directly. For document search, download “Multilingual E5 small” "
             "from the catalog.",
             "I file .safetensors non si possono importare direttamente. Per la ricerca nei documenti scarica "
             "«Multilingual E5 small» dal catalogo.",
             "Los archivos .safetensors no se pueden importar directamente. Para la búsqueda en los documentos, "
             "descarga «Multilingual E5 small» del catálogo.");
CORVANE_TEXT(kWhisperTooSmall, "local_models.import.whisper_small", "Fișierul este prea mic pentru un model Whisper.",
             "The file is too small for a Whisper model.", "Il file è troppo piccolo per un modello Whisper.",
             "El archivo es demasiado pequeño para un modelo Whisper.");
CORVANE_TEXT(kWhisperMagic, "local_models.import.whisper_magic",
             "Fișierul .bin nu este un model Whisper în format GGML (whisper.cpp).",
             "The .bin file isn't a Whisper model in GGML format (whisper.cpp).",
             "Il file .bin non è un modello Whisper in formato GGML (whisper.cpp).",
             "El archivo .bin no es un modelo Whisper en formato GGML (whisper.cpp).");
CORVANE_TEXT(kPiperConfigMissing, "local_models.import.piper_config",
             "Lângă vocea Piper trebuie să fie și fișierul de configurare „{}”.",
             "The configuration file “{}” must sit next to the Piper voice.",
             "Accanto alla voce Piper deve esserci anche il file di configurazione «{}».",
             "Junto a la voz Piper debe estar también el archivo de configuración «{}».");
// The placeholder takes the server's own error message, in whatever language it came.
CORVANE_TEXT(kOllamaImportFailed, "local_models.import.ollama_failed", "Ollama nu a putut importa modelul: {}",
             "Ollama couldn't import the model: {}", "Ollama non è riuscito a importare il modello: {}",
             "Ollama no ha podido importar el modelo: {}");
CORVANE_TEXT(kGgufDescription, "local_models.import.gguf_description", "Importat în Ollama din fișier GGUF.",
             "Imported into Ollama from a GGUF file.", "Importato in Ollama da un file GGUF.",
             "Importado en Ollama desde un archivo GGUF.");
CORVANE_TEXT(kImportedName, "local_models.import.name", "{} (importat)", "{} (imported)", "{} (importato)",
             "{} (importado)");
}  // namespace texts

namespace {

// "ggml" read as a little-endian 32-bit number.
constexpr std::uint32_t kGgmlMagic = 0x67676D6C;

// File names on disk need not be valid UTF-8, yet the names made here end up in messages, markers
// and JSON, hence the lossy conversion.
std::string name_text(const fs::path& p) { return util::utf8_lossy(p.string()); }

// Changes only A to Z and leaves other bytes as they are, so multi-byte UTF-8 characters stay
// whole and the result does not depend on the locale.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// The file's stem with one trailing ".onnx" removed; "model" without one.
std::string base_name_of(const fs::path& path) {
  // "voice.onnx" gives "voice" from the stem alone. "voice.onnx.json" has the stem "voice.onnx",
  // and cutting the 5 characters of ".onnx" gives "voice" too.
  std::string stem = name_text(path.stem());
  if (stem.ends_with(".onnx")) stem.resize(stem.size() - 5);
  return stem.empty() ? std::string("model") : stem;
}

AppError io_error(const std::error_code& ec) { return app_error_from_io(ec); }

// Three outcomes: an error when the file can't be opened or holds fewer than 4 bytes, false when
// the first 4 bytes are something else, and true when they match. Callers must check the error
// before the value.
Result<bool> has_ggml_magic(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return io_error(std::error_code(errno, std::generic_category()));
  unsigned char b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  if (in.gcount() != 4) return app_error_invalid_input(i18n::tr(texts::kWhisperTooSmall));
  // Built byte by byte, so the result is the same on any host byte order. A file starting with the
  // bytes 6C 6D 67 67 gives 0x67676D6C, which is kGgmlMagic.
  const std::uint32_t magic = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                              std::uint32_t(b[3]) << 24;
  return magic == kGgmlMagic;
}

// Runs the model probe on the blocking pool: why the folder can't be used,
// or nothing when it can. The outcome is kept for the later loads.
Async<std::optional<std::string>> probe_job(runtime::Runtime& rt, std::string engine, fs::path folder) {
  // The engine and folder are moved into the job, which runs on another thread and must not refer
  // to this coroutine's parameters.
  auto op = rt.spawn_blocking([engine = std::move(engine), folder = std::move(folder)]() -> std::optional<std::string> {
    lm::ProbeOutcome out = lm::model_probe_once(engine, folder);
    if (out.ok) return std::nullopt;
    // A failure without a detail still has to return some text, because callers take an unset
    // result to mean that the model loaded.
    return out.detail.empty() ? std::string(lm::kModelProbeProgram) : out.detail;
  });
  co_return co_await std::move(op);
}

// A refused import leaves nothing behind, not even the probe's outcome.
void discard_folder(const fs::path& folder) {
  // Removal is best effort and its error is ignored. The kept probe outcome is forgotten as well,
  // so that a later import into the same folder is probed afresh.
  std::error_code ec;
  fs::remove_all(folder, ec);
  lm::model_probe_forget(folder);
}

// Copies a whisper.cpp model into a folder of its own. The file's first bytes are checked before
// the folder is made, so a wrong .bin leaves nothing on disk. Then come the copy, the trial load
// and, last, the marker.
Async<Result<LocalModel>> import_whisper(runtime::Runtime& rt, lm::LocalModelsRuntime& models, fs::path path,
                                         std::uint64_t size) {
  auto magic = has_ggml_magic(path);
  if (!magic) co_return magic.error();
  if (!*magic) co_return app_error_invalid_input(i18n::tr(texts::kWhisperMagic));
  const std::string base = base_name_of(path);
  const std::string id = lm::local_import_id(models.models_dir(), "whisper", base);
  const fs::path folder = lm::local_model_dir(models, id);
  std::error_code ec;
  ec = private_folders_create(folder);
  if (ec) co_return io_error(ec);
  // The copy is always named model.bin, whatever the source was called; the user's file name
  // survives only in the id and the display name.
  auto copy = lm::model_file_copy_job(rt, path, folder / "model.bin");
  if (Status copied = co_await std::move(copy); !copied) co_return copied.error();
  // A damaged file would end the process at its first transcription: it
  // is loaded once in a process of its own before the model counts.
  auto tried = probe_job(rt, "whisper", folder);
  if (auto failed = co_await std::move(tried)) {
    discard_folder(folder);
    co_return lm::whisper_damaged_error(*failed);
  }
  lm::Marker marker;
  marker.id = id;
  marker.kind = LocalModelKind::stt;
  marker.engine = "whisper";
  marker.name = i18n::tr(texts::kImportedName, base);
  marker.size_bytes = size;
  marker.imported = true;
  // Written only after the copy and the trial load have succeeded, so a model that failed either
  // one never gets a ready marker from here.
  if (Status written = lm::ready_marker_write(models, marker); !written) co_return written.error();
  co_return lm::local_model_from_import(models, marker);
}

// Imports a Piper voice from two files, the .onnx and its .onnx.json. The cheap checks on the
// configuration come first, then the shared eSpeak data, and only then is the voice's folder made.
// The voice is copied, prepared and loaded once before it gets its marker.
Async<Result<LocalModel>> import_piper(runtime::Runtime& rt, lm::LocalModelsRuntime& models, fs::path path) {
  fs::path config_path = path;
  // Appends to the whole name and does not replace the extension: voice.onnx becomes
  // voice.onnx.json.
  config_path += ".json";
  std::error_code ec;
  if (!fs::exists(config_path, ec)) {
    co_return app_error_invalid_input(i18n::tr(texts::kPiperConfigMissing, name_text(config_path.filename())));
  }
  // Parsed from the source here only to refuse a bad file early; the configuration used further
  // down is the one returned by the preparation.
  if (auto config = lm::piper_voice_config_parse(config_path); !config) co_return config.error();
  {
    // Needed by the voice but kept outside its folder. The fresh cancel token and the empty
    // callback mean that this step can't be cancelled by the user and reports no progress.
    auto shared = lm::espeak_data_ensure(rt, models, lm::espeak_archive_item(models), runtime::CancelToken{},
                                         [](bool, std::uint64_t, std::optional<std::uint64_t>) {});
    if (Status ready = co_await std::move(shared); !ready) co_return ready.error();
  }
  const std::string base = base_name_of(path);
  const std::string id = lm::local_import_id(models.models_dir(), "piper", base);
  const fs::path folder = lm::local_model_dir(models, id);
  ec = private_folders_create(folder);
  if (ec) co_return io_error(ec);
  fs::copy_file(config_path, folder / "voice.onnx.json", fs::copy_options::overwrite_existing, ec);
  if (!ec) ec = private_mode_set(folder / "voice.onnx.json");  // the copy took the source's rights
  // One check covers both steps above: the mode is set only if the copy succeeded, so `ec` holds
  // whichever error came first.
  if (ec) co_return io_error(ec);
  {
    auto copy = lm::model_file_copy_job(rt, path, folder / "model.onnx");
    if (Status copied = co_await std::move(copy); !copied) co_return copied.error();
  }
  auto prepare = lm::piper_voice_prepare_job(rt, folder);
  auto config = co_await std::move(prepare);
  if (!config) {
    // The trial load has not run yet at this point, so there is no probe outcome to forget and
    // removing the folder is enough.
    fs::remove_all(folder, ec);
    co_return config.error();
  }
  auto tried = probe_job(rt, "piper", folder);
  if (auto failed = co_await std::move(tried)) {
    discard_folder(folder);
    co_return lm::piper_load_error();
  }
  lm::Marker marker;
  marker.id = id;
  marker.kind = LocalModelKind::tts;
  marker.engine = "piper";
  marker.name = i18n::tr(texts::kImportedName, base);
  // Measured from the finished folder, which holds the configuration beside the model, whereas a
  // Whisper import records the size of its single source file.
  marker.size_bytes = folder_size_bytes(folder);
  marker.imported = true;
  // Piper writes codes such as en_US; the marker gets en-US. With no language or an empty code,
  // the marker's language stays unset.
  if (config->language && !config->language->code.empty()) {
    std::string code = config->language->code;
    for (char& c : code) {
      if (c == '_') c = '-';
    }
    marker.language = std::move(code);
  }
  if (Status written = lm::ready_marker_write(models, marker); !written) co_return written.error();
  co_return lm::local_model_from_import(models, marker);
}

constexpr std::string_view kOllamaLabel = "Ollama";
// Ten minutes for the create request alone; the probe, the HEAD request and the upload do not use
// this limit.
constexpr auto kCreateTimeout = std::chrono::seconds(600);

// The server's name of an imported file: the base name lower-cased under
// the folder rule, dots made dashes.
std::string ollama_name_of(std::string_view base) {
  // Lower-casing comes before the folder rule and the dots are replaced last, so a base name
  // "My.Model" that the folder rule leaves otherwise unchanged ends as "my-model".
  std::string name = lm::model_folder_name(lower_ascii(std::string(base)));
  for (char& c : name) {
    if (c == '.') c = '-';
  }
  return name;
}

// Hands a GGUF file to the Ollama server, which keeps its own copy, so no model folder or marker
// is made here. The steps depend on each other: find the server, hash the file, ask whether it has
// that blob, upload it if not, then create a model that refers to the blob by its digest.
Async<Result<LocalModel>> import_gguf(runtime::Runtime& rt, lm::LocalModelsRuntime& models, std::string endpoint,
                                      fs::path path, std::uint64_t size) {
  auto probe = lm::ollama_request(models.http(), endpoint);
  std::optional<std::string> base = co_await std::move(probe);
  if (!base) co_return lm::ollama_not_running_text(lm::trim_trailing_slashes(endpoint));
  // Later requests use the address the probe returned, not the endpoint text from the settings.
  const std::string base_address = *base;
  const std::string name = ollama_name_of(base_name_of(path));
  std::string digest;
  {
    auto hash = lm::file_sha256_state(rt, path);
    auto sha = co_await std::move(hash);
    if (!sha) co_return sha.error();
    // The same string names the blob in the address and in the create request, so both must keep
    // the "sha256:" prefix.
    digest = "sha256:" + lm::sha256_hex((*sha)->digest());
  }
  const HttpClient& http = models.http();
  const std::string blob = base_address + "/api/blobs/" + digest;
  bool present = false;
  {
    // Asks for the blob without sending it. A success status skips the upload, so importing the
    // same file again does not transfer it twice; any other status leads to the upload, and only a
    // failed request is reported as the server not running.
    auto head = http.send(HttpRequest::make("HEAD", blob));
    auto answer = co_await std::move(head);
    if (!answer) co_return lm::ollama_not_running_text(base_address);
    present = answer->success();
  }
  if (!present) {
    auto upload = http_send_checked(http, HttpRequest::post(blob).file(path, size, "application/octet-stream"),
                                    std::string(kOllamaLabel));
    auto uploaded = co_await std::move(upload);
    if (!uploaded) co_return uploaded.error();
    // Reads what is left of the answer up to the limit and ignores the result, since the upload
    // has already been accepted.
    auto rest = uploaded->read_prefix(kHttpErrorBodyLimit);
    (void)co_await std::move(rest);
  }
  std::string file_name = name_text(path.filename());
  if (file_name.empty()) file_name = "model.gguf";
  json::Value body = json::Value::object();
  body["model"] = name;
  body["files"] = json::Value::object();
  // Maps a file name to its digest. The server looks the content up by that digest, which is why
  // the blob has to be there before this request.
  body["files"][file_name] = digest;
  // Without streaming the server answers with one JSON object, which the single parse below relies
  // on.
  body["stream"] = false;
  auto create = http_send_json(http, HttpRequest::post(base_address + "/api/create").json(body).with_timeout(kCreateTimeout),
                               std::string(kOllamaLabel));
  auto created = co_await std::move(create);
  if (!created) co_return created.error();
  if (created->is_object()) {
    // A request that went through can still carry an "error" string in its body, so this is
    // checked apart from the transport and status errors above.
    if (auto it = created->find("error"); it != created->end() && it->is_string()) {
      co_return app_error_with_message(codes::provider, i18n::tr(texts::kOllamaImportFailed, it->get<std::string>()));
    }
  }
  LocalModel m;
  // A name without a tag is stored by Ollama as `latest`. For "my-model" the id is
  // "ollama:my-model:latest" and the shown name "my-model:latest".
  m.id = "ollama:" + name + ":latest";
  m.kind = LocalModelKind::llm;
  m.name = name + ":latest";
  m.description = i18n::tr(texts::kGgufDescription);
  m.size_bytes = size;
  m.status = LocalModelStatus::on_disk;
  co_return m;
}

// Checks the path, then chooses the importer by extension alone; the content is examined by the
// importer or by the server. Whisper and Piper imports share one branch, because both end in a
// local folder.
const AsyncCommandRegistration reg_import{
    "local_import_file", [](App app, runtime::Runtime& rt, std::string path_text) -> Async<Result<LocalModel>> {
      const fs::path path(path_text);
      std::error_code ec;
      // Follows symbolic links, so a link to a regular file is accepted. A path whose status can't
      // be read is reported as not found too.
      const fs::file_status st = fs::status(path, ec);
      if (ec || !fs::exists(st)) co_return app_error_not_found(i18n::tr(texts::kChosenFileSubject));
      if (!fs::is_regular_file(st)) co_return app_error_invalid_input(i18n::tr(texts::kChooseAFile));
      const std::uint64_t size = fs::file_size(path, ec);
      if (ec) co_return io_error(ec);
      // "Model.GGUF" has the extension ".GGUF", which becomes "gguf" once lower-cased and without
      // its dot; the comparisons below expect that form.
      std::string ext = lower_ascii(name_text(path.extension()));
      if (!ext.empty()) ext.erase(0, 1);
      auto models = lm::local_models_runtime(local_models_context(*app.state));
      if (ext == "bin" || ext == "onnx") {
        // Only the Whisper import takes the size, since the Piper one measures its folder.
        // `models` stays in this coroutine's frame until the import has finished, which keeps the
        // reference passed here valid.
        auto op = ext == "bin" ? import_whisper(rt, *models, path, size) : import_piper(rt, *models, path);
        Result<LocalModel> imported = co_await std::move(op);
        // The language list is refreshed only after a successful import, and awaited so that it is
        // up to date before the caller gets the model.
        if (imported) {
          auto languages = local_languages_refresh(rt, models->models_dir());
          co_await std::move(languages);
        }
        co_return imported;
      }
      if (ext == "gguf") {
        auto op = import_gguf(rt, *models, app_state_settings(*app.state).local_llm_endpoint, path, size);
        co_return co_await std::move(op);
      }
      if (ext == "safetensors") co_return app_error_invalid_input(i18n::tr(texts::kSafetensors));
      co_return app_error_invalid_input(i18n::tr(texts::kUnsupportedType));
    }};

}  // namespace

}  // namespace corvane
