/*
 * Connects the agent store to code that creates agents and to code that lists vault entries, in
 * both cases through functions that take the database lock themselves.
 */
#include "db/agents_secrets.hpp"

#include "db/agents.hpp"
#include "base/log.hpp"

namespace corvane::db {

AgentCreateHooks<AgentInput, AgentRecord> agent_create_hooks(DbLock& lock, AgentValidate validate) {
  AgentCreateHooks<AgentInput, AgentRecord> hooks;
  hooks.validate = std::move(validate);
  // Holds the lock by reference, so the DbLock has to outlive the returned hooks.
  hooks.insert = [&lock](const std::string& id, const AgentInput& input) {
    return db_agent_insert_locked(lock, id, input);
  };
  return hooks;
}

std::vector<std::string> agent_secret_entry_names(DbLock& lock) {
  auto agents = db_agents_list(lock);
  if (!agents) {
    log::warn("db/agents", "Agenții nu au putut fi citiți pentru indexul seifului: {}", agents.error().text());
    return {};
  }
  return agent_secret_entry_names_of(
      *agents, [](const AgentRecord& a) -> const std::string& { return a.id; },
      [](const AgentRecord& a) -> const std::vector<ToolDef>& { return a.input.tools; });
}

}  // namespace corvane::db
