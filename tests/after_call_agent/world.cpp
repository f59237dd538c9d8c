/*
 * Builds and tears down the surroundings in which the after-call tests run: peer processes, a
 * runtime, a database in a temporary folder and the process-wide MCP caller. World starts the
 * peers its options ask for, opens the application state and installs a ToolServerCaller, whose
 * clients turn tool calls into JSON-RPC posts and the replies into McpAttempt values. The
 * remaining helpers put rows into the database before a run and read back rows and peer requests
 * after it. The manual clock is shared by the runtime, the HTTP client and the deadline checks, so
 * time passes for them together. Caller and environment variable are global to the process, so the
 * destructor takes both back.
 */
#include "after_call_agent/world.hpp"

#include <fmt/format.h>

#include "json/value.hpp"
#include "store_calls/fixture.hpp"

namespace corvane::after_call_agent_test {

namespace {

// The rendered text of a tools/call result: its text items, one per line.
std::string result_text(const njson& result) {
  std::string out;
  for (const auto& item : result.value("content", njson::array())) {
    if (item.value("type", "") != "text") continue;
    // The line break goes in only once there is text before it, so the items “a”, an image and “b”
    // give “a”, a line break and “b”, with no gap for the image.
    if (!out.empty()) out += '\n';
    out += item.value("text", "");
  }
  return out;
}

// Holds references to the clock and the HTTP client of the ToolServerCaller that made it, so it
// must not be used after that caller is gone, even though it is handed out as a shared pointer.
class ToolServerClient final : public engine::McpLiveClient {
 public:
  ToolServerClient(std::string url, runtime::Clock& clock, HttpClient& http)
      : url_(std::move(url)), clock_(clock), http_(http) {}

  boost::asio::awaitable<engine::McpAttempt> call_tool(std::string tool_name, json::Value arguments,
                                                       runtime::TimePoint deadline, std::uint8_t) override {
    using Kind = engine::McpAttempt::Kind;
    // The id can stay 1 because each post carries a single request and its answer comes back in
    // the same HTTP response.
    const njson body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                        {"params", {{"name", tool_name}, {"arguments", arguments}}}};
    const auto left = deadline - clock_.now();
    // A deadline that has been reached ends the attempt without a request. Otherwise the rest of
    // the time becomes the HTTP timeout: with the clock at 297 s and a deadline at 300 s, the
    // request gets 3 s.
    if (left <= runtime::Duration::zero()) co_return engine::McpAttempt{Kind::timed_out, "", false};
    HttpRequest request = HttpRequest::post(url_).json(body).with_timeout(left);
    auto sent = co_await http_.send(std::move(request));
    if (!sent) {
      // A timeout is kept apart from other transport failures, which count as a closed connection.
      // The last member is the tool's own error flag and stays false here, since no tool result
      // arrived.
      if (sent.error().kind == HttpError::Kind::timeout) co_return engine::McpAttempt{Kind::timed_out, "", false};
      co_return engine::McpAttempt{Kind::closed, sent.error().description_without_url(), false};
    }
    // Reading the body can fail after the send has succeeded, so the same two outcomes are told
    // apart again.
    auto text = co_await sent->read_all();
    if (!text) {
      if (text.error().kind == HttpError::Kind::timeout) co_return engine::McpAttempt{Kind::timed_out, "", false};
      co_return engine::McpAttempt{Kind::closed, text.error().description_without_url(), false};
    }
    const njson answer = njson::parse(text.value(), nullptr, false);
    // Two kinds of error must not be mixed up. A JSON-RPC error becomes server_error, while a tool
    // that ran and reports isError is still done, with the flag set and its text kept.
    if (answer.contains("error"))
      co_return engine::McpAttempt{Kind::server_error, answer["error"].value("message", ""), false};
    const njson result = answer.value("result", njson::object());
    co_return engine::McpAttempt{Kind::done, result_text(result), result.value("isError", false)};
  }

 private:
  std::string url_;
  runtime::Clock& clock_;
  HttpClient& http_;
};

}  // namespace

ToolServerCaller::ToolServerCaller(std::string base, runtime::Clock& clock)
    : base_(std::move(base)), clock_(clock), http_([&] {
        HttpClientOptions o;
        // The HTTP client gets the clock the deadlines are measured on, so a timeout computed from
        // a deadline runs out when a test advances that clock.
        o.clock = &clock;
        return HttpClient(o);
      }()) {}

boost::asio::awaitable<engine::McpToolCaller::Connected> ToolServerCaller::connect(std::string server_id,
                                                                                  runtime::TimePoint deadline,
                                                                                  std::uint8_t) {
  // Nothing is sent here: the client is ready at once, whatever the id. A server unknown to the
  // peer shows up later, in the answer to a list or call.
  ++connects_;
  Connected c;
  c.kind = Connected::Kind::ready;
  c.client = std::make_shared<ToolServerClient>(base_ + "/servers/" + server_id, clock_, http_);
  co_return c;
}

