/*
 * Stores and reads whole agents. A read builds its SELECT with agent_query, has agent_row_read
 * turn the row into a record, and lets agents_attach_knowledge replace the stored document list
 * with the one the rules give. Insert and update run inside a savepoint: first the column texts,
 * then the row, then finish_save, which writes what hangs on the row and reads the agent back as
 * the return value. The functions at the end run the same operations through with_db.
 */
#include "db/agents.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "db/agents_knowledge.hpp"
#include "db/agents_row.hpp"
#include "db/json_columns.hpp"
#include "json/record.hpp"
#include "util/datetime.hpp"

namespace corvane::db {

namespace texts {
CORVANE_TEXT(kAgentSubject, "db.agents.subject", "Agentul", "The agent", "L'agente", "El agente");
CORVANE_TEXT(kAgentCopyName, "db.agents.copy_name", "{} (copie)", "{} (copy)", "{} (copia)", "{} (copia)");
CORVANE_TEXT(kAgentCopyNameN, "db.agents.copy_name_n", "{} (copie {})", "{} (copy {})", "{} (copia {})",
             "{} (copia {})");
}  // namespace texts

AppError agent_not_found() { return app_error_not_found(i18n::tr(texts::kAgentSubject)); }

namespace {

// A clock reading below zero is stored as 0.
std::int64_t now() { return std::max<std::int64_t>(now_ms(), 0); }

// Runs `body` inside a savepoint: released when it succeeds, rolled back to
// its start when it fails or throws, so a save is all or nothing whether or
// not a transaction is already open.
template <typename F>
auto in_savepoint(Connection& conn, F&& body) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  // With no transaction open, SAVEPOINT starts one and the matching RELEASE commits it; otherwise
  // it only marks a point to return to. SQLite resolves a repeated name to the innermost
  // savepoint, so a nested call undoes its own part alone.
  if (Status st = conn.execute_batch("SAVEPOINT agent_save"); !st) return std::move(st).error();
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE has to follow.
  // The status is dropped so that the caller gets the error that caused the undo.
  auto undo = [&conn] { (void)conn.execute_batch("ROLLBACK TO agent_save; RELEASE agent_save"); };
  try {
    R result = std::forward<F>(body)();
    if (!result) {
      undo();
      return result;
    }
    // For an outermost savepoint this is the commit and can fail, for example on a busy database;
    // the savepoint is then still open and has to be undone.
    if (Status st = conn.execute_batch("RELEASE agent_save"); !st) {
      undo();
      return std::move(st).error();
    }
    return result;
  } catch (...) {
    undo();
    throw;
  }
}

// Gives 21 values on every database: without the languages column a literal '[]' takes its place,
// so the row reader finds an empty list at index 20. The tail is appended as it is, so it has to
// begin with a space.
Result<std::string> agent_query(Connection& conn, std::string_view tail) {
  CV_TRY(has_languages, agents_has_languages_column(conn));
  std::string sql = "SELECT ";
  sql += kAgentColumns;
  sql += has_languages ? ", languages" : ", '[]'";
  sql += tail;
  return sql;
}

// The `knowledge_doc_ids` column: the input's list without the rules table,
// else "[]" (the list is computed from the rules on read).
Result<std::string> doc_ids_column(Connection& conn, const AgentInput& input) {
  CV_TRY(missing, agents_knowledge_table_missing(conn));
  if (!missing) return std::string("[]");
  return json::to_text(input.knowledge_doc_ids);
}

// Languages, then the rules (in rules mode), then the agent as stored.
Result<AgentRecord> finish_save(Connection& conn, std::string_view id, const AgentInput& input) {
  // The agent's row has to exist by now: the languages are written with an UPDATE that reports
  // nothing when the id is unknown.
  CV_CHECK(agents_set_languages(conn, id, input));
  CV_TRY(missing, agents_knowledge_table_missing(conn));
  if (!missing) CV_CHECK(knowledge_access_replace(conn, id, input.knowledge_access));
  // An error while reading back makes the surrounding savepoint undo the whole save, so a row that
  // can't be read again is not kept.
  return agents_get(conn, id);
}

}  // namespace

Result<bool> agents_has_languages_column(Connection& conn) {
  CV_TRY(n, conn.query_int("SELECT count(*) FROM pragma_table_info('agents') WHERE name = 'languages'"));
  return n > 0;
}

