// The search test, the figures above the document list, find by name and
// text, and the replacement of an agent's access rules.
#include <optional>
#include <string>
#include <vector>

#include "db/agents.hpp"
#include "db/agents_knowledge.hpp"
#include "db/access.hpp"
#include "db/document_counts.hpp"
#include "db/documents.hpp"
#include "db/lock.hpp"
#include "db/transaction.hpp"
#include "app/knowledge_service.hpp"
#include "knowledge/embedder.hpp"
#include "knowledge/find.hpp"
#include "knowledge/search.hpp"
#include "knowledge/service.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "local_models/jobs.hpp"
#include "models/results/knowledge_results.hpp"
#include "runtime/runtime.hpp"
#include "util/datetime.hpp"

namespace corvane::knowledge {

namespace texts {
// One wording only, as the log and the support team know it.
CORVANE_TEXT(kFindDied, "knowledge.find_died", "căutare: {}", "căutare: {}", "căutare: {}", "căutare: {}");
// Only declared here and defined in another source file; service_of and cmd_set_knowledge both
// answer with it.
extern const i18n::Text kServiceMissing;
}  // namespace texts

// Used when the caller gives no limit; a limit that is given is forced into 1 to kSearchMaxLimit
// by cmd_search.
inline constexpr std::uint32_t kSearchDefaultLimit = 5;
inline constexpr std::uint32_t kSearchMaxLimit = 20;
// Within this file the figure is only reported, in the answer of cmd_stats; no search here is
// driven by it.
inline constexpr std::uint32_t kChunkTokens = 200;

// One transaction: the agent read, its rules replaced, `updated_at` set and
// the agent read again.
Result<AgentRecord> agent_knowledge_set_tx(db::DbLock& lock, const std::string& agent_id,
                                           const std::vector<KnowledgeRule>& rules) {
  // An unknown agent ends the step at the first read, before any rule is replaced. That record is
  // dropped, because it was read only to prove that the agent exists.
  return db::with_transaction(lock, [&](db::Connection& conn) -> Result<AgentRecord> {
    CV_TRY(agent, db::agents_get(conn, agent_id));
    (void)agent;
    CV_CHECK(db::knowledge_access_replace(conn, agent_id, rules));
    CV_CHECK(conn.execute("UPDATE agents SET updated_at = ?2 WHERE id = ?1", agent_id, now_ms()));
    // Read after both writes and inside the same transaction, so the returned record matches the
    // new rules and the new `updated_at`.
    return db::agents_get(conn, agent_id);
  });
}

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;

// Turns an absent service into an ordinary error, so the commands that use it can dereference the
// pointer once this has succeeded.
Result<std::shared_ptr<KnowledgeService>> service_of(const App& app) {
  auto svc = knowledge_service(app);
  if (!svc) return app_error_with_message(codes::internal, i18n::tr(texts::kServiceMissing));
  return svc;
}

// Searches all documents or only one agent's. Without an agent id, or with an empty one, `allowed`
// stays unset and the search gets no list. With an id, the agent's own document ids are passed on,
// and an unknown agent is an error.
Async<Result<std::vector<SearchHit>>> cmd_search(App app, runtime::Runtime&, std::string query,
                                                 std::optional<std::string> agent_id,
                                                 std::optional<std::uint32_t> limit) {
  auto service = service_of(app);
  if (!service) co_return service.error();
  auto svc = std::move(service).value();
  // A missing limit gives 5, a limit of 0 gives 1 and a limit of 50 gives 20.
  const std::uint32_t effective = std::clamp<std::uint32_t>(limit.value_or(kSearchDefaultLimit), 1, kSearchMaxLimit);
  std::optional<std::vector<std::string>> allowed;
  if (agent_id && !agent_id->empty()) {
    auto agent = db::with_db(*svc->db, [&](db::Connection& conn) { return db::agents_get(conn, *agent_id); });
    if (!agent) co_return agent.error();
    // An agent without documents gets an empty answer here. It must not fall through with
    // `allowed` unset, since that stands for a search without a list.
    if (agent->input.knowledge_doc_ids.empty()) co_return std::vector<SearchHit>{};
    allowed = std::move(agent->input.knowledge_doc_ids);
  }
  co_return co_await knowledge_search_run(svc, std::move(query), std::move(allowed), effective);
}

Async<Result<KnowledgeStats>> cmd_stats(App app, runtime::Runtime&) {
  auto service = service_of(app);
  if (!service) co_return service.error();
  auto svc = std::move(service).value();
  // Awaited before the database lock is taken, so the lock is not held across a suspension. Having
  // no embedder is no failure: the model label keeps its default and the counts are still given.
  auto embedder = co_await knowledge_embedder(svc);
  KnowledgeStats stats;
  if (embedder) stats.embedding_model = embedder->model_label();
  stats.chunk_tokens = kChunkTokens;
  // Counted by SQLite under one short hold of the lock: the page asks for
  // these beside the tree, which waits for the lock meanwhile.
  auto counted = db::with_db(*svc->db, [&](db::Connection& conn) -> Status {
    CV_TRY(counts, db::live_document_counts(conn));
    CV_TRY(bytes, db::knowledge_storage_bytes(conn));
    stats.documents = counts.documents;
    stats.chunks = counts.chunks;
    // A negative sum is raised to 0 before the cast, because -1 as an unsigned 64-bit number would
    // read as 18446744073709551615.
    stats.storage_bytes = std::uint64_t(std::max<std::int64_t>(bytes, 0));
    return {};
  });
  if (!counted) co_return counted.error();
  co_return stats;
}

Async<Result<std::vector<FindHit>>> cmd_find(App app, runtime::Runtime& rt, std::string query) {
  auto service = service_of(app);
  if (!service) co_return service.error();
  auto svc = std::move(service).value();
  // The job owns its query and a share of the service through its captures, so both outlive the
  // hand-over to the blocking pool.
  co_return co_await local_models::run_blocking(
      rt, [svc, query = std::move(query)] { return knowledge_find_run(*svc, query); }, texts::kFindDied);
}

Async<Result<AgentRecord>> cmd_set_knowledge(App app, runtime::Runtime&, std::string agent_id,
                                             std::vector<KnowledgeRule> rules) {
  // Needs only the database, so it checks the state itself and works without the knowledge
  // service.
  if (!app.state) co_return app_error_with_message(codes::internal, i18n::tr(texts::kServiceMissing));
  auto agent = agent_knowledge_set_tx(*app.state->db, agent_id, rules);
  if (!agent) co_return agent.error();
  // Sent after the transaction has succeeded; a failed replacement returns above and announces
  // nothing.
  events_emit_data_changed(app, DataEntity::agents, agent_id);
  co_return agent;
}

const commands::AsyncCommandRegistration reg_search{"knowledge_search", &cmd_search};
const commands::AsyncCommandRegistration reg_stats{"knowledge_stats", &cmd_stats};
const commands::AsyncCommandRegistration reg_find{"knowledge_find", &cmd_find};
const commands::AsyncCommandRegistration reg_set{"agent_set_knowledge", &cmd_set_knowledge};

}  // namespace
}  // namespace corvane::knowledge
