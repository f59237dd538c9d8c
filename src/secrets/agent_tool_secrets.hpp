#pragma once
// Secret HTTP headers of an agent's tools live in the secret vault under
// "agent:{agent}:tool:{tool}:header:{header}"; the agent record keeps only
// their masks. The sync runs on every agent creation and update; agent
// creation stores the secrets first and removes them again when the insert
// fails.
//
// Written over the tool and agent record types (a tool has `id` and `headers`,
// a header `name`, `value` and `secret`; an agent input has `tools` and
// `webhooks.auth_header_ref`), so the agent records and the agent store plug
// in their own types and functions.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "secrets/vault.hpp"
#include "util/ids.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane {

// Logs a vault entry that a failed agent creation could not take back.
void log_agent_secret_cleanup_failed(const AppError& error);

// Moves the secret header values of `tools` into the vault and replaces them
// by their masks (or empties them); follows a header whose name changed when
// its mask is sent back; removes the entries of `previous` secret headers that
// are gone. Header names come out trimmed. The first vault error ends it, and
// what was done before stays done. `kept` receives the entry names in use.
template <class Tool>
Status agent_tool_secrets_sync(const SecretVault& vault, std::string_view agent_id, const std::vector<Tool>& previous,
                               std::vector<Tool>& tools, std::set<std::string>* kept_out = nullptr) {
  std::set<std::string> kept;
  for (auto& tool : tools) {
    for (auto& header : tool.headers) {
      header.name = std::string(util::trim(header.name));
      if (!header.secret) continue;
      std::string key = agent_tool_header_secret_key(agent_id, tool.id, header.name);
      std::string_view value = util::trim(header.value);
      if (value.empty()) {
        header.value.clear();
        continue;
      }
      kept.insert(key);
      if (!header_value_is_masked(value)) {
        CV_TRY(mask, secret_set(vault, key, value));
        header.value = std::move(mask);
        continue;
      }
      CV_TRY(stored, secret_get(vault, key));
      if (stored) continue;  // unchanged: the mask stays
      // The header may have been renamed: find the previous secret header of
      // the same tool that showed this mask and carry its secret over.
      std::string masked(value);
      header.value.clear();
      for (const auto& old_tool : previous) {
        if (old_tool.id != tool.id) continue;
        for (const auto& old : old_tool.headers) {
          if (!old.secret || old.value != masked) continue;
          auto secret = secret_get(vault, agent_tool_header_secret_key(agent_id, old_tool.id, old.name));
          if (!secret || !*secret) break;
          CV_TRY(mask, secret_set(vault, key, **secret));
          header.value = std::move(mask);
          break;
        }
        break;
      }
    }
  }
  for (const auto& old_tool : previous) {
    for (const auto& old : old_tool.headers) {
      if (!old.secret) continue;
      std::string key = agent_tool_header_secret_key(agent_id, old_tool.id, old.name);
      if (!kept.contains(key)) CV_CHECK(secret_delete(vault, key));
    }
  }
  if (kept_out) *kept_out = std::move(kept);
  return {};
}

// What agent creation needs from the agent code: validation of the input,
// the insert under the database lock, and (tests) a fixed identifier in
// place of a random version-4 UUID.
template <class Input, class Record>
struct AgentCreateHooks {
  std::function<Result<Input>(Input)> validate;
  std::function<Result<Record>(const std::string& id, const Input&)> insert;
  std::function<std::string()> new_id;
};

// Validates, clears the webhook vault reference (a new agent never takes one
// from the interface), makes the identifier, stores the tool secrets, inserts.
// A failed insert deletes the secrets the sync had stored (best effort).
template <class Input, class Record>
Result<Record> agent_create_record(const SecretVault& vault, Input input, const AgentCreateHooks<Input, Record>& hooks) {
  CV_TRY(checked, hooks.validate(std::move(input)));
  checked.webhooks.auth_header_ref.reset();
  std::string id = hooks.new_id ? hooks.new_id() : uuid_v4_text();
  std::set<std::string> kept;
  using Tool = typename decltype(checked.tools)::value_type;
  CV_CHECK(agent_tool_secrets_sync(vault, id, std::vector<Tool>{}, checked.tools, &kept));
  Result<Record> inserted = hooks.insert(id, checked);
  if (!inserted) {
    for (const auto& key : kept) {
      Status removed = secret_delete(vault, key);
      if (!removed) log_agent_secret_cleanup_failed(removed.error());
    }
  }
  return inserted;
}

// The vault entry names of stored agents, as the migration of older per-entry
// secrets looks for them: per agent "agent:{id}:webhook_auth", then every
// secret header of its tools. `id_of` and `tools_of` read an agent.
template <class Agent, class IdOf, class ToolsOf>
std::vector<std::string> agent_secret_entry_names_of(const std::vector<Agent>& agents, IdOf id_of, ToolsOf tools_of) {
  std::vector<std::string> names;
  for (const auto& agent : agents) {
    const auto& id = id_of(agent);
    names.push_back(fmt::format("agent:{}:webhook_auth", id));
    for (const auto& tool : tools_of(agent)) {
      for (const auto& header : tool.headers) {
        if (header.secret) names.push_back(agent_tool_header_secret_key(id, tool.id, header.name));
      }
    }
  }
  return names;
}

}  // namespace corvane
