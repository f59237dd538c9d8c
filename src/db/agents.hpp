#pragma once
// The agent store: whole agents in the `agents` table, with their language
// profiles and knowledge rules. The store checks nothing in an input (the
// agent commands validate first) and is given the id of a new agent.
//
// It works on databases older than the `languages` column or the
// `knowledge_access` table: both are probed on every call. With the table the
// rules are stored there and `knowledge_doc_ids` is computed on read; without
// it the column's document list is kept as written.
//
// Saving (insert, update, delete) is all or nothing: each runs inside a
// savepoint, so a failure at any step leaves the previous agent as it was.
// The caller holds the database lock; the db_..._locked wrappers take it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kAgentSubject;
}  // namespace texts

// "The agent doesn't exist." in the current language.
AppError agent_not_found();

Result<AgentRecord> agents_get(Connection& conn, std::string_view id);
// Oldest first.
Result<std::vector<AgentRecord>> agents_list(Connection& conn);
Result<AgentRecord> agents_insert(Connection& conn, const std::string& id, const AgentInput& input);
Result<AgentRecord> agents_update(Connection& conn, std::string_view id, const AgentInput& input);
Result<AgentRecord> agents_set_status(Connection& conn, std::string_view id, AgentStatus status);
// Numbers routed to the agent become unassigned; its rules go with it and
// its calls keep their rows without an agent.
Status agents_delete(Connection& conn, std::string_view id);
// A name for a copy of `name` that no agent has ("Ana (copy)", "Ana (copy 2)").
Result<std::string> agents_copy_name(Connection& conn, std::string_view name);
Result<std::vector<std::string>> agents_names(Connection& conn);
// Provider id -> number of agents that use it in a main stage or a language
// profile (each agent counts once per provider).
Result<std::map<std::string, std::uint32_t>> agents_provider_usage(Connection& conn);
// Writes the language profiles when the column exists (a step of insert and update).
Status agents_set_languages(Connection& conn, std::string_view id, const AgentInput& input);
Result<bool> agents_has_languages_column(Connection& conn);
Result<bool> agents_knowledge_table_missing(Connection& conn);
// Fills `knowledge_access` and `knowledge_doc_ids` of agents just read.
Status agents_attach_knowledge(Connection& conn, std::vector<AgentRecord>& agents);

// --- under the database lock --------------------------------------------------
Result<std::map<std::string, std::uint32_t>> db_agents_provider_usage_locked(DbLock& lock);
Result<AgentRecord> db_agent_get_locked(DbLock& lock, const std::string& id);
Result<AgentRecord> db_agent_get_locked_str(DbLock& lock, std::string_view id);
Result<AgentRecord> db_agent_update_locked(DbLock& lock, std::string_view id, const AgentInput& input);
Result<AgentRecord> db_agent_insert_locked(DbLock& lock, const std::string& id, const AgentInput& input);
Result<std::vector<AgentRecord>> db_agents_list(DbLock& lock);
Result<std::vector<std::string>> db_agent_names(DbLock& lock);
Result<AgentRecord> db_agent_insert(DbLock& lock, const std::string& id, const AgentInput& input);
Result<AgentRecord> db_agent_set_status(DbLock& lock, std::string_view id, AgentStatus status);
Status db_agent_delete(DbLock& lock, std::string_view id);
Result<std::string> db_agent_copy_name_locked(DbLock& lock, std::string_view name);
// `wanted`, else "wanted 2", "wanted 3", … : the first name no agent has
// (exact comparison); the agents are read again for each candidate.
Result<std::string> db_agent_unique_name(DbLock& lock, const std::string& wanted);

}  // namespace corvane::db