boost::asio::awaitable<Result<std::vector<McpToolInfo>>> ToolServerCaller::refresh_tools(std::string server_id) {
  const njson body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}};
  auto sent = co_await http_.send(HttpRequest::post(base_ + "/servers/" + server_id).json(body));
  // Transport failures become network errors and an error sent by the peer becomes a provider
  // error, so the offer can word its problem text from the cause.
  if (!sent) co_return app_error_new(codes::network, sent.error().description_without_url());
  auto text = co_await sent->read_all();
  if (!text) co_return app_error_new(codes::network, text.error().description_without_url());
  const njson answer = njson::parse(text.value(), nullptr, false);
  if (answer.contains("error")) co_return app_error_new(codes::provider, answer["error"].value("message", ""));
  // The peer lists its tools in the form tool_info gives them, with the field names of
  // McpToolInfo, so the list is read directly without converting an MCP schema.
  auto tools = json::read_text<std::vector<McpToolInfo>>(answer["result"]["tools"].dump());
  if (!tools) co_return tools.error();
  co_return std::move(tools).value();
}

// The prefix does not depend on the server, so equal tool names on two servers clash on purpose.
// The schema travels as JSON text inside a string, and the nulls stand for hints the server did
// not give.
njson tool_info(const std::string& name, const njson& schema, const std::string& description) {
  return {{"name", name},          {"title", nullptr},       {"description", description},
          {"llm_name", "t_" + name}, {"params", njson::array()}, {"schema_json", schema.dump()},
          {"read_only", nullptr},  {"destructive", nullptr}, {"idempotent", nullptr},
          {"open_world", nullptr}};
}

World::World(WorldOptions options) {
  // The chat peer has to be running before the environment variable can be set, because its base
  // address is known only then. In the format string, doubled braces are literal ones and the
  // single pair takes the address.
  if (!options.chat_rules.empty()) {
    testing::FakeProviderOptions o;
    o.program = "chat_script.py";
    o.routes = options.chat_rules;
    chat.emplace(o);
    ::setenv("CORVANE_PROVIDER_BASES", fmt::format(R"({{"local_openai":"{}/v1"}})", chat->base()).c_str(), 1);
  }
  // The runtime keeps a pointer to the clock member. The clock is declared before rt, so it is
  // destroyed after it.
  runtime::RuntimeOptions ro{2, 4, options.manual_clock ? &clock : nullptr};
  rt = std::make_unique<runtime::Runtime>(ro);
  auto store = FileSecretStore::open(dir.path / "secrets");
  EXPECT_TRUE(store.ok());
  AppStateOpenOptions open;
  open.secret_store = std::move(store).value();
  auto opened = app_state_open(dir.path / "data", open);
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  state = std::move(opened).value();
  // Null and empty differ: null starts no tool server and leaves caller null, while an object with
  // no servers would start one that knows none.
  if (!options.tool_servers.is_null()) {
    testing::FakeProviderOptions o;
    o.program = "tool_server.py";
    o.settings = {{"servers", options.tool_servers}};
    tools.emplace(o);
    caller = std::make_shared<ToolServerCaller>(tools->base(),
                                                options.manual_clock ? static_cast<runtime::Clock&>(clock)
                                                                     : runtime::system_clock());
    engine::session_tool_resources_install(nullptr, caller);
  }
}

World::~World() {
  // The caller is withdrawn first, then the runtime stops while the state, peers and caller still
  // exist, since members are destroyed after this body. The variable is removed so that a later
  // World without a chat peer does not inherit a dead address.
  engine::session_tool_resources_install(nullptr, nullptr);
  rt->shutdown();
  ::unsetenv("CORVANE_PROVIDER_BASES");
}

// The callback captures this World, so the services and the hosts made from them must not outlive
// it.
engine::AfterCallServices World::services() {
  return engine::AfterCallServices{engine_context(state), rt.get(), [this](std::string_view name, json::Value payload) {
                                     if (name != "after_call:progress") return;
                                     // Progress can be reported from the runtime's threads while a
                                     // test reads the events, so both sides take this lock.
                                     std::lock_guard lock(events_mu);
                                     events.push_back(njson::parse(json::dump(payload)));
                                   }};
}

void World::exec(const std::string& sql, const db::SqlParams& params) {
  auto done = db::with_db(*state->db, [&](db::Connection& conn) -> Status {
    CV_TRY(n, db::execute_params(conn, sql, params));
    (void)n;
    return {};
  });
  // A failed ASSERT in a helper returns from the helper only. The test is marked as failed but
  // goes on.
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message;
}

