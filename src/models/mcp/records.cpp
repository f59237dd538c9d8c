/*
 * Binds the live MCP server records to their JSON keys, each key spelled like its member, and
 * copies a stored configuration into the flat server view. A status is bound once and nested in
 * both the view and the status event, so a change to its keys shows in both. The view's remaining
 * fields come from its builder, not from the configuration copy.
 */
#include "models/mcp/records.hpp"

namespace corvane {

using json::field;

// The phrase is the one field left out of the JSON when it is empty; the other optional fields
// carry no such mark.
CORVANE_JSON_FIELDS(McpServerStatus, "McpServerStatus",
                    field<&McpServerStatus::state>("state"),
                    field<&McpServerStatus::error>("error"),
                    field<&McpServerStatus::error_code>("error_code"),
                    field<&McpServerStatus::protocol>("protocol"),
                    field<&McpServerStatus::server_name>("server_name"),
                    field<&McpServerStatus::transport_used>("transport_used"),
                    field<&McpServerStatus::since>("since"),
                    field<&McpServerStatus::error_phrase>("error_phrase", json::OmitIfNone))
CORVANE_JSON_REGISTER(McpServerStatus);

CORVANE_JSON_FIELDS(McpServerUse, "McpServerUse",
                    field<&McpServerUse::agent_id>("agent_id"),
                    field<&McpServerUse::agent_name>("agent_name"),
                    field<&McpServerUse::allowed>("allowed"))
CORVANE_JSON_REGISTER(McpServerUse);

// The configuration keys sit beside id, tools and status at the same level, so a new configuration
// field must not reuse one of those names.
CORVANE_JSON_FIELDS(McpServerView, "McpServerView",
                    field<&McpServerView::id>("id"),
                    field<&McpServerView::prefix>("prefix"),
                    field<&McpServerView::name>("name"),
                    field<&McpServerView::transport>("transport"),
                    field<&McpServerView::url>("url"),
                    field<&McpServerView::command>("command"),
                    field<&McpServerView::args>("args"),
                    field<&McpServerView::cwd>("cwd"),
                    field<&McpServerView::env>("env"),
                    field<&McpServerView::auth>("auth"),
                    field<&McpServerView::bearer_token>("bearer_token"),
                    field<&McpServerView::headers>("headers"),
                    field<&McpServerView::timeout_ms>("timeout_ms"),
                    field<&McpServerView::enabled>("enabled"),
                    field<&McpServerView::tools>("tools"),
                    field<&McpServerView::tools_at>("tools_at"),
                    field<&McpServerView::status>("status"),
                    field<&McpServerView::used_by>("used_by"),
                    field<&McpServerView::created_at>("created_at"),
                    field<&McpServerView::updated_at>("updated_at"))
CORVANE_JSON_REGISTER(McpServerView);

// Overwrites the configuration fields and leaves id, prefix, tools, status, used_by and the times
// as they were. A field added to the configuration needs a line here and a binding above, or the
// view keeps its default.
void mcp_view_set_config(McpServerView& view, const McpServerConfig& config) {
  view.name = config.name;
  view.transport = config.transport;
  view.url = config.url;
  view.command = config.command;
  view.args = config.args;
  view.cwd = config.cwd;
  view.env = config.env;
  view.auth = config.auth;
  view.bearer_token = config.bearer_token;
  view.headers = config.headers;
  view.timeout_ms = config.timeout_ms;
  view.enabled = config.enabled;
}

// Carries the number of tools, not the list itself.
CORVANE_JSON_FIELDS(McpStatusEvent, "McpStatusEvent",
                    field<&McpStatusEvent::server_id>("server_id"),
                    field<&McpStatusEvent::status>("status"),
                    field<&McpStatusEvent::tools_count>("tools_count"))
CORVANE_JSON_REGISTER(McpStatusEvent);

}  // namespace corvane
