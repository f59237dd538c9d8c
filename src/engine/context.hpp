#pragma once
// What the call engine (sessions, after-call runs, tools and hooks) reaches of
// the installation, and nothing more: the application builds one at start-up
// and hands it down; a session holds it, never the application's state.
// Every member answers what is current (a record replaced at run time is
// seen at the next call); the context lives as long as any holder of it.
#include <memory>
#include <string>
#include <vector>

#include "base/data_dirs.hpp"
#include "db/lock.hpp"
#include "models/settings.hpp"
#include "secrets/vault.hpp"

namespace corvane {
class ProviderHub;
struct AgentMcpServer;
}

namespace corvane::engine {

class LiveCallRegistry;
class CallMonitor;
struct AfterCallQueue;
struct EngineServices;
struct SessionToolSet;
class CallAlertSink;

class EngineContext {
 public:
  virtual ~EngineContext() = default;
  // The database's lock.
  virtual std::shared_ptr<db::DbLock> db() const = 0;
  virtual const DataDirs& dirs() const = 0;
  virtual const SecretVault& vault() const = 0;
  // A copy of the current settings; the defaults when their lock is broken.
  virtual Settings settings() const = 0;
  // The provider hub: shared HTTP client, ChatGPT account and factories.
  virtual std::shared_ptr<ProviderHub> providers() const = 0;
  // The running sessions and the monitored calls.
  virtual std::shared_ptr<LiveCallRegistry> sessions() const = 0;
  virtual std::shared_ptr<CallMonitor> monitor() const = 0;
  // The after-call worker's wake-up (the queue itself is the runs table).
  virtual AfterCallQueue& after_call() const = 0;
  // What the sessions run on: none before the application's start-up
  // installs it (only the application does: the engine reads it).
  virtual std::shared_ptr<EngineServices> services() const = 0;
  // Where the calls' alerts go; none in an installation without alerts.
  virtual CallAlertSink* alerts() const = 0;
  // Appends the tools of the agent's linked MCP servers, with the routes
  // their calls take, to a call's tool set; nothing without an MCP service.
  virtual void mcp_session_tools(const std::vector<AgentMcpServer>& links, SessionToolSet& set) const = 0;
  // The secret values stored with the named MCP servers (headers,
  // variables, tokens), which after-call runs mask in what they keep; none
  // without an MCP registry. Blocks: reads the database and the vault.
  virtual std::vector<std::string> mcp_secret_values(const std::vector<std::string>& server_ids) const = 0;
};

}  // namespace corvane::engine
