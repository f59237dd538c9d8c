#include "secrets/agent_tool_secrets.hpp"

#include "lib/log.hpp"

namespace corvane {

bool header_value_is_masked(std::string_view value) {
  return value.substr(0, 12) == "\u2022\u2022\u2022\u2022";
}

void log_agent_secret_cleanup_failed(const AppError& error) {
  log::warn("secrets", "secrete: secretul unui agent necreat nu a putut fi șters ({})", error.text());
}

}  // namespace corvane
