#pragma once
// The agent store's side of the secret vault: the hooks through which agent
// creation inserts a new agent, and the vault entry names of every stored
// agent that the vault's database index store asks for.
#include <functional>
#include <string>
#include <vector>

#include "db/lock.hpp"
#include "models/agent/agent_input.hpp"
#include "secrets/agent_tool_secrets.hpp"

namespace corvane::db {

using AgentValidate = std::function<Result<AgentInput>(AgentInput)>;

// Creation hooks: `validate` checks and normalises the input; the insert
// runs under the database lock.
AgentCreateHooks<AgentInput, AgentRecord> agent_create_hooks(DbLock& lock, AgentValidate validate);

// "agent:{id}:webhook_auth" and the secret tool-header entries of every
// stored agent; empty (and logged) when the agents can't be read. Takes the
// database lock, so it is never called while that lock is held.
std::vector<std::string> agent_secret_entry_names(DbLock& lock);

}  // namespace corvane::db
