// The agent commands: list, read, create, change, pause, delete and copy an
// agent, and its webhook authorisation value. Each store step takes the
// database lock for its own call only, and each vault step the vault's lock;
// nothing is held from one step to the next, and a failed later step undoes
// nothing. The bodies run on the blocking pool (the command table spawns them
// there), never on a network thread.
#include "commands/agents/validate.hpp"
#include "db/agents.hpp"
#include "db/agents_secrets.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "secrets/agent_tool_secrets.hpp"
#include "secrets/vault.hpp"
#include "util/ids.hpp"

namespace corvane {
namespace {

db::AgentValidate validator(const AppState& state) {
  return [&state](AgentInput input) { return validate_agent_input_for(state, std::move(input)); };
}

void agent_changed(const App& app, const std::string& id) { events_emit_data_changed(app, DataEntity::agents, id); }

Result<std::vector<AgentRecord>> cmd_agent_list(const App& app) { return db::db_agents_list(*app.state->db); }

Result<AgentRecord> cmd_agent_get(const App& app, std::string id) {
  return db::db_agent_get_locked(*app.state->db, id);
}

Result<AgentRecord> cmd_agent_create(const App& app, AgentInput input) {
  AppState& state = *app.state;
  CV_TRY(created, agent_create_record(state.vault, std::move(input), db::agent_create_hooks(*state.db, validator(state))));
  agent_changed(app, created.id);
  return created;
}

Result<AgentRecord> cmd_agent_update(const App& app, std::string id, AgentInput input) {
  AppState& state = *app.state;
  CV_TRY(stored, db::db_agent_get_locked(*state.db, id));
  CV_TRY(checked, validate_agent_input_for(state, std::move(input)));
  // The reference changes only through the webhook authorisation commands.
  checked.webhooks.auth_header_ref = stored.input.webhooks.auth_header_ref;
  CV_CHECK(agent_tool_secrets_sync(state.vault, id, stored.input.tools, checked.tools));
  CV_TRY(saved, db::db_agent_update_locked(*state.db, id, checked));
  agent_changed(app, id);
  return saved;
}

Result<AgentRecord> cmd_agent_set_status(const App& app, std::string id, AgentStatus status) {
  CV_TRY(saved, db::db_agent_set_status(*app.state->db, id, status));
  agent_changed(app, id);
  return saved;
}

Status cmd_agent_delete(const App& app, std::string id) {
  AppState& state = *app.state;
  CV_TRY(stored, db::db_agent_get_locked(*state.db, id));
  CV_CHECK(db::db_agent_delete(*state.db, id));
  // The row is gone: a vault failure from here on is returned as it is.
  CV_CHECK(secret_delete(state.vault, agent_webhook_auth_key(id)));
  for (const auto& tool : stored.input.tools) {
    for (const auto& header : tool.headers) {
      if (header.secret) CV_CHECK(secret_delete(state.vault, agent_tool_header_secret_key(id, tool.id, header.name)));
    }
  }
  agent_changed(app, id);
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  return {};
}

// Copies the vault entry `from` to `to` when there is one; whether it did.
Result<bool> secret_copy(const SecretVault& vault, const std::string& from, const std::string& to) {
  CV_TRY(value, secret_get(vault, from));
  if (!value) return false;
  CV_CHECK(secret_set(vault, to, *value));
  return true;
}

// Not validated: the source was when it was stored.
Result<AgentRecord> cmd_agent_duplicate(const App& app, std::string id) {
  AppState& state = *app.state;
  CV_TRY(source, db::db_agent_get_locked(*state.db, id));
  const std::string copy_id = uuid_v4_text();
  AgentInput copy = source.input;
  CV_TRY(name, db::db_agent_copy_name_locked(*state.db, source.input.name));
  copy.name = std::move(name);
  copy.status = AgentStatus::paused;
  for (auto& tool : copy.tools) {
    const std::string old_id = tool.id;
    tool.id = uuid_v4_text();
    for (const auto& header : tool.headers) {
      if (!header.secret) continue;
      CV_CHECK(secret_copy(state.vault, agent_tool_header_secret_key(id, old_id, header.name),
                           agent_tool_header_secret_key(copy_id, tool.id, header.name)));
    }
  }
  copy.webhooks.auth_header_ref.reset();
  const std::string auth_key = agent_webhook_auth_key(copy_id);
  CV_TRY(has_auth, secret_copy(state.vault, agent_webhook_auth_key(id), auth_key));
  if (has_auth) copy.webhooks.auth_header_ref = auth_key;
  CV_TRY(stored, db::db_agent_insert_locked(*state.db, copy_id, copy));
  agent_changed(app, copy_id);
  return stored;
}

// The interface only ever sees the masked form of the value ("••••" and its
// last four characters), or null.
Result<std::optional<std::string>> cmd_agent_webhook_auth_get(const App& app, std::string agent_id) {
  AppState& state = *app.state;
  CV_CHECK(db::db_agent_get_locked(*state.db, agent_id));
  return secret_get_known(state.vault, agent_webhook_auth_key(agent_id));
}

Result<std::string> cmd_agent_webhook_auth_set(const App& app, std::string agent_id, std::string value) {
  AppState& state = *app.state;
  CV_TRY(agent, db::db_agent_get_locked(*state.db, agent_id));
  const std::string key = agent_webhook_auth_key(agent_id);
  CV_TRY(masked, secret_set(state.vault, key, value));
  agent.input.webhooks.auth_header_ref = key;
  CV_CHECK(db::db_agent_update_locked(*state.db, agent_id, agent.input));
  agent_changed(app, agent_id);
  return masked;
}

Status cmd_agent_webhook_auth_delete(const App& app, std::string agent_id) {
  AppState& state = *app.state;
  CV_TRY(agent, db::db_agent_get_locked(*state.db, agent_id));
  CV_CHECK(secret_delete(state.vault, agent_webhook_auth_key(agent_id)));
  agent.input.webhooks.auth_header_ref.reset();
  CV_CHECK(db::db_agent_update_locked(*state.db, agent_id, agent.input));
  agent_changed(app, agent_id);
  return {};
}

const commands::CommandRegistration reg_list{"agent_list", &cmd_agent_list};
const commands::CommandRegistration reg_get{"agent_get", &cmd_agent_get};
const commands::CommandRegistration reg_create{"agent_create", &cmd_agent_create};
const commands::CommandRegistration reg_update{"agent_update", &cmd_agent_update};
const commands::CommandRegistration reg_set_status{"agent_set_status", &cmd_agent_set_status};
const commands::CommandRegistration reg_delete{"agent_delete", &cmd_agent_delete};
const commands::CommandRegistration reg_duplicate{"agent_duplicate", &cmd_agent_duplicate};
const commands::CommandRegistration reg_auth_get{"agent_webhook_auth_get", &cmd_agent_webhook_auth_get};
const commands::CommandRegistration reg_auth_set{"agent_webhook_auth_set", &cmd_agent_webhook_auth_set};
const commands::CommandRegistration reg_auth_delete{"agent_webhook_auth_delete", &cmd_agent_webhook_auth_delete};

}  // namespace
}  // namespace corvane