Result<bool> agents_knowledge_table_missing(Connection& conn) {
  CV_TRY(n, conn.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'knowledge_access'"));
  return n == 0;
}

// Loads the folder tree once for the whole batch, then runs one rules query per agent. Without the
// rules table the records stay as the row reader left them, with the column's document list and no
// rules.
Status agents_attach_knowledge(Connection& conn, std::vector<AgentRecord>& agents) {
  if (agents.empty()) return {};
  CV_TRY(missing, agents_knowledge_table_missing(conn));
  if (missing) return {};
  CV_TRY(tree, knowledge_rules_tree_load(conn));
  for (auto& agent : agents) {
    CV_TRY(rules, knowledge_access_rules(conn, agent.id));
    // Computed before the rules are moved away on the next line.
    agent.input.knowledge_doc_ids = knowledge_visible_doc_ids(tree, rules);
    agent.input.knowledge_access = std::move(rules);
  }
  return {};
}

Result<AgentRecord> agents_get(Connection& conn, std::string_view id) {
  CV_TRY(sql, agent_query(conn, " FROM agents WHERE id = ?1"));
  auto read = conn.query_row(sql, agent_row_read, id);
  if (!read) {
    // A missing row becomes the agent's own not-found error; other failures pass through
    // unchanged.
    if (read.error().is(codes::not_found)) return agent_not_found();
    return std::move(read).error();
  }
  std::vector<AgentRecord> one;
  one.push_back(std::move(read).value());
  CV_CHECK(agents_attach_knowledge(conn, one));
  return std::move(one.front());
}

Result<std::vector<AgentRecord>> agents_list(Connection& conn) {
  // Sorted here rather than by SQLite, whose sorter would copy every whole
  // row (tools, prompts, settings) once more; ties keep the table's order.
  CV_TRY(sql, agent_query(conn, " FROM agents ORDER BY rowid"));
  CV_TRY(agents, query_rows(conn, sql, agent_row_read));
  std::stable_sort(agents.begin(), agents.end(),
                   [](const AgentRecord& a, const AgentRecord& b) { return a.created_at < b.created_at; });
  CV_CHECK(agents_attach_knowledge(conn, agents));
  return agents;
}

// On a database without the column the input's profiles are dropped and the call still succeeds,
// so the agent reads back with none.
Status agents_set_languages(Connection& conn, std::string_view id, const AgentInput& input) {
  CV_TRY(has_column, agents_has_languages_column(conn));
  if (!has_column) return {};
  CV_TRY(languages, json_column_text(input.languages));
  CV_TRY(changed, conn.execute("UPDATE agents SET languages = ?2 WHERE id = ?1", id, languages));
  (void)changed;
  return {};
}

Result<AgentRecord> agents_insert(Connection& conn, const std::string& id, const AgentInput& input) {
  const std::int64_t at = now();
  return in_savepoint(conn, [&]() -> Result<AgentRecord> {
    CV_TRY(doc_ids, doc_ids_column(conn, input));
    CV_TRY(c, agent_columns_build(input));
    std::string sql = "INSERT INTO agents (";
    sql += kAgentColumns;
    sql += ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)";
    // The values follow kAgentColumns position by position, from id as ?1 to mcp_servers as ?20,
    // after the two timestamps. A column added there also needs a value here, an entry in the
    // UPDATE below and a read in agent_row_read.
    CV_TRY(inserted, conn.execute(sql, id, input.name, input.description, c.status, c.color, input.first_message,
                                  input.prompt, c.language, c.stt, c.llm, c.tts, c.fallback_local, c.tools,
                                  c.webhooks, c.advanced, c.privacy, doc_ids, at, at, c.mcp_servers));
    (void)inserted;
    return finish_save(conn, id, input);
  });
}

Result<AgentRecord> agents_update(Connection& conn, std::string_view id, const AgentInput& input) {
  return in_savepoint(conn, [&]() -> Result<AgentRecord> {
    CV_TRY(doc_ids, doc_ids_column(conn, input));
    CV_TRY(c, agent_columns_build(input));
    // Numbered differently from the insert: created_at is left out and keeps its value, so
    // updated_at is ?18 and mcp_servers ?19.
    CV_TRY(changed,
           conn.execute("UPDATE agents SET name = ?2, description = ?3, status = ?4, color = ?5, first_message = ?6, prompt = ?7,\n"
                        "    language = ?8, stt = ?9, llm = ?10, tts = ?11, fallback_local = ?12, tools = ?13, webhooks = ?14,\n"
                        "    advanced = ?15, privacy = ?16, knowledge_doc_ids = ?17, updated_at = ?18, mcp_servers = ?19\n"
                        "    WHERE id = ?1",
                        id, input.name, input.description, c.status, c.color, input.first_message, input.prompt,
                        c.language, c.stt, c.llm, c.tts, c.fallback_local, c.tools, c.webhooks, c.advanced,
                        c.privacy, doc_ids, now(), c.mcp_servers));
    // SQLite counts matched rows even when the values don't differ, so 0 means that the id doesn't
    // exist.
    if (changed == 0) return agent_not_found();
    return finish_save(conn, id, input);
  });
}

// One UPDATE is atomic by itself, so there is no savepoint; the read that follows supplies the
// return value.
Result<AgentRecord> agents_set_status(Connection& conn, std::string_view id, AgentStatus status) {
  const std::int64_t at = now();
  CV_TRY(changed, conn.execute("UPDATE agents SET status = ?2, updated_at = ?3 WHERE id = ?1", id,
                               status == AgentStatus::paused ? "paused" : "active", at));
  if (changed == 0) return agent_not_found();
  return agents_get(conn, id);
}

