#include "db/mcp_servers.hpp"

#include "json/record.hpp"

namespace corvane::db {

CORVANE_TEXT(kMcpServerSubject, "db.mcp_servers.subject", "Serverul MCP", "The MCP server", "Il server MCP",
             "El servidor MCP");

Result<McpServerRow> db_mcp_server_get_locked_str(Connection& conn, std::string_view id) {
  CV_TRY(st, conn.prepare("SELECT id, prefix, config, tools, tools_at FROM mcp_servers WHERE id = ?1"));
  CV_CHECK(st.bind_all(std::string(id)));
  CV_TRY(has_row, st.step());
  if (!has_row) return app_error_not_found(i18n::tr(kMcpServerSubject));
  const Row& row = st.row();
  McpServerRow out;
  CV_TRY(got_id, row.text(0));
  CV_TRY(prefix, row.text(1));
  CV_TRY(config_text, row.text(2));
  CV_TRY(tools_text, row.text(3));
  CV_TRY(tools_at, row.opt_integer(4));
  CV_TRY(config, json::read_text<McpServerConfig>(config_text));
  out.id = std::move(got_id);
  out.prefix = std::move(prefix);
  out.config = std::move(config);
  // A tool list that does not read counts as none listed yet.
  auto tools = json::read_text<std::vector<McpToolInfo>>(tools_text);
  if (tools) out.tools = std::move(tools).value();
  out.tools_at = tools_at;
  return out;
}

}  // namespace corvane::db
