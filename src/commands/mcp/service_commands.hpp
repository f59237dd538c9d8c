#pragma once
// The MCP service in a program, from the application handle.
#include "app/app_state_handle.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

// The service on the runtime (mcp_service_install), its events to the
// interface, and the servers' states sent again after a language change.
void mcp_service_install(const App& app, runtime::Runtime& rt);

}  // namespace corvane