Status agents_delete(Connection& conn, std::string_view id) {
  const std::int64_t at = now();
  return in_savepoint(conn, [&]() -> Status {
    // The numbers are released before the agent's row goes, so none points at a deleted agent at
    // any step. For an unknown id the not-found error below rolls this back.
    CV_TRY(unassigned, conn.execute("UPDATE numbers SET agent_id = NULL, status = 'unassigned', updated_at = ?2 "
                                    "WHERE agent_id = ?1",
                                    id, at));
    (void)unassigned;
    CV_TRY(deleted, conn.execute("DELETE FROM agents WHERE id = ?1", id));
    if (deleted == 0) return agent_not_found();
    return {};
  });
}

Result<std::vector<std::string>> agents_names(Connection& conn) {
  return query_rows(conn, "SELECT name FROM agents", [](const Row& r) { return r.text(0); });
}

Result<std::string> agents_copy_name(Connection& conn, std::string_view name) {
  CV_TRY(names, agents_names(conn));
  const std::set<std::string> taken(names.begin(), names.end());
  std::string candidate = i18n::tr(texts::kAgentCopyName, name);
  // Ends because the taken names are finite. A copy of a copy keeps its suffix: "Ana (copy)" as
  // the source is first tried as "Ana (copy) (copy)".
  for (std::uint64_t n = 2; taken.contains(candidate); ++n) candidate = i18n::tr(texts::kAgentCopyNameN, name, n);
  return candidate;
}

Result<std::map<std::string, std::uint32_t>> agents_provider_usage(Connection& conn) {
  CV_TRY(agents, agents_list(conn));
  std::map<std::string, std::uint32_t> usage;
  for (const auto& agent : agents) {
    const AgentInput& a = agent.input;
    // The set folds repeats within one agent: stt and tts on provider A with llm on B add 1 to A
    // and 1 to B. Paused agents count too.
    std::set<std::string> ids{a.stt.provider, a.llm.provider, a.tts.provider};
    for (const auto& p : a.languages) {
      ids.insert(p.stt.provider);
      ids.insert(p.tts.provider);
    }
    for (const auto& id : ids) ++usage[id];
  }
  return usage;
}

// --- under the database lock --------------------------------------------------

Result<std::map<std::string, std::uint32_t>> db_agents_provider_usage_locked(DbLock& lock) {
  return with_db(lock, [](Connection& c) { return agents_provider_usage(c); });
}
Result<AgentRecord> db_agent_get_locked(DbLock& lock, const std::string& id) {
  return with_db(lock, [&](Connection& c) { return agents_get(c, id); });
}
Result<AgentRecord> db_agent_get_locked_str(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& c) { return agents_get(c, id); });
}
Result<AgentRecord> db_agent_update_locked(DbLock& lock, std::string_view id, const AgentInput& input) {
  return with_db(lock, [&](Connection& c) { return agents_update(c, id, input); });
}
Result<AgentRecord> db_agent_insert_locked(DbLock& lock, const std::string& id, const AgentInput& input) {
  return with_db(lock, [&](Connection& c) { return agents_insert(c, id, input); });
}
Result<std::vector<AgentRecord>> db_agents_list(DbLock& lock) {
  return with_db(lock, [](Connection& c) { return agents_list(c); });
}
Result<std::vector<std::string>> db_agent_names(DbLock& lock) {
  return with_db(lock, [](Connection& c) { return agents_names(c); });
}
Result<AgentRecord> db_agent_insert(DbLock& lock, const std::string& id, const AgentInput& input) {
  return db_agent_insert_locked(lock, id, input);
}
Result<AgentRecord> db_agent_set_status(DbLock& lock, std::string_view id, AgentStatus status) {
  return with_db(lock, [&](Connection& c) { return agents_set_status(c, id, status); });
}
Status db_agent_delete(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& c) { return agents_delete(c, id); });
}
Result<std::string> db_agent_copy_name_locked(DbLock& lock, std::string_view name) {
  return with_db(lock, [&](Connection& c) { return agents_copy_name(c, name); });
}

// The whole search runs inside one with_db call. With "Ana" and "Ana 2" stored, asking for "Ana"
// gives "Ana 3"; unlike a copy's name, the suffix doesn't depend on the language.
Result<std::string> db_agent_unique_name(DbLock& lock, const std::string& wanted) {
  return with_db(lock, [&](Connection& c) -> Result<std::string> {
    auto taken = [&](const std::string& name) -> Result<bool> {
      CV_TRY(agents, agents_list(c));
      return std::any_of(agents.begin(), agents.end(), [&](const AgentRecord& a) { return a.input.name == name; });
    };
    CV_TRY(first_taken, taken(wanted));
    if (!first_taken) return wanted;
    // Needs no upper bound: k agents can take at most k names, so a free one turns up at the
    // number k + 1 at the latest.
    for (std::uint64_t n = 2;; ++n) {
      std::string candidate = wanted + " " + std::to_string(n);
      CV_TRY(is_taken, taken(candidate));
      if (!is_taken) return candidate;
    }
  });
}

}  // namespace corvane::db
