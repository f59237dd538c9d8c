/*
 * Carries a model download from request to finish along one of two paths, chosen by the row's
 * engine. Ollama rows are probed and then pulled: the HTTP exchange hands each piece of the answer
 * to a line reader, whose finished flag decides whether the end of the stream counts as success.
 * File rows go through plan, transfer, engine step and marker in that order, and a failure returns
 * at once, so the marker is not reached. Piper rows share one espeak-ng folder, so the same lock
 * covers its fetch and unpacking here and in `espeak_data_ensure`.
 */
#include "local_models/orchestrate.hpp"

#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "i18n/text.hpp"
#include "json/value.hpp"
#include "providers/errors.hpp"
#include "util/download.hpp"
#include "util/text.hpp"
#include "local_models/embed.hpp"
#include "local_models/jobs.hpp"
#include "local_models/ollama.hpp"
#include "local_models/prepare.hpp"
#include "local_models/runtime.hpp"
#include "platform/system_figures.hpp"
#include "runtime/async_mutex.hpp"

namespace corvane::local_models {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace texts {
CORVANE_TEXT(kSupertonicMissing, "local_models.download.supertonic_missing",
             "Fișierele Supertonic lipsesc după descărcare. Încearcă din nou.",
             "The Supertonic files are missing after the download. Try again.",
             "Mancano i file di Supertonic dopo il download. Riprova.",
             "Faltan los archivos de Supertonic después de la descarga. Inténtalo de nuevo.");
// The "2 minutes" in these texts is `kPullSilenceLimit` (120 seconds) written out by hand; change
// them together.
CORVANE_TEXT(kPullStalled, "local_models.pull.stalled",
             "Ollama nu a mai trimis progres de 2 minute; descărcarea pare blocată.",
             "Ollama hasn't reported progress for 2 minutes; the download seems stuck.",
             "Ollama non invia avanzamenti da 2 minuti; il download sembra bloccato.",
             "Ollama no informa de ningún avance desde hace 2 minutos; la descarga parece bloqueada.");
CORVANE_TEXT(kPullClosedEarly, "local_models.pull.closed",
             "Conexiunea cu Ollama s-a închis înainte de finalul descărcării. Reîncearcă.",
             "The connection to Ollama closed before the download finished. Try again.",
             "La connessione con Ollama si è chiusa prima della fine del download. Riprova.",
             "La conexión con Ollama se ha cerrado antes de que terminara la descarga. Inténtalo de nuevo.");
CORVANE_TEXT(kPullFailed, "local_models.pull.failed", "Ollama nu a putut descărca modelul: {}",
             "Ollama couldn't download the model: {}", "Ollama non è riuscito a scaricare il modello: {}",
             "Ollama no ha podido descargar el modelo: {}");
CORVANE_TEXT(kKokoroMissing, "local_models.download.kokoro_missing",
             "Fișierele Kokoro lipsesc după descărcare. Încearcă din nou.",
             "The Kokoro files are missing after the download. Try again.",
             "Mancano i file di Kokoro dopo il download. Riprova.",
             "Faltan los archivos de Kokoro después de la descarga. Inténtalo de nuevo.");
}  // namespace texts

namespace {

// `archive_step` looks for the archive under this name only. A plan that stored it under another
// name would go straight to the check for unpacked files.
constexpr std::string_view kArchiveName = "model.tar.bz2";

// Held while the shared espeak-ng data is fetched or unpacked.
runtime::AsyncMutex& espeak_lock() {
  // Created on the first call and then shared by every caller in the process; the language makes
  // that first creation safe between threads.
  static runtime::AsyncMutex mu;
  return mu;
}

// The error-code overload doesn't throw on a file system error; a path that can't be examined
// counts as missing.
bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A failed removal is ignored. The archive then stays, and the next run that finds it simply
// unpacks it again.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Reports of one part of a plan as reports of the whole download.
DownloadProgressFn progress_within(const LocalProgressFn& progress, std::uint64_t done_before,
                                   std::optional<std::uint64_t> total) {
  // Copies `progress`, so the returned function may outlive the caller's reference. The part's own
  // total is dropped in favour of the whole plan's: with 60 bytes done before and 5 in this part,
  // the report says 65.
  return [progress, done_before, total](bool verifying, std::uint64_t done, std::optional<std::uint64_t>) {
    progress(verifying ? LocalProgressState::verifying : LocalProgressState::downloading, done_before + done, total);
  };
}

// An item of unknown size adds 0, so the sum is only a lower bound when sizes are missing.
std::uint64_t sized_sum(const DownloadPlan& plan) {
  std::uint64_t sum = 0;
  for (const DownloadItem& item : plan) sum += item.size.value_or(0);
  return sum;
}

// One unknown size makes the whole total unknown: sizes 10, none and 5 give no total here, while
// `sized_sum` gives 15.
std::optional<std::uint64_t> plan_total(const DownloadPlan& plan) {
  for (const DownloadItem& item : plan) {
    if (!item.size) return std::nullopt;
  }
  return sized_sum(plan);
}

// Unpacks a left-over or fresh archive in `_shared`; the archive is
// removed once unpacked and kept when the unpacking fails. Under the lock.
asio::awaitable<Status> espeak_unpack_if_there(runtime::Runtime& rt, const fs::path& archive, const fs::path& shared) {
  // No archive is a success, because the data may already be unpacked.
  if (!exists_quietly(archive)) co_return Status{};
  auto unpack = espeak_data_unpack_job(rt, archive, shared);
  if (Status done = co_await std::move(unpack); !done) co_return done;
  remove_quietly(archive);
  co_return Status{};
}

// Unpacks the archive of a Kokoro or Supertonic row when it is there, else
// checks that the folder already holds the files.
template <class Unpack>
asio::awaitable<Status> archive_step(runtime::Runtime& rt, const fs::path& folder, Unpack unpack,
                                     bool (*present)(const fs::path&), const i18n::Text& missing) {
  const fs::path archive = folder / kArchiveName;
  // An archive that is still there goes first, even when unpacked files lie beside it: they may
  // come from an unpacking that broke off halfway.
  if (exists_quietly(archive)) {
    auto op = unpack(rt, archive, folder);
    if (Status done = co_await std::move(op); !done) co_return done;
    // Reached only after a successful unpacking; a failed one leaves the archive in place for
    // another try.
    remove_quietly(archive);
    co_return Status{};
  }
  if (!present(folder)) co_return app_error_with_message(codes::io, i18n::tr(missing));
  co_return Status{};
}

// The marker's form of the language: "ro_RO" becomes "ro-RO". A missing or empty code gives none.
std::optional<std::string> language_of(const PiperConfig& config) {
  if (!config.language || config.language->code.empty()) return std::nullopt;
  std::string code = config.language->code;
  for (char& c : code) {
    if (c == '_') c = '-';
  }
  return code;
}

// A voice folder once its files are in: a fresh network is prepared, an
// already prepared one only has its configuration read again.
asio::awaitable<Result<std::optional<std::string>>> piper_step(runtime::Runtime& rt, const fs::path& folder) {
  const fs::path voice_config = folder / "voice.onnx.json";
  if (exists_quietly(folder / "model.onnx")) {
    auto prepare = piper_voice_prepare_job(rt, folder);
    auto config = co_await std::move(prepare);
    if (!config) co_return config.error();
    co_return language_of(*config);
  }
  // The network was prepared earlier, so only the language is needed, but a configuration that
  // can't be parsed still fails the download.
  auto config = piper_voice_config_parse(voice_config);
  if (!config) co_return config.error();
  co_return language_of(*config);
}

asio::awaitable<Status> file_download(runtime::Runtime& rt, std::shared_ptr<LocalModelsRuntime> lm_shared,
                                      ModelDownloadRequest req) {
  // The reference stays valid across the suspensions because the coroutine's own `lm_shared`
  // parameter keeps the object alive; `row` likewise points into the by-value request.
  LocalModelsRuntime& lm = *lm_shared;
  const CatalogEntry& row = req.row;
  const DownloadPlan plan = local_download_plan(lm, row, req.espeak_archive);
  // Taken from the full plan before the archive is split off, so both transfers report against the
  // same total.
  const std::optional<std::uint64_t> total = plan_total(plan);
  const fs::path shared = lm.models_dir() / kSharedFolder;

  // The espeak-ng archive (a Piper row's last item) is fetched apart, under
  // the shared data's lock.
  DownloadPlan own = plan;
  std::optional<DownloadItem> archive;
  // Recognised by its destination, since a plan need not contain the archive; without a match
  // `archive` stays empty and nothing more is fetched under the lock.
  if (row.engine == ModelEngine::piper && !own.empty() && own.back().destination == req.espeak_archive.destination) {
    archive = own.back();
    own.pop_back();
  }
  {
    // Runs before the lock is taken, so several voices can fetch their own files at the same time.
    auto fetch = download_model_files(rt, lm.http(), own, req.cancel, progress_within(req.progress, 0, total));
    if (Status fetched = co_await std::move(fetch); !fetched) co_return fetched;
  }
  const std::uint64_t sum = sized_sum(plan);
  // Declared outside the `if` so that the lock lasts from the archive's fetch into the unpacking
  // in the switch below. Other engines leave it empty.
  runtime::AsyncMutex::Guard guard;
  if (row.engine == ModelEngine::piper) {
    auto lock = espeak_lock().lock();
    guard = co_await std::move(lock);
    // Asked again under the lock: another voice may have completed the shared data while this one
    // was transferring or waiting.
    if (archive && !espeak_data_ready(lm)) {
      const DownloadPlan shared_plan{*archive};  // outlives the transfer, which holds it by reference
      // Progress continues where the voice's own files ended: with 60 bytes of own files and an
      // archive of 8, these reports run from 60 to 68.
      auto fetch = download_model_files(rt, lm.http(), shared_plan, req.cancel,
                                        progress_within(req.progress, sized_sum(own), total));
      if (Status fetched = co_await std::move(fetch); !fetched) co_return fetched;
    }
  }
  // Done and total are the same figure, so the download shows as complete even when an unsized
  // item left `total` empty.
  req.progress(LocalProgressState::verifying, sum, sum);

  const fs::path folder = local_model_dir(lm, row.id);
  std::optional<std::string> language;
  switch (row.engine) {
    case ModelEngine::piper: {
      {
        auto unpack = espeak_unpack_if_there(rt, req.espeak_archive.destination, shared);
        if (Status done = co_await std::move(unpack); !done) co_return done;
      }
      // The shared folder is finished with, so other voices may go on while this one prepares its
      // own folder. On the error returns above, the guard's destructor releases the lock.
      guard.unlock();
      auto step = piper_step(rt, folder);
      auto lang = co_await std::move(step);
      if (!lang) co_return lang.error();
      language = std::move(lang).value();
      break;
    }
    case ModelEngine::supertonic: {
      auto step = archive_step(rt, folder, supertonic_unpack_job, supertonic_files_present, texts::kSupertonicMissing);
      if (Status done = co_await std::move(step); !done) co_return done;
      language = "ro-RO";
      break;
    }
    case ModelEngine::kokoro: {
      auto step = archive_step(rt, folder, kokoro_unpack_job, kokoro_files_present, texts::kKokoroMissing);
      if (Status done = co_await std::move(step); !done) co_return done;
      language = "en-US";
      break;
    }
    case ModelEngine::e5: {
      // Sets no language, so the marker of these rows carries none.
      auto check = embedding_model_check_job(rt, lm_shared, folder);
      if (Status done = co_await std::move(check); !done) co_return done;
      break;
    }
    // `none` and `ollama` rows are handled by `local_model_download` and don't come here; an
    // engine without a case needs no step between transfer and marker.
    default:
      break;
  }
  Marker marker;
  marker.id = std::string(row.id);
  marker.kind = row.kind;
  marker.engine = std::string(model_engine_name(row.engine));
  // Index 0 fixes the language of the stored name, so it doesn't depend on the interface language
  // at download time.
  marker.name = std::string(i18n::pick(row.name, 0));
  // Measured after the engine's step, so it counts what the folder holds after unpacking or
  // preparation, not what was transferred.
  marker.size_bytes = folder_size_bytes(folder);
  marker.imported = false;
  marker.language = std::move(language);
  co_return ready_marker_write(lm, marker);
}

// The label the server's failures are worded with.
constexpr std::string_view kOllamaLabel = "Ollama";

// Takes its arguments by value: the coroutine frame owns them for as long as the exchange is
// suspended.
asio::awaitable<Status> pull_exchange(HttpClient http, std::string base, std::string tag, LocalProgressFn progress) {
  json::Value body = json::Value::object();
  body["model"] = tag;
  body["stream"] = true;
  auto send = http.send(HttpRequest::post(base + "/api/pull").json(body));
  auto sent = co_await std::move(send);
  if (!sent) {
    // Only a failed connection is worded as "not running"; a timeout or a broken transfer keeps
    // its own transport error.
    if (sent.error().kind == HttpError::Kind::connect) co_return ollama_not_running_text(base);
    co_return provider_error_from_transport(kOllamaLabel, sent.error());
  }
  HttpResponse response = std::move(sent).value();
  if (!response.success()) {
    // Reads a limited part of the error body. If even that fails, the error is built from the
    // status code and an empty text.
    auto read = response.read_prefix(kHttpErrorBodyLimit);
    auto text = co_await std::move(read);
    co_return provider_error_from_response(kOllamaLabel, response.status(), text ? *text : std::string());
  }
  runtime::Clock& clock = response.clock();
  OllamaPullReader reader(clock.now());
  for (;;) {
    // The limit applies to each wait, not to the whole pull: a download may take hours as long as
    // pieces keep arriving within 120 seconds of each other.
    auto next = response.next_chunk(runtime::Duration(kPullSilenceLimit));
    auto chunk = co_await std::move(next);
    if (!chunk) co_return provider_error_from_transport(kOllamaLabel, chunk.error());
    if (chunk->kind == BodyChunk::Kind::silent) {
      co_return app_error_with_message(codes::timeout, i18n::tr(texts::kPullStalled));
    }
    if (chunk->kind == BodyChunk::Kind::end) {
      // A closed stream alone proves nothing, as a server that stops halfway closes it too. Only a
      // "success" line seen by the reader makes it a finished pull.
      if (reader.finished()) co_return Status{};
      co_return app_error_with_message(codes::network, i18n::tr(texts::kPullClosedEarly));
    }
    if (Status fed = reader.feed(chunk->bytes, clock.now(), progress); !fed) co_return fed;
  }
}

}  // namespace

// The client is held by reference, so it must outlive the awaited operation; the address and tag
// are owned by the coroutine.
asio::awaitable<Status> ollama_model_delete(const HttpClient& http, std::string base, std::string tag) {
  json::Value body = json::Value::object();
  body["model"] = std::move(tag);
  auto send = http.send(HttpRequest::make("DELETE", base + "/api/delete").json(body));
  auto sent = co_await std::move(send);
  if (!sent) {
    if (sent.error().kind == HttpError::Kind::connect) co_return ollama_not_running_text(base);
    co_return provider_error_from_transport(kOllamaLabel, sent.error());
  }
  // Treating 404 as done lets a deletion be repeated without an error.
  if (sent->success() || sent->status() == 404) co_return Status{};
  auto read = sent->read_prefix(kHttpErrorBodyLimit);
  auto text = co_await std::move(read);
  co_return provider_error_from_response(kOllamaLabel, sent->status(), text ? *text : std::string());
}

// Starts one second in the past, more than the 250 ms report interval, so the first line with
// progress is reported immediately.
OllamaPullReader::OllamaPullReader(runtime::TimePoint now) : last_report_(now - std::chrono::seconds(1)) {}

// Pieces may cut a line anywhere: after `{"status":"a"}` with its newline and then `{"sta`, the
// first line is handled and `{"sta` waits for the next call. An error returns before the handled
// lines are erased, so a reader that has failed must not be fed again; `pull_exchange` stops at
// the first error.
Status OllamaPullReader::feed(std::string_view bytes, runtime::TimePoint now, const LocalProgressFn& progress) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = buffer_.find('\n', start);
    if (nl == std::string::npos) break;
    // The view points into `buffer_`, which `line` therefore must not change.
    if (Status done = line(std::string_view(buffer_).substr(start, nl - start), now, progress); !done) return done;
    start = nl + 1;
  }
  // Erases all handled lines in one go, so the remainder is moved once per piece rather than once
  // per line.
  buffer_.erase(0, start);
  // Checked after the erase, so only the unfinished line counts. A large piece made of many
  // complete lines passes, as does a remainder of exactly 1,048,576 bytes.
  if (buffer_.size() > kPullLineLimit) {
    return provider_error_from_transport(kOllamaLabel,
                                         HttpError::body(i18n::tr(corvane::texts::kHttpBodyTooLong, kPullLineLimit)));
  }
  return {};
}

