#pragma once
// Payload of `data:changed`: which kind of stored data changed, and which item.
#include <optional>
#include <string>

#include "json/record.hpp"

namespace corvane {

enum class DataEntity { agents, calls, numbers, documents, settings, providers, mcp };
CORVANE_JSON_ENUM(DataEntity, "agents", "calls", "numbers", "documents", "settings", "providers", "mcp")

struct DataChanged {
  DataEntity entity = DataEntity::agents;
  std::optional<std::string> id;  // none: the change names no single item
  bool operator==(const DataChanged&) const = default;
};
CORVANE_JSON_RECORD(DataChanged);

// The event's payload as a general value; never read back by the core.
json::Value data_changed_payload(DataEntity entity, std::optional<std::string> id);

}  // namespace corvane
