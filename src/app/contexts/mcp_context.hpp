#pragma once
// The MCP context over the application state: each member reads the state's
// record of the moment.
#include <memory>

#include "mcp/context.hpp"

namespace corvane {

struct AppState;

class AppMcpContext final : public McpContext {
 public:
  explicit AppMcpContext(AppState& state) : state_(state) {}
  std::shared_ptr<db::DbLock> db() const override;
  std::shared_ptr<McpRegistry> registry() const override;

 private:
  AppState& state_;
};

// The MCP context of a state.
McpContext& mcp_context(AppState& state);

}  // namespace corvane