Status OllamaPullReader::line(std::string_view text, runtime::TimePoint now, const LocalProgressFn& progress) {
  auto parsed = parse_pull_line(text);
  // A line that can't be parsed is skipped and doesn't fail the pull.
  if (!parsed) return {};
  const PullLine& pl = *parsed;
  if (pl.error) return app_error_with_message(codes::provider, i18n::tr(texts::kPullFailed, *pl.error));
  // Each line states a layer's current count, so it replaces the earlier one instead of adding to
  // it. A missing count is 0 and one above the total is capped: 120 of 100 is kept as 100.
  if (pl.digest && pl.total) layers_[*pl.digest] = {std::min(pl.completed.value_or(0), *pl.total), *pl.total};
  std::uint64_t done = 0;
  std::uint64_t sum = 0;
  // Sums the layers seen so far, so the total grows when a new one appears: 50 of 100 and then 0
  // of 300 gives 50 of 400.
  for (const auto& [d, layer] : layers_) {
    done += layer.first;
    sum += layer.second;
  }
  const std::string& status = pl.status;
  // Sends no report of its own; it only sets the flag that `pull_exchange` reads at the end of the
  // stream.
  if (status == "success") {
    finished_ = true;
    return {};
  }
  const bool finishing = status == "verifying" || status == "writing manifest";
  // A report left out here loses nothing, because `layers_` already holds the counts and the next
  // report includes them.
  if (finishing || now - last_report_ >= kPullReportInterval) {
    last_report_ = now;
    progress(finishing ? LocalProgressState::verifying : LocalProgressState::downloading, done,
             sum == 0 ? std::nullopt : std::optional<std::uint64_t>(sum));
  }
  return {};
}

