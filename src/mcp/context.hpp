#pragma once
// What the MCP service (its install and exit steps) and the walk of the
// agents' providers reach of the installation, and nothing more: the
// application builds one at start-up and hands it down. Every member answers
// what is current; the context lives as long as any holder of it.
#include <memory>

#include "db/lock.hpp"

namespace corvane {

class McpRegistry;

class McpContext {
 public:
  virtual ~McpContext() = default;
  // The writer's lock; none in a state built without a database.
  virtual std::shared_ptr<db::DbLock> db() const = 0;
  // The connection registry of the stored servers; none in a state built
  // without one.
  virtual std::shared_ptr<McpRegistry> registry() const = 0;
};

}  // namespace corvane
