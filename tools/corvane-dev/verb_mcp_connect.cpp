// corvane-dev mcp-connect [--lang L] [--timeout S] [--call TOOL JSON] [--hold S] < config.json
// Connects the MCP server of one configuration (plain values, no masks;
// secret flags are ignored) within S seconds (60 by default) and prints
//   {"protocol":…,"server_name":…,"transport_used":…,"tools":[names]}
// then, with --call, the tool's answer as {"ok":…,"text":…} or
// {"error":{"code":…,"message":…}} (a 60 s limit; a JSON-RPC error keeps its
// number and the server's message), and with --hold a line
// `tools_changed` for every announcement of a new tool list during S
// seconds. The session is then closed; a child that outlives the close
// limit is killed with its process group before the verb returns. A failure to connect or list prints the error
// record and exits 1; a failed call still exits 0.
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <optional>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "mcp/errors.hpp"
#include "models/mcp/result_text.hpp"
#include "mcp/session.hpp"
#include "mcp/store.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"

namespace corvane::dev {
namespace {

namespace asio = boost::asio;

constexpr auto kCallLimit = std::chrono::seconds(60);
constexpr auto kListLimit = std::chrono::seconds(15);

int usage() {
  std::fprintf(stderr, "usage: corvane-dev mcp-connect %s [--timeout S] [--call TOOL JSON] [--hold S] < config.json\n",
               kLangUsage);
  return 2;
}

struct Options {
  unsigned timeout = 60;
  std::optional<std::pair<std::string, json::Value>> call;
  unsigned hold = 0;
};

void print_line(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

asio::awaitable<int> session_run(runtime::Runtime& rt, McpResolvedConfig config, Options opts) {
  // Announcements count only while holding, after the connection line: one
  // that arrives while connecting or listing is already in that list.
  auto holding = std::make_shared<std::atomic<bool>>(false);
  auto on_changed = [holding] {
    if (holding->load()) print_line("tools_changed");
  };
  auto connected = co_await mcp_connect(rt, config, std::chrono::seconds(opts.timeout), on_changed);
  if (!connected) co_return print_error_record(connected.error());
  McpConnection conn = std::move(connected).value();
  auto tools = co_await mcp_tools_list(conn, rt.clock().now() + kListLimit);
  if (!tools.ok()) {
    const AppError failed = mcp_request_error_classify(tools.error, conn.address, false);
    co_await mcp_session_close(std::move(conn));
    co_return print_error_record(failed);
  }
  json::Value names = json::Value::array();
  for (const auto& t : *tools.value) {
    if (const std::string* n = json::string_member(t, "name")) names.push_back(*n);
  }
  // Written in this order, whatever the value's own key order.
  std::string line =
      "{\"protocol\":" + json::dump(conn.protocol ? json::Value(*conn.protocol) : json::Value()) +
      ",\"server_name\":" + json::dump(conn.server_name ? json::Value(*conn.server_name) : json::Value()) +
      ",\"transport_used\":\"" + std::string(json::enum_text(conn.transport_used)) +
      "\",\"tools\":" + json::dump(names) + "}";
  print_line(line);
  if (opts.call) {
    auto r = co_await mcp_tools_call(conn, opts.call->first, opts.call->second, rt.clock().now() + kCallLimit);
    if (r.ok()) {
      const McpRenderedResult text = mcp_tool_result_text(*r.value);
      print_line("{\"ok\":" + std::string(text.ok ? "true" : "false") + ",\"text\":" + json::dump(text.text) + "}");
    } else if (r.error.kind == McpError::Kind::rpc) {
      // The server's (or the transport's) own JSON-RPC error, as it came.
      print_line("{\"error\":{\"code\":" + std::to_string(r.error.code) +
                 ",\"message\":" + json::dump(json::Value(r.error.rpc_message)) + "}}");
    } else {
      print_line("{\"error\":" + mcp_request_error_classify(r.error, conn.address, false).to_json() + "}");
    }
  }
  if (opts.hold > 0) {
    holding->store(true);
    auto [tx, rx] = runtime::unbounded_channel<int>();
    (void)co_await rx.recv_until(rt.clock(), rt.clock().now() + std::chrono::seconds(opts.hold));
  }
  co_await mcp_session_close(std::move(conn));
  co_return 0;
}

int run(std::vector<std::string> args) {
  if (!lang_option_take(args)) return usage();
  Options opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    try {
      if (a == "--timeout" && i + 1 < args.size()) {
        opts.timeout = unsigned(std::stoul(args[++i]));
        if (opts.timeout == 0 || opts.timeout > 3600) return usage();
      } else if (a == "--hold" && i + 1 < args.size()) {
        opts.hold = unsigned(std::stoul(args[++i]));
        if (opts.hold > 86400) return usage();
      } else if (a == "--call" && i + 2 < args.size()) {
        auto arguments = json::parse(args[i + 2]);
        if (!arguments) return print_error_record(arguments.error());
        opts.call.emplace(args[i + 1], std::move(arguments).value());
        i += 2;
      } else if (a == "--lang" && i + 1 < args.size()) {
        if (!lang_option_set(args[++i])) return usage();
      } else {
        return usage();
      }
    } catch (const std::exception&) {
      return usage();
    }
  }
  auto config = json::read_text<McpServerConfig>(read_stdin());
  if (!config) return print_error_record(config.error());
  for (auto& e : config->env) e.secret = false;
  for (auto& h : config->headers) h.secret = false;
  auto resolved = mcp_resolve_secrets(secret_vault_new(), std::nullopt, *config);
  if (!resolved) return print_error_record(resolved.error());
  int status = 1;
  {
    runtime::Runtime rt(runtime::RuntimeOptions{2, 2, nullptr});
    status = rt.block_on(session_run(rt, std::move(resolved).value(), std::move(opts)));
  }
  return status;
}

const DevVerb reg{"mcp-connect", "[--timeout S] [--call TOOL JSON] [--hold S] < config.json: connect one MCP server",
                  [](const std::vector<std::string>& args) { return run(args); }};

}  // namespace
}  // namespace corvane::dev
