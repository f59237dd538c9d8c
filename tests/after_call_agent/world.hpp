#pragma once
// The after-call agent as a run meets it: a data folder opened as the
// program opens it (a real SQLite file), a runtime on a manual clock, the
// scripted chat peer as the `local_openai` model, and MCP tool calls through
// a small test client of tests/peers/tool_server.py installed as the
// process's MCP caller.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "db/lock.hpp"
#include "db/row_query.hpp"
#include "engine/after_call/host.hpp"
#include "engine/after_call/services.hpp"
#include "engine/session/reply.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/app_state_open.hpp"
#include "platform/secret_store_file.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"

namespace corvane::after_call_agent_test {

using njson = nlohmann::json;

// A client of tool_server.py: JSON-RPC over plain POSTs to /servers/{id}.
class ToolServerCaller final : public engine::McpToolCaller {
 public:
  ToolServerCaller(std::string base, runtime::Clock& clock);
  boost::asio::awaitable<Connected> connect(std::string server_id, runtime::TimePoint deadline,
                                            std::uint8_t lang) override;
  boost::asio::awaitable<Result<std::vector<McpToolInfo>>> refresh_tools(std::string server_id) override;
  int connects() const { return connects_; }

 private:
  std::string base_;
  runtime::Clock& clock_;
  HttpClient http_;
  int connects_ = 0;
};

// An MCP tool of the tool server's script.
njson tool_info(const std::string& name, const njson& schema = {{"type", "object"}},
                const std::string& description = "");

struct WorldOptions {
  njson chat_rules = njson::array();             // chat_script.py's rules; none: no chat peer
  njson tool_servers;                            // tool_server.py's servers; null: no tool server
  bool manual_clock = true;
};

class World {
 public:
  explicit World(WorldOptions options = {});
  ~World();

  engine::AfterCallServices services();
  // SQL that must succeed on the application's connection.
  void exec(const std::string& sql, const db::SqlParams& params = {});
  std::string scalar(const std::string& sql, const db::SqlParams& params = {});
  // A finished call with caller lines; returns its id.
  void add_call(const std::string& id, const std::vector<std::string>& caller_lines,
                const std::string& from = "+40722000111", const std::string& to = "+40213001122");
  void add_run(const std::string& call_id, int run, const std::string& status = "running");
  // A stored MCP server.
  void add_mcp_server(const std::string& id, const std::string& name, bool enabled = true,
                      std::uint32_t timeout_ms = 8000);
  // The chat peer's requests (the parsed bodies of the POSTs).
  std::vector<njson> chat_requests() const;
  // The tool server's requests.
  std::vector<njson> tool_requests() const;

  // A host of the world's services.
  engine::AfterCallToolHost host(const AgentInput& agent, std::string call_id = "c1", std::uint32_t run = 1,
                                 bool dry = false, bool journaled = true);

  template <class T>
  T run(boost::asio::awaitable<T> body) {
    return rt->spawn(std::move(body)).wait();
  }

  testing::TempFolder dir{"after-call"};
  runtime::ManualClock clock;
  std::unique_ptr<runtime::Runtime> rt;
  std::shared_ptr<AppState> state;
  std::optional<testing::FakeProvider> chat;
  std::optional<testing::FakeProvider> tools;
  std::shared_ptr<ToolServerCaller> caller;
  std::vector<njson> events;  // after_call:progress payloads
  std::mutex events_mu;
};

// An agent with a local_openai stage and the after-call instruction.
AgentInput agent_with(const std::string& instructions, std::vector<AgentMcpServer> servers = {});

}  // namespace corvane::after_call_agent_test
