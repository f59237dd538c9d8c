// corvane-dev tool-schema / advanced-column: what an agent's tools look like to
// the language model, and what the agent store keeps in the `advanced` column.
#include <cstdio>
#include <string>

#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane::dev {
namespace {

int fail(const AppError& e) {
  std::printf("%s\n", e.message.c_str());
  return 1;
}

// One ToolDef on stdin → the JSON Schema of its arguments.
int tool_schema(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: corvane-dev tool-schema < tool.json\n");
    return 2;
  }
  auto tool = json::read_text<ToolDef>(read_stdin());
  if (!tool) return fail(tool.error());
  std::printf("%s\n", json::dump(tool_parameters_schema(tool.value())).c_str());
  return 0;
}

// write: an AgentInput on stdin → the column text the store writes.
// read: a column text on stdin → the advanced settings and the after-call
// settings (older `rules` converted) that the store reads from it.
int advanced_column(const std::vector<std::string>& args) {
  const std::string mode = args.size() == 1 ? args[0] : "";
  if (mode == "write") {
    auto agent = json::read_text<AgentInput>(read_stdin());
    if (!agent) return fail(agent.error());
    std::printf("%s\n", agent_advanced_column_text(agent.value()).c_str());
    return 0;
  }
  if (mode == "read") {
    const std::string column = read_stdin();
    auto advanced = json::read_text<AgentAdvanced>(column);
    if (!advanced) return fail(advanced.error());
    std::string out = R"({"advanced":)";
    json::append_text(out, advanced.value());
    out += R"(,"after_call":)";
    json::append_text(out, after_call_from_advanced_text(column));
    out += '}';
    std::printf("%s\n", out.c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: corvane-dev advanced-column write < agent-input.json\n"
               "       corvane-dev advanced-column read  < column.json\n");
  return 2;
}

const DevVerb reg_schema{"tool-schema", "argument schema of a ToolDef (stdin) as the model sees it", tool_schema};
const DevVerb reg_column{"advanced-column", "agents.advanced column text: write from an AgentInput, or read", advanced_column};

}  // namespace
}  // namespace corvane::dev
