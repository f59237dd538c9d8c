/*
 * Reads and writes the rows of mcp_servers and keeps the agents' JSON link lists in step with
 * them. The queries that return a server go through one column list and one row reader, and insert
 * and save_config read the row back after writing, so callers get what is stored. The links live
 * inside the agents' records, not in a table of their own, so deletion and the usage map both walk
 * the full agent list and look at the call links and the after-call links.
 */
#include "db/mcp_servers.hpp"

#include <set>

#include "db/agents.hpp"
#include "json/record.hpp"
#include "models/mcp/schema.hpp"
#include "util/datetime.hpp"

namespace corvane::db {

CORVANE_TEXT(kMcpServerSubject, "db.mcp_servers.subject", "Serverul MCP", "The MCP server", "Il server MCP",
             "El servidor MCP");

namespace {

// The order is a contract: mcp_server_from_row reads by position and the VALUES list in
// mcp_server_insert follows it, so a column added or moved here must change in both.
constexpr std::string_view kColumns = "id, prefix, config, tools, tools_at, created_at, updated_at";

std::string select_sql(std::string_view tail) { return "SELECT " + std::string(kColumns) + " FROM mcp_servers " + std::string(tail); }

AppError not_found() { return app_error_not_found(i18n::tr(kMcpServerSubject)); }

bool links_server(const std::vector<AgentMcpServer>& links, std::string_view id) {
  for (const auto& l : links)
    if (l.server_id == id) return true;
  return false;
}

// Removes every link to the server, so a list that names it twice ends up without it.
void unlink(std::vector<AgentMcpServer>& links, std::string_view id) {
  std::erase_if(links, [&](const AgentMcpServer& l) { return l.server_id == id; });
}

}  // namespace

// Either the whole row reads or an error comes back. tools_at stays empty until
// mcp_server_save_tools has run for the server, which tells "never listed" from "listed, no
// tools".
Result<McpServerRow> mcp_server_from_row(const Row& row) {
  McpServerRow out;
  CV_TRY(id, row.text(0));
  CV_TRY(prefix, row.text(1));
  CV_TRY(config_text, row.text(2));
  CV_TRY(tools_text, row.text(3));
  CV_TRY(tools_at, row.opt_integer(4));
  CV_TRY(created_at, row.integer(5));
  CV_TRY(updated_at, row.integer(6));
  auto config = json::read_text<McpServerConfig>(config_text);
  if (!config) return app_error_db(config.error().message);
  auto tools = json::read_text<std::vector<McpToolInfo>>(tools_text);
  if (!tools) return app_error_db(tools.error().message);
  out.id = std::move(id);
  out.prefix = std::move(prefix);
  out.config = std::move(config).value();
  out.tools = std::move(tools).value();
  out.tools_at = tools_at;
  out.created_at = created_at;
  out.updated_at = updated_at;
  return out;
}

Result<McpServerRow> mcp_server_get(Connection& conn, std::string_view id) {
  CV_TRY(st, conn.prepare(select_sql("WHERE id = ?1")));
  CV_CHECK(st.bind_all(std::string(id)));
  CV_TRY(has_row, st.step());
  if (!has_row) return not_found();
  return mcp_server_from_row(st.row());
}

// One unreadable row fails the whole list, and with it mcp_server_insert, which needs all the
// prefixes.
Result<std::vector<McpServerRow>> mcp_server_rows(Connection& conn) {
  CV_TRY(st, conn.prepare(select_sql("ORDER BY created_at ASC")));
  std::vector<McpServerRow> rows;
  while (true) {
    CV_TRY(has_row, st.step());
    if (!has_row) break;
    CV_TRY(row, mcp_server_from_row(st.row()));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<McpServerRow> mcp_server_insert(Connection& conn, const std::string& id, const McpServerConfig& config) {
  CV_TRY(rows, mcp_server_rows(conn));
  std::vector<std::string> taken;
  for (const auto& r : rows) taken.push_back(r.prefix);
  // The prefix is chosen once, from the name given at insertion; mcp_server_save_config leaves it
  // alone, so a later rename keeps the old prefix.
  const std::string prefix = mcp_server_prefix(config.name, taken);
  const std::int64_t now = now_ms();
  CV_TRY(changed, conn.execute("INSERT INTO mcp_servers (" + std::string(kColumns) +
                                   ") VALUES (?1, ?2, ?3, '[]', NULL, ?4, ?4)",
                               id, prefix, json::to_text(config), now));
  (void)changed;
  return mcp_server_get(conn, id);
}

Result<McpServerRow> mcp_server_save_config(Connection& conn, std::string_view id, const McpServerConfig& config) {
  CV_TRY(changed, conn.execute("UPDATE mcp_servers SET config = ?2, updated_at = ?3 WHERE id = ?1", std::string(id),
                               json::to_text(config), now_ms()));
  // SQLite counts matched rows even when the new values equal the old ones, so zero means that no
  // row has this id.
  if (changed == 0) return not_found();
  return mcp_server_get(conn, id);
}

// updated_at is left as it was: it follows the configuration, while tools_at follows the listing.
Status mcp_server_save_tools(Connection& conn, std::string_view id, const std::vector<McpToolInfo>& tools) {
  CV_TRY(changed, conn.execute("UPDATE mcp_servers SET tools = ?2, tools_at = ?3 WHERE id = ?1", std::string(id),
                               json::to_text(tools), now_ms()));
  (void)changed;
  return {};
}

Result<std::vector<std::string>> mcp_server_delete_unlink(Connection& conn, std::string_view id) {
  CV_TRY(agents, agents_list(conn));
  std::vector<std::string> changed_ids;
  for (const auto& agent : agents) {
    const bool call_link = links_server(agent.input.mcp_servers, id);
    const bool after_link = links_server(agent.input.after_call.mcp_servers, id);
    if (!call_link && !after_link) continue;
    // A narrow update: it writes the link column and the time, and leaves the agent's other fields
    // untouched.
    if (call_link) {
      auto links = agent.input.mcp_servers;
      unlink(links, id);
      CV_TRY(n, conn.execute("UPDATE agents SET mcp_servers = ?2, updated_at = ?3 WHERE id = ?1", agent.id,
                             json::to_text(links), now_ms()));
      (void)n;
    }
    if (after_link) {
      // This copy comes from the list read before the update above, so it still holds the old call
      // links. Both lists are stripped again; otherwise agents_update would be handed the link
      // just removed.
      AgentInput input = agent.input;
      unlink(input.mcp_servers, id);
      unlink(input.after_call.mcp_servers, id);
      CV_TRY(updated, agents_update(conn, agent.id, input));
      (void)updated;
    }
    changed_ids.push_back(agent.id);
  }
  CV_TRY(deleted, conn.execute("DELETE FROM mcp_servers WHERE id = ?1", std::string(id)));
  // Reached only after the agents were rewritten, so for an unknown id that stale links still
  // named, the caller's rollback brings those links back.
  if (deleted == 0) return not_found();
  return changed_ids;
}

Result<McpUsesMap> mcp_server_uses(Connection& conn) {
  CV_TRY(agents, agents_list(conn));
  McpUsesMap uses;
  for (const auto& agent : agents) {
    std::vector<std::string> order;
    // Tools are gathered in a set per server across both link lists. With a call link allowing a
    // and b and an after-call link allowing b and c, the agent gets one entry for that server with
    // a count of 3, not 4.
    std::map<std::string, std::set<std::string>> allowed;
    for (const auto* links : {&agent.input.mcp_servers, &agent.input.after_call.mcp_servers}) {
      for (const auto& link : *links) {
        auto [it, fresh] = allowed.try_emplace(link.server_id);
        // Only the first sighting of a server is recorded, so an agent appears once under it
        // however many links it has.
        if (fresh) order.push_back(link.server_id);
        it->second.insert(link.allowed_tools.begin(), link.allowed_tools.end());
      }
    }
    for (const auto& server_id : order)
      uses[server_id].push_back(
          McpServerUse{agent.id, agent.input.name, static_cast<std::uint32_t>(allowed[server_id].size())});
  }
  return uses;
}

Result<McpServerRow> db_mcp_server_get_locked(DbLock& lock, const std::string& id) {
  return db_mcp_server_get_locked_str(lock, id);
}

Result<McpServerRow> db_mcp_server_get_locked_str(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& conn) { return mcp_server_get(conn, id); });
}

}  // namespace corvane::db