asio::awaitable<Status> ollama_pull(runtime::Runtime& rt, const HttpClient& http, std::string base, std::string tag,
                                    runtime::CancelToken cancel, LocalProgressFn progress) {
  // Checked first so that a download cancelled beforehand sends no request.
  if (cancel.is_cancelled()) co_return download_cancelled_error();
  auto pull = run_cancellable(rt, cancel, pull_exchange(http, std::move(base), std::move(tag), std::move(progress)));
  std::optional<Status> outcome = co_await std::move(pull);
  // An empty outcome means the cancel came before the exchange ended; a failed exchange arrives as
  // a `Status` inside it.
  if (!outcome) co_return download_cancelled_error();
  co_return std::move(*outcome);
}

asio::awaitable<Status> espeak_data_ensure(runtime::Runtime& rt, LocalModelsRuntime& lm, const DownloadItem& archive,
                                           runtime::CancelToken cancel, DownloadProgressFn progress) {
  auto lock = espeak_lock().lock();
  runtime::AsyncMutex::Guard guard = co_await std::move(lock);
  const fs::path shared = lm.models_dir() / kSharedFolder;
  // Fetches only when the data isn't ready and no archive is waiting. The unpacking below runs in
  // either case, so an archive left beside ready data is unpacked and removed too. The cancel
  // reaches the transfer alone, not the wait for the lock.
  if (!espeak_data_ready(lm) && !exists_quietly(archive.destination)) {
    const DownloadPlan plan{archive};  // outlives the transfer, which holds it by reference
    auto fetch = download_model_files(rt, lm.http(), plan, cancel, std::move(progress));
    if (Status fetched = co_await std::move(fetch); !fetched) co_return fetched;
  }
  auto unpack = espeak_unpack_if_there(rt, archive.destination, shared);
  co_return co_await std::move(unpack);
}

asio::awaitable<Status> local_model_download(runtime::Runtime& rt, std::shared_ptr<LocalModelsRuntime> lm,
                                             ModelDownloadRequest request) {
  switch (request.row.engine) {
    case ModelEngine::none:
      co_return app_error_coming_soon(local_catalog_labels(request.row).name);
    case ModelEngine::ollama: {
      auto probe = ollama_request(lm->http(), request.endpoint);
      std::optional<std::string> base = co_await std::move(probe);
      if (!base) co_return ollama_not_running_text(trim_trailing_slashes(request.endpoint));
      auto pull = ollama_pull(rt, lm->http(), std::move(*base),
                              std::string(request.row.ollama_tag.value_or("")), std::move(request.cancel),
                              std::move(request.progress));
      co_return co_await std::move(pull);
    }
    default: {
      auto files = file_download(rt, lm, std::move(request));
      co_return co_await std::move(files);
    }
  }
}

}  // namespace corvane::local_models
