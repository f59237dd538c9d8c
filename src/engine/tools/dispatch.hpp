#pragma once
// The live dispatch of the model's tool calls during a call: ending and
// transferring the call (as a pending action the reply loop carries out once
// the answer is spoken), the locality lookup on the blocking pool, the
// document search, the agent's HTTP tools and MCP tools. It never fails:
// every problem is a result text with `ok` off, and the call goes on.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/tools/http_tool.hpp"
#include "engine/tools/tool_set.hpp"
#include "base/result.hpp"
#include "models/agent/mcp_records.hpp"
#include "models/knowledge/knowledge_records.hpp"
#include "providers/chat_records.hpp"
#include "runtime/clock.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine {

// The knowledge base's search, as the dispatch sees it.
class DocumentSearcher {
 public:
  virtual ~DocumentSearcher() = default;
  // At most `limit` hits in rank order among the documents the call may
  // use (fixed at its start), or the search's error.
  virtual boost::asio::awaitable<Result<std::vector<knowledge::SearchHit>>> search(
      std::string question, std::vector<std::string> doc_ids, std::size_t limit) = 0;
};

// The searcher shared by the calls, replaced when the knowledge base
// reloads; read under its lock.
class DocumentSearcherSlot {
 public:
  std::shared_ptr<DocumentSearcher> get() const {
    std::shared_lock lock(mu_);
    return searcher_;
  }
  void set(std::shared_ptr<DocumentSearcher> searcher) {
    std::unique_lock lock(mu_);
    searcher_ = std::move(searcher);
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<DocumentSearcher> searcher_;
};

// How one MCP attempt ended. `text` is the server's message (server_error),
// the failure worded for the model (other), or the rendered tool result
// (done, with `is_error` the server's flag). A call timed out after it went
// out to the server has `may_have_run`.
struct McpAttempt {
  enum class Kind { done, timed_out, server_error, closed, other };
  Kind kind = Kind::other;
  std::string text;
  bool is_error = false;
  bool may_have_run = false;
};

// A live client of one MCP server.
class McpLiveClient {
 public:
  virtual ~McpLiveClient() = default;
  // Calls the tool; gives up with timed_out at `deadline`. A failure of
  // our own (other) is worded in `lang`, the language of the call.
  virtual boost::asio::awaitable<McpAttempt> call_tool(std::string tool_name, json::Value arguments,
                                                       runtime::TimePoint deadline, std::uint8_t lang) = 0;
};

// The registry of MCP connections, as the dispatch sees it.
class McpToolCaller {
 public:
  virtual ~McpToolCaller() = default;
  struct Connected {
    enum class Kind { ready, timed_out, failed };
    Kind kind = Kind::failed;
    std::shared_ptr<McpLiveClient> client;  // ready
    std::string error;                      // failed, worded in the asked language
  };
  // The server's live client, connecting it when missing or closed; gives
  // up with timed_out at `deadline`. A failure is worded in `lang`, the
  // language of the call (the server's status keeps the interface's).
  virtual boost::asio::awaitable<Connected> connect(std::string server_id, runtime::TimePoint deadline,
                                                    std::uint8_t lang) = 0;
  // The server's tool list fetched now (the client stores it), or why it
  // could not be listed. A client that cannot list answers `coming_soon`.
  virtual boost::asio::awaitable<Result<std::vector<McpToolInfo>>> refresh_tools(std::string server_id);
};

// The slot of one answer of the model: empty when the answer begins; a
// later close or transfer replaces an earlier one.
struct PendingCallAction {
  enum class Kind { none, close, transfer };
  Kind kind = Kind::none;
  std::string number;                 // transfer
  std::optional<std::string> reason;  // transfer
  friend bool operator==(const PendingCallAction&, const PendingCallAction&) = default;
};

// What the dispatch reads of the call, built by the reply loop.
struct ToolReplyContext {
  std::uint8_t text_language = 0;
  std::optional<std::string> transfer_number;
  const SessionToolSet* tools = nullptr;
  const std::vector<ChatMessage>* conversation = nullptr;
  std::optional<std::string> agent_id;  // none for an agent not saved yet
  // The documents the agent may search in this call, fixed at its start.
  std::vector<std::string> knowledge_doc_ids;
  // Engine resources.
  runtime::Runtime* runtime = nullptr;  // the locality job and vault reads run on its blocking pool
  std::shared_ptr<DocumentSearcherSlot> documents;
  std::shared_ptr<McpToolCaller> mcp;
  const HttpClient* http = nullptr;
  const SecretVault* vault = nullptr;
};

// Runs one tool call of the model.
boost::asio::awaitable<ToolCallOutcome> session_tool_dispatch(const ToolReplyContext& ctx, const ToolCall& call,
                                                              PendingCallAction& pending);

// The hits as the model reads them: "[n] place › heading, page p:" and the
// passage, blocks apart by an empty line; a nothing-found text without hits.
std::string knowledge_hits_text(const std::vector<knowledge::SearchHit>& hits, std::uint8_t text_language);

// The MCP tool of a route: one deadline of 1000..120000 ms for connecting
// and calling together, and one more attempt when the transport closed. A
// failure reads in `text_language`, as the built-in tools' texts do.
boost::asio::awaitable<ToolCallOutcome> mcp_tool_run(McpToolCaller* caller, runtime::Clock& clock,
                                                     const McpToolRoute& route, std::string_view arguments,
                                                     std::uint8_t text_language);

// The time limit of an MCP route: timeout_ms within 1000..120000 ms.
std::uint32_t mcp_tool_timeout_ms(std::uint32_t timeout_ms);

// How many earlier lookups of the conversation were ambiguous or found
// nothing (tool messages beginning "REZULTAT: ambiguu" or "REZULTAT: negăsit").
std::uint32_t locality_asked_before(const std::vector<ChatMessage>& conversation);

}  // namespace corvane::engine
