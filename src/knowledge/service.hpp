#pragma once
// The knowledge base's one service object: the documents folder, the
// database, the way back to the interface (events) and to the settings, the
// indexing queue with its single worker, the chunk index the search reads
// (loaded once, dropped whenever chunks change), the per-document save
// counts that let the indexer drop a stale result, and the lock that makes
// document saves one at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/documents.hpp"
#include "knowledge/chunk_index.hpp"
#include "knowledge/context.hpp"
#include "base/result.hpp"
#include "models/events/event_sink.hpp"
#include "models/results/embedding_model.hpp"
#include "models/settings.hpp"
#include "providers/transport_types.hpp"
#include "runtime/channel.hpp"
#include "secrets/vault.hpp"

namespace corvane::db {
class DbLock;
}
namespace corvane::runtime {
class Runtime;
}
namespace corvane::local_models {
class LocalModelsRuntime;
}

namespace corvane::knowledge {

// How the service reaches the application: events out, a settings copy in.
struct KnowledgeHost {
  EventSink emit;
  std::function<Settings()> settings;
};

// Where the embedders come from: the local models (the e5 folder and its
// loaded encoder, the shared HTTP client), the vault holding the OpenAI key,
// and OpenAI's base address.
struct EmbedderSources {
  std::shared_ptr<local_models::LocalModelsRuntime> local;
  std::optional<SecretVault> vault;
  std::string openai_base;
};

class KnowledgeService {
 public:
  KnowledgeService(std::filesystem::path documents, std::shared_ptr<db::DbLock> db, KnowledgeHost host,
                   runtime::Runtime& rt, EmbedderSources sources);

  const std::filesystem::path documents;
  const std::shared_ptr<db::DbLock> db;
  const KnowledgeHost host;
  runtime::Runtime& rt;
  const EmbedderSources sources;

  // The queue: ids sent and not yet taken by the worker are in `queued`.
  runtime::Sender<std::string> queue;
  std::mutex queued_mu;
  std::set<std::string> queued;

  // The chunks searches read, shared read-only until chunks change.
  std::shared_mutex cache_mu;
  std::shared_ptr<const ChunkIndex> cache;

  std::mutex save_counts_mu;
  std::map<std::string, std::uint64_t> save_counts;

  // Held for the whole of one document save.
  std::mutex save_mu;
  // Held for each read, change and write-back of `knowledge.doc_models`.
  std::mutex doc_models_mu;

  // Milliseconds since 1970 for the version rule and the Trash expiry: the
  // system clock, unless a test sets its own before the service is used.
  std::function<std::int64_t()> clock;

  // When set, every embedder choice answers this one (tests, benchmarks).
  std::mutex preset_mu;
  std::shared_ptr<EmbeddingModel> preset_embedder;

 private:
  friend std::shared_ptr<KnowledgeService> knowledge_service_start(std::filesystem::path, std::shared_ptr<db::DbLock>,
                                                                   KnowledgeHost, runtime::Runtime&, EmbedderSources);
  std::optional<runtime::Receiver<std::string>> receiver_;
};

// Builds the service and starts its indexing worker on the runtime.
std::shared_ptr<KnowledgeService> knowledge_service_start(std::filesystem::path documents,
                                                          std::shared_ptr<db::DbLock> db, KnowledgeHost host,
                                                          runtime::Runtime& rt, EmbedderSources sources);

// The installation's service, made on first use: the runtime runs its
// worker, its events go to `events`; none without context or runtime.
std::shared_ptr<KnowledgeService> knowledge_service(const std::shared_ptr<KnowledgeBaseContext>& ctx,
                                                    const EventSink& events, runtime::Runtime* rt);
// The same, or the `internal` error that the knowledge base isn't running.
Result<std::shared_ptr<KnowledgeService>> knowledge_service_required(const std::shared_ptr<KnowledgeBaseContext>& ctx,
                                                                     const EventSink& events, runtime::Runtime* rt);

// The service's clock.
std::int64_t knowledge_now(const KnowledgeService& svc);

// Queues one document; an id already waiting is not queued twice.
void knowledge_enqueue(KnowledgeService& svc, const std::string& doc_id);

Result<std::shared_ptr<const ChunkIndex>> knowledge_chunk_cache_get(KnowledgeService& svc);
void knowledge_chunk_cache_clear(KnowledgeService& svc);

std::uint64_t knowledge_save_count(KnowledgeService& svc, const std::string& doc_id);
void knowledge_save_count_bump(KnowledgeService& svc, const std::string& doc_id);

// The `local_llm_endpoint` of the current settings.
std::string knowledge_local_llm_endpoint(const KnowledgeService& svc);

void knowledge_preset_embedder_set(KnowledgeService& svc, std::shared_ptr<EmbeddingModel> embedder);
std::shared_ptr<EmbeddingModel> knowledge_preset_embedder(KnowledgeService& svc);

// Drops the chunk index and starts a scan of the documents that need
// indexing; returns at once. The scan ends with `data:changed` for the
// documents.
void knowledge_reset_and_reindex(const std::shared_ptr<KnowledgeBaseContext>& ctx, const EventSink& events,
                                 runtime::Runtime* rt);

// Allows the re-index that model downloads and deletions and the bundle
// import start (knowledge_reindex_if_installed); start-up's step.
void knowledge_reindex_install(KnowledgeBaseContext& ctx);
// The reset re-index above once it is allowed; false, with nothing
// indexed, before.
bool knowledge_reindex_if_installed(const std::shared_ptr<KnowledgeBaseContext>& ctx, const EventSink& events,
                                    runtime::Runtime* rt);

}  // namespace corvane::knowledge
