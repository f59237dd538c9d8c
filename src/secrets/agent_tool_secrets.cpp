/*
 * Logs the error text as a warning and returns nothing, so cleanup can continue.
 */
#include "secrets/agent_tool_secrets.hpp"

#include "base/log.hpp"

namespace corvane {

void log_agent_secret_cleanup_failed(const AppError& error) {
  log::warn("secrets", "secrete: secretul unui agent necreat nu a putut fi șters ({})", error.text());
}

}  // namespace corvane
