/*
 * Creates the knowledge service and guards the state that searches and indexing share: the queue
 * of documents, the chunk index, the save counts and a preset embedder, each behind its own mutex.
 * The constructor opens the queue, and knowledge_service_start hands its receiving end to a
 * background worker. Callers normally come through knowledge_service, which has the context create
 * the service on first use. A full reindex drops the cached chunk index, then runs in the
 * background and announces the change when it is done.
 */
#include "knowledge/service.hpp"

#include "db/documents.hpp"
#include "db/lock.hpp"
#include "knowledge/indexer.hpp"
#include "knowledge/steps.hpp"
#include "base/log.hpp"
#include "local_models/runtime.hpp"
#include "providers/hub.hpp"
#include "providers/mod.hpp"
#include "runtime/runtime.hpp"
#include "util/datetime.hpp"

namespace corvane::knowledge {

KnowledgeService::KnowledgeService(std::filesystem::path documents_folder, std::shared_ptr<db::DbLock> database,
                                   KnowledgeHost h, runtime::Runtime& runtime, EmbedderSources s)
    : documents(std::move(documents_folder)), db(std::move(database)), host(std::move(h)), rt(runtime),
      sources(std::move(s)), clock(now_ms) {
  // The channel exists before the worker does. Its receiving end waits in `receiver_` until
  // knowledge_service_start takes it, which can happen only once per service.
  auto [tx, rx] = runtime::unbounded_channel<std::string>();
  queue = std::move(tx);
  receiver_.emplace(std::move(rx));
}

std::shared_ptr<KnowledgeService> knowledge_service_start(std::filesystem::path documents,
                                                          std::shared_ptr<db::DbLock> db, KnowledgeHost host,
                                                          runtime::Runtime& rt, EmbedderSources sources) {
  auto svc = std::make_shared<KnowledgeService>(std::move(documents), std::move(db), std::move(host), rt,
                                                std::move(sources));
  runtime::Receiver<std::string> rx = std::move(*svc->receiver_);
  // Leaves the worker as the only owner of the receiving end.
  svc->receiver_.reset();
  // The worker holds the service only while it works on a document, so the
  // service (and the sender) can go when the application lets go of it.
  rt.spawn(knowledge_index_worker(std::weak_ptr<KnowledgeService>(svc), std::move(rx))).detach();
  return svc;
}

namespace {

KnowledgeHost host_of(const std::shared_ptr<KnowledgeBaseContext>& ctx, const EventSink& events) {
  // The service keeps this callback, so a strong pointer here would keep the context alive as long
  // as the service. Once the context is gone, the callback answers with default settings.
  std::weak_ptr<KnowledgeBaseContext> weak = ctx;
  return KnowledgeHost{events, [weak]() -> Settings {
                         // Settings are fetched at each call, so a change made later is seen
                         // without restarting the service.
                         if (auto current = weak.lock()) return current->settings();
                         return Settings{};
                       }};
}

EmbedderSources sources_of(const KnowledgeBaseContext& ctx) {
  EmbedderSources s;
  s.local = ctx.local_models();
  s.vault = ctx.vault();
  // The standard address comes first and is replaced if the provider hub has an override under
  // "openai".
  s.openai_base = std::string(provider_defaults::kOpenAi);
  if (const std::shared_ptr<ProviderHub> providers = ctx.providers()) {
    const BaseOverrides bases = providers->base_overrides();
    if (auto it = bases.find("openai"); it != bases.end()) s.openai_base = it->second;
  }
  return s;
}

}  // namespace

std::shared_ptr<KnowledgeService> knowledge_service(const std::shared_ptr<KnowledgeBaseContext>& ctx,
                                                    const EventSink& events, runtime::Runtime* rt) {
  // Null means there is no service, and callers have to check for it. knowledge_service_required
  // turns it into an error instead.
  if (!ctx || !rt) return nullptr;
  return ctx->service_get_or_init([&] {
    // Runs only when the context has no service yet, so the events and runtime of later calls
    // don't alter an existing one.
    return knowledge_service_start(ctx->dirs().documents, ctx->db(), host_of(ctx, events), *rt, sources_of(*ctx));
  });
}

namespace texts {
extern const i18n::Text kServiceMissing;
}  // namespace texts

Result<std::shared_ptr<KnowledgeService>> knowledge_service_required(const std::shared_ptr<KnowledgeBaseContext>& ctx,
                                                                     const EventSink& events, runtime::Runtime* rt) {
  auto svc = knowledge_service(ctx, events, rt);
  if (!svc) return app_error_with_message(codes::internal, i18n::tr(texts::kServiceMissing));
  return svc;
}

// Falls back to the system time when the service's clock was set to an empty function.
std::int64_t knowledge_now(const KnowledgeService& svc) { return svc.clock ? svc.clock() : now_ms(); }

void knowledge_enqueue(KnowledgeService& svc, const std::string& doc_id) {
  std::lock_guard lock(svc.queued_mu);
  // An id already waiting isn't sent twice, so many quick saves of one document ask for one pass.
  // The lock covers both the insertion and the send, so no other caller sees an id as waiting when
  // its send is about to fail.
  if (!svc.queued.insert(doc_id).second) return;
  // A worker that has ended drops the id; nobody waits for it.
  if (!svc.queue.try_send(std::string(doc_id))) svc.queued.erase(doc_id);
}

Result<std::shared_ptr<const ChunkIndex>> knowledge_chunk_cache_get(KnowledgeService& svc) {
  {
    // A shared lock is enough to copy the pointer, so searches on several threads don't wait for
    // each other. The copy keeps the index alive after the lock is released.
    std::shared_lock lock(svc.cache_mu);
    if (svc.cache) return svc.cache;
  }
  auto built = std::make_shared<ChunkIndex>();
  // A failed read returns from here before the cache is touched, so a half-filled index is never
  // stored and the next call tries again.
  CV_CHECK(db::with_db(*svc.db, [&](db::Connection& conn) {
    return db::live_chunks_each(conn, [&](db::Chunk chunk, std::span<const std::uint8_t> blob) -> Status {
      chunk_index_add(*built, std::move(chunk), blob);
      return {};
    });
  }));
  // Made read-only once complete, because from here on several searches may use it at the same
  // time.
  std::shared_ptr<const ChunkIndex> shared = std::move(built);
  std::unique_lock lock(svc.cache_mu);
  svc.cache = shared;
  return shared;
}

void knowledge_chunk_cache_clear(KnowledgeService& svc) {
  std::unique_lock lock(svc.cache_mu);
  // Drops only the service's own pointer. A search already running finishes on the index it holds,
  // and the next request builds a new one.
  svc.cache.reset();
}

std::uint64_t knowledge_save_count(KnowledgeService& svc, const std::string& doc_id) {
  std::lock_guard lock(svc.save_counts_mu);
  // A lookup with find adds no entry, so asking about a document that was never saved gives 0 and
  // leaves the map alone.
  auto it = svc.save_counts.find(doc_id);
  return it == svc.save_counts.end() ? 0 : it->second;
}

void knowledge_save_count_bump(KnowledgeService& svc, const std::string& doc_id) {
  std::lock_guard lock(svc.save_counts_mu);
  // A missing entry starts at 0, so the first bump makes it 1.
  ++svc.save_counts[doc_id];
}

std::string knowledge_local_llm_endpoint(const KnowledgeService& svc) {
  // The settings callback may be unset, and the endpoint is then empty.
  return svc.host.settings ? svc.host.settings().local_llm_endpoint : std::string{};
}

void knowledge_preset_embedder_set(KnowledgeService& svc, std::shared_ptr<EmbeddingModel> embedder) {
  // Setting and reading happen under the same mutex. A reader leaves with its own shared pointer,
  // so replacing the embedder doesn't destroy one in use.
  std::lock_guard lock(svc.preset_mu);
  svc.preset_embedder = std::move(embedder);
}

std::shared_ptr<EmbeddingModel> knowledge_preset_embedder(KnowledgeService& svc) {
  std::lock_guard lock(svc.preset_mu);
  return svc.preset_embedder;
}

namespace {

// Takes the pointer by value: the task is detached, and its own copy keeps the service alive until
// the pass has ended.
boost::asio::awaitable<void> reindex_task(std::shared_ptr<KnowledgeService> svc) {
  co_await knowledge_index_pending(svc);
  // Sent after the pass, so whoever reloads the documents on this event sees its outcome.
  knowledge_emit_documents_changed(*svc, std::nullopt);
}

}  // namespace

void knowledge_reset_and_reindex(const std::shared_ptr<KnowledgeBaseContext>& ctx, const EventSink& events,
                                 runtime::Runtime* rt) {
  auto svc = knowledge_service(ctx, events, rt);
  if (!svc) return;
  // Cleared before the pass starts, so a search that comes next reads the chunks from the database
  // again.
  knowledge_chunk_cache_clear(*svc);
  // Returns at once, with the indexing still to come.
  svc->rt.spawn(reindex_task(svc)).detach();
}

void knowledge_reindex_install(KnowledgeBaseContext& ctx) { ctx.reindex_install(); }

bool knowledge_reindex_if_installed(const std::shared_ptr<KnowledgeBaseContext>& ctx, const EventSink& events,
                                    runtime::Runtime* rt) {
  // Does nothing unless knowledge_reindex_install was called on this context. A true result says
  // the reindex is installed, not that a pass has finished.
  if (!ctx || !ctx->reindex_installed()) return false;
  // The model downloads and the bundle import alike drop the chunk index
  // too, so no search sees chunks from before an import (after a download
  // it only costs one reload).
  knowledge_reset_and_reindex(ctx, events, rt);
  return true;
}

}  // namespace corvane::knowledge
