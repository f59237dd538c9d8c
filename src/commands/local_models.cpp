// The "Local models" page: the listing, downloads with their progress and
// cancel, deletion and unloading of a model.
#include "commands/local_models.hpp"

#include <algorithm>
#include <chrono>

#include "db/access.hpp"
#include "engine/languages/language_support.hpp"
#include "i18n/text.hpp"
#include "app/knowledge_service.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/local_models_context.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "base/path_inside.hpp"
#include "local_models/catalog.hpp"
#include "local_models/jobs.hpp"
#include "local_models/listing.hpp"
#include "local_models/ollama.hpp"
#include "local_models/orchestrate.hpp"
#include "local_models/prepare.hpp"
#include "local_models/probe.hpp"
#include "local_models/runtime.hpp"
#include "models/results/local_results.hpp"
#include "platform/system_figures.hpp"
#include "providers/local_helpers.hpp"
#include "util/text.hpp"

namespace corvane {

namespace fs = std::filesystem;
namespace lm = local_models;
using commands::AsyncCommandRegistration;
template <class T>
using Async = boost::asio::awaitable<T>;

namespace texts {
CORVANE_TEXT(kInstalledInOllama, "local_models.installed_in_ollama", "Instalat în Ollama.", "Installed in Ollama.",
             "Installato in Ollama.", "Instalado en Ollama.");
CORVANE_TEXT(kDownloadsLocked, "local_models.downloads_locked", "descărcări blocate", "downloads locked",
             "download bloccati", "descargas bloqueadas");
}  // namespace texts

namespace {

constexpr std::string_view kLogTarget = "local_models";

// Rounds of waiting for a cancelled download to leave the registry.
constexpr int kCancelWaitRounds = 100;
// Together with the round count this bounds the wait of a deletion: 100 rounds of 50 ms, so about
// 5 seconds of sleep at most.
constexpr std::chrono::milliseconds kCancelWaitStep{50};

// Sends one progress event. The closing events pass 0 bytes and no total, so a receiver must tell
// the end of a job by its state and not by the byte count. `error` is filled only for a failed
// download.
void emit(const App& app, std::string id, LocalProgressState state, std::uint64_t done,
          std::optional<std::uint64_t> total, std::optional<std::string> error = std::nullopt) {
  LocalProgress p;
  p.id = std::move(id);
  p.state = state;
  p.downloaded_bytes = done;
  p.total_bytes = total;
  p.error = std::move(error);
  events_emit_local_progress(app, p);
}

// A knowledge base that isn't installed is a normal case here: it leaves a debug line, and the
// download or deletion that called still succeeds.
void reindex_knowledge(const App& app) {
  if (!knowledge::knowledge_reindex_if_installed(app)) {
    log::debug(kLogTarget, "baza de cunoștințe nu este pornită; nu se reindexează nimic");
  }
}

// The body of a download that `local_download` accepted; it ends the job's
// registry entry and sends the final event.
Async<void> download_task(App app, runtime::Runtime& rt, std::shared_ptr<lm::LocalModelsRuntime> models,
                          lm::CatalogEntry row, lm::RunningDownload job, std::string endpoint) {
  const std::string id(row.id);
  lm::ModelDownloadRequest request;
  request.row = row;
  request.espeak_archive = lm::espeak_archive_item(*models);
  request.endpoint = std::move(endpoint);
  request.cancel = job.cancel;
  // The callback owns copies of the application handle and the id, and it shares the progress cell
  // with the job, so it needs nothing from this coroutine's frame.
  request.progress = [app, id, cell = job.progress](LocalProgressState state, std::uint64_t done,
                                                    std::optional<std::uint64_t> total) {
    // The guard lives only for this `if`, so the event below goes out with the cell unlocked. When
    // the lock can't be had, the stored figures stay as they were but the event is still sent.
    if (auto guard = cell->mu.lock()) cell->value = lm::DownloadProgress{done, total};
    emit(app, id, state, done, total);
  };
  auto op = lm::local_model_download(rt, models, std::move(request));
  Status outcome = co_await std::move(op);

  lm::LocalDownloads& downloads = app.state->local_models.downloads;
  // The entry goes before the closing event. A receiver that answers that event with a new
  // `local_download` would otherwise find the id still registered and get a success that starts
  // nothing. `local_delete` also polls for this erasure.
  if (auto guard = downloads.jobs_mu.lock()) downloads.jobs.erase(id);
  LocalProgressState state = LocalProgressState::done;
  std::optional<std::string> message;
  if (!outcome) {
    // A cancelled download isn't a failure: it gets no message, no warning and no entry in
    // `errors`.
    if (outcome.error().code == codes::cancelled) {
      state = LocalProgressState::cancelled;
    } else {
      state = LocalProgressState::error;
      message = outcome.error().message;
      log::warn(kLogTarget, "descărcare {}: {}", id, *message);
      // The message stays here after the event has gone, until a new download or a deletion of the
      // same id erases it.
      if (auto guard = downloads.errors_mu.lock()) downloads.errors[id] = *message;
    }
  } else {
    // Awaited before the closing event, so whoever reacts to `done` finds the language record
    // already read again.
    auto languages = local_languages_refresh(rt, models->models_dir());
    co_await std::move(languages);
    // Only a row that yields a setting value gets here, and its download makes it the chosen
    // embedding model. A failed write is logged and no more: the files are in place, so the
    // download still ends as `done` and the reindexing is still asked for.
    if (auto setting = lm::embedding_model_setting_value(row)) {
      auto write = rt.spawn_blocking([&] { return db::db_embedding_model_set(*app.state->db, setting); });
      if (Status written = co_await std::move(write); !written) {
        log::warn(kLogTarget, "embeddings: [{}] {}", written.error().code, written.error().message);
      }
      reindex_knowledge(app);
    }
  }
  emit(app, id, state, 0, std::nullopt, std::move(message));
}

}  // namespace

// The read is made for its effect on the held record, so its result is dropped and callers learn
// of no failure. The path is moved into the job, which therefore doesn't depend on the caller's
// copy.
Async<void> local_languages_refresh(runtime::Runtime& rt, fs::path models_dir) {
  auto read = rt.spawn_blocking([dir = std::move(models_dir)] { (void)engine::language_support_read(dir); });
  co_await std::move(read);
}

// ---------------------------------------------------------------- listing

Result<LocalCatalog> local_catalog_build(AppState& state, const std::vector<lm::OllamaModel>& server) {
  auto models = lm::local_models_runtime(local_models_context(state));
  lm::LocalDownloads& downloads = state.local_models.downloads;
  LocalCatalog out;
  const auto rows = lm::local_catalog_entries();
  for (const lm::CatalogEntry& row : rows) {
    LocalModel m = lm::local_model_from_catalog(*models, row);
    // For a row with a server tag, the first matching model on the server sets the status and the
    // size. Without a match the row keeps what `local_model_from_catalog` gave it.
    if (row.ollama_tag) {
      for (const lm::OllamaModel& held : server) {
        if (!lm::ollama_model_tag(held.name, *row.ollama_tag)) continue;
        m.status = LocalModelStatus::on_disk;
        m.size_bytes = held.size;
        break;
      }
    }
    // Applied after the disk and server checks, so the state of a download has the last word over
    // them. The imported models below keep the same order.
    lm::local_download_status_apply(downloads, m);
    out.models.push_back(std::move(m));
  }
  // The second pass over the server's list takes only models that no row's tag matched, so a model
  // already shown through its row isn't listed again.
  for (const lm::OllamaModel& held : server) {
    const bool in_rows = std::any_of(rows.begin(), rows.end(), [&](const lm::CatalogEntry& row) {
      return row.ollama_tag && lm::ollama_model_tag(held.name, *row.ollama_tag);
    });
    if (in_rows) continue;
    LocalModel m;
    // The "ollama:" prefix is what deletion goes by later: `local_delete`, `serves_embeddings` and
    // `embedding_key` all test for it, so it must change in all of them together.
    m.id = "ollama:" + held.name;
    m.kind = embedding_model_family(held) ? LocalModelKind::embedding : LocalModelKind::llm;
    m.name = held.name;
    m.description = i18n::tr(texts::kInstalledInOllama);
    m.size_bytes = held.size;
    m.status = LocalModelStatus::on_disk;
    out.models.push_back(std::move(m));
  }
  for (const lm::Marker& marker : lm::local_models_installed_list(models->models_dir())) {
    // A marker that isn't an import is passed over here, because catalogue models were listed from
    // their rows above.
    if (!marker.imported) continue;
    LocalModel m = lm::local_model_from_import(*models, marker);
    m.speed = lm::local_speed_label(*models, marker.id);
    if (lm::local_model_is_loaded(*models, marker)) m.status = LocalModelStatus::loaded;
    lm::local_download_status_apply(downloads, m);
    out.models.push_back(std::move(m));
  }
  out.models_dir = util::utf8_lossy(models->models_dir().string());
  // This measures the models folder alone; the sizes reported by the server aren't added to it.
  out.used_bytes = folder_size_bytes(models->models_dir());
  return out;
}

namespace {

const AsyncCommandRegistration reg_catalog{
    "local_catalog", [](App app, runtime::Runtime& rt) -> Async<Result<LocalCatalog>> {
      // The server's list first; a server that doesn't answer or answers
      // badly lists nothing.
      std::vector<lm::OllamaModel> server;
      auto models = lm::local_models_runtime(local_models_context(*app.state));
      auto probe = lm::ollama_request(models->http(), app_state_settings(*app.state).local_llm_endpoint);
      if (std::optional<std::string> base = co_await std::move(probe)) {
        auto list = lm::ollama_list_models(models->http(), *base);
        if (auto listed = co_await std::move(list)) server = std::move(listed).value();
      }
      // The job refers to `app` and `server` in this coroutine's frame. That holds because the
      // coroutine stays suspended, with its frame alive, until the job has finished.
      auto op = rt.spawn_blocking([&app, &server] { return local_catalog_build(*app.state, server); });
      co_return co_await std::move(op);
    }};

// ---------------------------------------------------------------- downloads

const AsyncCommandRegistration reg_download{
    "local_download", [](App app, runtime::Runtime& rt, std::string id) -> Async<Status> {
      const lm::CatalogEntry* row = lm::local_catalog_find(id);
      if (!row) co_return lm::model_not_found_error();
      if (row->coming_soon) co_return app_error_coming_soon(lm::local_catalog_labels(*row).name);
      lm::RunningDownload job;
      const std::uint64_t total = lm::catalog_entry_size(*row);
      lm::LocalDownloads& downloads = app.state->local_models.downloads;
      {
        // The lookup and the insertion share one lock, so two requests for the same id can't both
        // start a job. The second one gets a plain success and the running download goes on. The
        // block ends the lock before the errors lock is taken and the event sent.
        auto guard = downloads.jobs_mu.lock();
        if (!guard) co_return app_error_with_message(codes::internal, i18n::tr(texts::kDownloadsLocked));
        if (downloads.jobs.contains(id)) co_return Status{};
        // Set before the entry is registered, so whoever finds the job there sees 0 of the total
        // and not an unset figure.
        job.progress->value = lm::DownloadProgress{0, total};
        downloads.jobs.emplace(id, job);
      }
      if (auto guard = downloads.errors_mu.lock()) downloads.errors.erase(id);
      std::string endpoint = app_state_settings(*app.state).local_llm_endpoint;
      auto models = lm::local_models_runtime(local_models_context(*app.state));
      // Sent before the task is spawned, so this 0-byte event comes ahead of the task's own.
      emit(app, id, LocalProgressState::downloading, 0, total);
      // The task is detached and outlives this command, so the success returned below means only
      // that the download was accepted; how it ended comes with the task's closing event. The
      // caller's language override is handed on because the task runs apart from the caller.
      rt.spawn(download_task(app, rt, std::move(models), *row, std::move(job), std::move(endpoint)),
               runtime::SpawnOptions{runtime::current_language_override()})
          .detach();
      co_return Status{};
    }};

// Cancelling only signals the job. The token is copied under the lock and triggered after its
// release, and `download_task` itself removes the entry and reports the end. An id with no running
// download is a success that does nothing.
const AsyncCommandRegistration reg_cancel{
    "local_cancel", [](App app, runtime::Runtime&, std::string id) -> Async<Status> {
      std::optional<runtime::CancelToken> token;
      lm::LocalDownloads& downloads = app.state->local_models.downloads;
      if (auto guard = downloads.jobs_mu.lock()) {
        if (auto it = downloads.jobs.find(id); it != downloads.jobs.end()) token = it->second.cancel;
      }
      if (token) token->cancel();
      co_return Status{};
    }};

// ---------------------------------------------------------------- deletion

bool download_running(lm::LocalDownloads& downloads, const std::string& id) {
  // A lock that can't be had counts as not running, which also ends the wait in `local_delete`.
  auto guard = downloads.jobs_mu.lock();
  return guard && downloads.jobs.contains(id);
}

// The model is one the knowledge base may embed with.
bool serves_embeddings(const lm::LocalModelsRuntime& models, const std::string& id) {
  // The catalogue answers first, then the marker in the model's folder, which covers imports. Each
  // "ollama:" id counts as a possible embedder, since the id alone doesn't tell the model's kind.
  if (const lm::CatalogEntry* row = lm::local_catalog_find(id); row && row->kind == LocalModelKind::embedding) {
    return true;
  }
  if (auto marker = lm::ready_marker_read(lm::local_model_dir(models, id))) {
    if (marker->kind == LocalModelKind::embedding) return true;
  }
  return id.starts_with("ollama:");
}

// What `knowledge.embedding_model` holds for the model.
std::string embedding_key(std::string id) {
  // "ollama:foo:latest" becomes "ollama:foo", while "ollama:foo:v2" and ids without the prefix
  // stay as they are.
  if (id.starts_with("ollama:") && id.ends_with(":latest")) id.resize(id.size() - std::string_view(":latest").size());
  return id;
}

// The checks come first, then the unloading, then the files, and the remembered speed and probe
// last. An error on the way leaves the later steps undone.
Async<Status> delete_model_folder(runtime::Runtime& rt, lm::LocalModelsRuntime& models, const std::string& id) {
  const fs::path folder = lm::local_model_dir(models, id);
  // An id must be a catalogue row or have a readable marker in its folder before anything is
  // touched.
  if (!lm::local_catalog_find(id) && !lm::ready_marker_read(folder)) co_return lm::model_not_found_error();
  // Only a folder strictly inside the models folder (links followed) goes.
  auto inside = path_inside(models.models_dir(), lm::model_folder_name(id));
  if (!inside) co_return lm::model_not_found_error();
  // `not_found` is let through, so a model that isn't loaded can still be deleted. Any other
  // unload error stops here with the files untouched.
  if (Status freed = lm::local_model_unload(models, id); !freed && freed.error().code != codes::not_found) {
    co_return freed;
  }
  std::error_code ec;
  // A catalogue model that was never downloaded has no folder; the removal is then skipped and the
  // deletion still succeeds.
  if (fs::exists(*inside, ec)) {
    auto remove = lm::model_dir_remove_job(rt, *inside);
    if (Status removed = co_await std::move(remove); !removed) co_return removed;
  }
  lm::local_speed_forget(models, id);
  lm::model_probe_forget(folder);  // a later import under this id is probed again
  co_return Status{};
}

const AsyncCommandRegistration reg_delete{
    "local_delete", [](App app, runtime::Runtime& rt, std::string id) -> Async<Status> {
      auto models = lm::local_models_runtime(local_models_context(*app.state));
      // Worked out before the removal, because it may depend on the marker that goes away with the
      // folder.
      const bool embeds = serves_embeddings(*models, id);
      lm::LocalDownloads& downloads = app.state->local_models.downloads;
      std::optional<runtime::CancelToken> token;
      if (auto guard = downloads.jobs_mu.lock()) {
        if (auto it = downloads.jobs.find(id); it != downloads.jobs.end()) token = it->second.cancel;
      }
      if (token) {
        token->cancel();
        // Waits for `download_task` to take its entry out of the registry, so that the files
        // aren't removed while it still writes them. The wait is bounded: after the last round the
        // deletion goes on either way.
        for (int round = 0; round < kCancelWaitRounds && download_running(downloads, id); ++round) {
          auto sleep = runtime::sleep_for(rt.clock(), kCancelWaitStep);
          co_await std::move(sleep);
        }
      }
      if (auto guard = downloads.errors_mu.lock()) downloads.errors.erase(id);
      if (id.starts_with("ollama:")) {
        const std::string endpoint = app_state_settings(*app.state).local_llm_endpoint;
        auto probe = lm::ollama_request(models->http(), endpoint);
        std::optional<std::string> base = co_await std::move(probe);
        // With no server answering, the command ends here and leaves the embedding setting as it
        // was.
        if (!base) co_return lm::ollama_not_running_text(lm::trim_trailing_slashes(endpoint));
        // 7 is the length of "ollama:". The rest keeps its tag, so "ollama:foo:latest" asks the
        // server to delete "foo:latest".
        auto remove = lm::ollama_model_delete(models->http(), *base, id.substr(7));
        if (Status removed = co_await std::move(remove); !removed) co_return removed;
      } else {
        auto remove = delete_model_folder(rt, *models, id);
        if (Status removed = co_await std::move(remove); !removed) co_return removed;
      }
      const std::string key = embedding_key(id);
      auto read = rt.spawn_blocking([&] { return db::db_embedding_model_get(*app.state->db); });
      auto chosen = co_await std::move(read);
      // Three conditions in turn: the setting could be read, it holds a value, and that value is
      // this model. A failed read leaves the setting alone and doesn't fail the deletion.
      if (chosen && *chosen && **chosen == key) {
        auto clear = rt.spawn_blocking([&] { return db::db_embedding_model_set(*app.state->db, std::nullopt); });
        if (Status cleared = co_await std::move(clear); !cleared) co_return cleared;
      }
      // Comes after the setting was cleared, so the reindexing doesn't start from a choice that
      // names the deleted model.
      if (embeds) reindex_knowledge(app);
      auto languages = local_languages_refresh(rt, models->models_dir());
      co_await std::move(languages);
      // A finished deletion is announced as `cancelled` even if no download was running. The error
      // returns above send no such event.
      emit(app, id, LocalProgressState::cancelled, 0, std::nullopt);
      co_return Status{};
    }};

// Unlike in a deletion, each error of the unload goes back to the caller, `not_found` included.
const AsyncCommandRegistration reg_unload{
    "local_unload", [](App app, runtime::Runtime&, std::string id) -> Async<Status> {
      auto models = lm::local_models_runtime(local_models_context(*app.state));
      co_return lm::local_model_unload(*models, id);
    }};

}  // namespace

}  // namespace corvane
