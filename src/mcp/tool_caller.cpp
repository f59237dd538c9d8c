#include "mcp/tool_caller.hpp"

#include <utility>

#include "i18n/phrase.hpp"
#include "mcp/errors.hpp"
#include "models/mcp/result_text.hpp"
#include "mcp/service.hpp"
#include "runtime/channel.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;
using engine::McpAttempt;
using engine::McpToolCaller;

[[gnu::noinline]] AppError unavailable_error() { return app_error_coming_soon("MCP"); }

// What the model reads of a failure names what failed, in the call's
// language `lang`, without the codes of JSON-RPC errors that logs and the
// status keep (in the interface language).
std::string failure_text(const AppError& error, std::uint8_t lang) {
  const auto words = i18n::phrase_of_error(error);
  return mcp_without_rpc_code(words ? i18n::phrase_text(*words, lang) : error.message);
}

[[gnu::noinline]] std::string request_failure_text(const McpError& error, std::string_view address,
                                                  std::uint8_t lang) {
  return failure_text(mcp_request_error_classify(error, address, error.http_status == 401), lang);
}

std::string server_error_text(const McpError& error) {
  if (util::trim(error.rpc_message).empty()) return std::to_string(error.code);
  return error.rpc_message;
}

class LiveClient final : public engine::McpLiveClient {
 public:
  explicit LiveClient(McpHandle handle) : handle_(std::move(handle)) {}

  asio::awaitable<McpAttempt> call_tool(std::string tool_name, json::Value arguments, runtime::TimePoint deadline,
                                        std::uint8_t lang) override {
    // The session outlives the call whatever happens to the slot meanwhile.
    std::shared_ptr<JsonRpcSession> session = handle_->session;
    if (!session) co_return McpAttempt{McpAttempt::Kind::closed, {}, false};
    auto answer = co_await mcp_tools_call(*handle_, std::move(tool_name), std::move(arguments), deadline);
    if (answer.ok()) {
      McpRenderedResult rendered = mcp_tool_result_text(*answer.value);
      co_return McpAttempt{McpAttempt::Kind::done, std::move(rendered.text), !rendered.ok};
    }
    const McpError& error = answer.error;
    switch (error.kind) {
      case McpError::Kind::timeout:
        co_return McpAttempt{McpAttempt::Kind::timed_out, error.message, false, error.may_have_run};
      case McpError::Kind::rpc:
        co_return McpAttempt{McpAttempt::Kind::server_error, server_error_text(error), false};
      case McpError::Kind::transport:
        // Also a session the server forgot: the caller opens a new one. A
        // call that went out and got no answer is not sent again.
        if (!error.may_have_run && (session->closed() || error.message == kMcpTransportClosed))
          co_return McpAttempt{McpAttempt::Kind::closed, {}, false};
        break;
      case McpError::Kind::protocol:
        break;
    }
    co_return McpAttempt{McpAttempt::Kind::other, request_failure_text(error, handle_->address, lang), false};
  }

 private:
  McpHandle handle_;
};

class RegistryCaller final : public McpToolCaller {
 public:
  explicit RegistryCaller(std::weak_ptr<McpRegistry> registry) : registry_(std::move(registry)) {}

  asio::awaitable<Connected> connect(std::string server_id, runtime::TimePoint deadline, std::uint8_t lang) override {
    std::shared_ptr<McpRegistry> registry = registry_.lock();
    runtime::Runtime* rt = registry ? registry->runtime() : nullptr;
    if (!rt) co_return Connected{Connected::Kind::failed, nullptr, i18n::tr_in(lang, texts::kComingSoon, "MCP")};
    // The session is made by a task of its own: when the deadline passes
    // first, dropping it drops a connect under way (a child is killed) and
    // leaves a wait for another caller's connect without harm.
    auto [tx, rx] = runtime::bounded_channel<Result<McpHandle>>(1);
    runtime::JoinHandle<void> ensuring =
        rt->spawn([](std::shared_ptr<McpRegistry> r, std::string id,
                     runtime::Sender<Result<McpHandle>> out) -> asio::awaitable<void> {
          out.try_send(co_await mcp_session_ensure(std::move(r), std::move(id), false));
        }(registry, std::move(server_id), std::move(tx)));
    auto got = co_await rx.recv_until(rt->clock(), deadline);
    if (!got.has_item()) co_return Connected{Connected::Kind::timed_out, nullptr, {}};
    if (!*got.item)
      co_return Connected{Connected::Kind::failed, nullptr, failure_text(got.item->error(), lang)};
    co_return Connected{Connected::Kind::ready, std::make_shared<LiveClient>(std::move(*got.item).value()), {}};
  }

  asio::awaitable<Result<std::vector<McpToolInfo>>> refresh_tools(std::string server_id) override {
    std::shared_ptr<McpRegistry> registry = registry_.lock();
    if (!registry) co_return unavailable_error();
    co_return co_await mcp_server_refresh_tools(std::move(registry), std::move(server_id), false);
  }

 private:
  std::weak_ptr<McpRegistry> registry_;
};

}  // namespace

std::shared_ptr<McpToolCaller> mcp_tool_caller_new(std::weak_ptr<McpRegistry> registry) {
  return std::make_shared<RegistryCaller>(std::move(registry));
}

}  // namespace corvane