// Reads the first column of the first row, as text or else as an integer in decimal form, so a
// COUNT of zero gives "0". No row and a NULL both leave the result empty and cannot be told apart.
std::string World::scalar(const std::string& sql, const db::SqlParams& params) {
  std::string out;
  auto done = db::with_db(*state->db, [&](db::Connection& conn) -> Status {
    CV_TRY(st, conn.prepare(sql));
    CV_CHECK(db::sqlite_bind_all(st, params));
    CV_TRY(has_row, st.step());
    if (!has_row) return {};
    if (auto v = st.row().opt_text(0); v && v.value()) out = *v.value();
    else if (auto n = st.row().opt_integer(0); n && n.value()) out = std::to_string(*n.value());
    return {};
  });
  EXPECT_TRUE(done.ok()) << sql;
  return out;
}

void World::add_call(const std::string& id, const std::vector<std::string>& caller_lines, const std::string& from,
                     const std::string& to) {
  db::testing::CallRow row;
  row.id = id;
  row.started_at = 1'767'225'000'000;
  row.from = from;
  row.to = to;
  row.duration = 62'000;
  // The end is the start plus the duration, both in milliseconds, so the three fields agree. The
  // row must be inserted before the turns, which look up its key by id. Line i is placed i seconds
  // into the call.
  row.ended_at = row.started_at + 62'000;
  auto done = db::with_db(*state->db, [&](db::Connection& conn) { return db::testing::call_row_insert(conn, row); });
  ASSERT_TRUE(done.ok()) << done.error().message;
  for (std::size_t i = 0; i < caller_lines.size(); ++i)
    exec("INSERT INTO call_turns (call_key, idx, role, text, at_ms, meta) VALUES ((SELECT key FROM calls WHERE id = ?1), ?2, 'caller', ?3, ?4, '{}')",
         {id, static_cast<std::int64_t>(i), caller_lines[i], static_cast<std::int64_t>(i) * 1000});
}

void World::add_run(const std::string& call_id, int run, const std::string& status) {
  exec("INSERT INTO after_call_runs (call_id, run, agent_id, status, created_at, updated_at) "
       "VALUES (?1, ?2, 'a1', ?3, 1000, 1000)",
       {call_id, std::int64_t{run}, status});
}

void World::add_mcp_server(const std::string& id, const std::string& name, bool enabled, std::uint32_t timeout_ms) {
  // The stored url is not where requests go: ToolServerCaller builds its address from the server
  // id. The id must therefore equal a key of tool_servers for the peer to know it.
  const njson config = {{"name", name}, {"transport", "http"}, {"url", "http://127.0.0.1:1/mcp"},
                        {"enabled", enabled}, {"timeout_ms", timeout_ms}};
  exec("INSERT INTO mcp_servers (id, prefix, config, created_at, updated_at) VALUES (?1, ?2, ?3, 0, 0)",
       {id, "p_" + id, config.dump()});
}

std::vector<njson> World::chat_requests() const {
  std::vector<njson> out;
  if (!chat) return out;
  for (auto& r : chat->requests())
    if (r.value("path", "").ends_with("/chat/completions")) out.push_back(r.value("json", njson()));
  return out;
}

std::vector<njson> World::tool_requests() const {
  std::vector<njson> out;
  if (!tools) return out;
  // List requests and tool calls share this path, so the result holds both kinds.
  for (auto& r : tools->requests())
    if (r.value("path", "").starts_with("/servers/")) out.push_back(r.value("json", njson()));
  return out;
}

engine::AfterCallToolHost World::host(const AgentInput& agent, std::string call_id, std::uint32_t run, bool dry,
                                      bool journaled) {
  // The parameter run hides the member template of that name, so this-> is needed to reach it.
  return this->run(engine::after_call_host_new(services(), std::move(call_id), run, dry, journaled, agent));
}

AgentInput agent_with(const std::string& instructions, std::vector<AgentMcpServer> servers) {
  AgentInput agent;
  agent.name = "Ana";
  // The provider name must match the key in CORVANE_PROVIDER_BASES, or the stage would not reach
  // the scripted peer. Redaction is switched off below, so texts with phone numbers can be
  // compared as they are.
  agent.llm = StageConfig{StageKind::cloud, "local_openai", "m1", std::nullopt};
  agent.after_call.enabled = true;
  agent.after_call.instructions = instructions;
  agent.after_call.mcp_servers = std::move(servers);
  agent.privacy.redact_sensitive = false;
  return agent;
}

}  // namespace corvane::after_call_agent_test
