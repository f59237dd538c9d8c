#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "db/agents.hpp"
#include "engine/webhooks/webhook_test.hpp"
#include "providers/hub.hpp"

namespace corvane::engine {

namespace {

// Command bodies run on the blocking pool: the request runs to its end on
// an I/O context of its own, with a client of the shared client's settings
// whose connections end with it.
Result<WebhookTestResult> cmd_webhook_test(const App& app, std::string agent_id, WebhookKind kind) {
  auto agent = db::db_agent_get_locked_str(*app.state->db, agent_id);
  if (!agent) return std::move(agent).error();
  boost::asio::io_context io;
  std::optional<WebhookTestResult> result;
  std::exception_ptr failure;
  {
    HttpClient client(app.state->providers->http().options());
    boost::asio::co_spawn(io, webhook_test_send(client, app.state->vault, agent.value(), kind),
                          [&](std::exception_ptr e, WebhookTestResult r) {
                            if (e) failure = e;
                            else result = std::move(r);
                          });
    io.run();
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

const commands::CommandRegistration reg_webhook_test{"webhook_test", &cmd_webhook_test};

}  // namespace

}  // namespace corvane::engine
