#pragma once
// Commands as the interface sees them: a command's answer as parsed JSON (a
// failure as its {"code","message"} record) and the data:changed payloads a
// FakeShell received.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state_handle.hpp"
#include "app/commands/command_table.hpp"
#include "platform/shell/fake_shell.hpp"

namespace corvane::testing {

inline nlohmann::json command_answer(const App& app, std::string_view name, const nlohmann::json& args) {
  auto answer = commands::command_run(app, name, args.dump());
  if (!answer) return nlohmann::json{{"code", answer.error().code}, {"message", answer.error().message}};
  return nlohmann::json::parse(answer.value());
}

// In the order the shell received them.
inline std::vector<nlohmann::json> data_changed_payloads(const shell::FakeShell& shell) {
  std::vector<nlohmann::json> out;
  for (const auto& e : shell.events()) {
    if (e.name == "data:changed") out.push_back(nlohmann::json::parse(e.payload_json));
  }
  return out;
}

}  // namespace corvane::testing
