// The live records of a server as written for the interface.
#include <gtest/gtest.h>

#include "models/mcp/records.hpp"

namespace corvane {
namespace {

// Compares the JSON of server status, use, event and view records as exact text, so key order and
// explicit nulls are part of what is checked. A status is also nested in events and views, where
// the expected text is built from the status's own output.
TEST(McpLiveRecords, KeyOrdersAndNulls) {
  McpServerStatus idle;
  EXPECT_EQ(json::to_text(idle),
            R"({"state":"idle","error":null,"error_code":null,"protocol":null,"server_name":null,)"
            R"("transport_used":null,"since":null})");
  // The values are given by position, so they depend on the field order of McpServerStatus; the
  // last one, 7, is written as "since".
  McpServerStatus failed{McpServerState::error, "boom", "network", "2025-06-18", "crm", McpTransport::sse, 7};
  EXPECT_EQ(json::to_text(failed),
            R"({"state":"error","error":"boom","error_code":"network","protocol":"2025-06-18","server_name":"crm",)"
            R"("transport_used":"sse","since":7})");
  // Nineteen characters reach just past the closing quote of "disabled", which leaves the null
  // fields out of the comparison.
  EXPECT_EQ(json::to_text(McpServerStatus{.state = McpServerState::disabled}).substr(0, 19), R"({"state":"disabled")");
  EXPECT_EQ(json::to_text(McpServerUse{"a1", "Ana", 3}), R"({"agent_id":"a1","agent_name":"Ana","allowed":3})");
  EXPECT_EQ(json::to_text(McpStatusEvent{"s1", idle, 2}),
            R"({"server_id":"s1","status":)" + json::to_text(idle) + R"(,"tools_count":2})");
}

TEST(McpLiveRecords, ViewIsFlat) {
  McpServerConfig config;
  config.name = "CRM";
  McpServerView view;
  view.id = "s1";
  view.prefix = "crm";
  // Copies the configuration's fields into the view itself: they are written between "prefix" and
  // "tools" with no nested object. Values not set here, such as the 8000 ms timeout, are the
  // defaults of McpServerConfig.
  mcp_view_set_config(view, config);
  view.created_at = 1;
  view.updated_at = 2;
  EXPECT_EQ(json::to_text(view),
            R"({"id":"s1","prefix":"crm","name":"CRM","transport":"http","url":"","command":"","args":[],"cwd":null,)"
            R"("env":[],"auth":"none","bearer_token":"","headers":[],"timeout_ms":8000,"enabled":true,"tools":[],)"
            R"("tools_at":null,"status":)" + json::to_text(McpServerStatus{}) +
                R"(,"used_by":[],"created_at":1,"updated_at":2})");
}

}  // namespace
}  // namespace corvane
