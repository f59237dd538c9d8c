#include "models/call/data_changed.hpp"

namespace corvane {

CORVANE_JSON_REGISTER(DataEntity);

CORVANE_JSON_FIELDS(DataChanged, "DataChanged",
                    json::field<&DataChanged::entity>("entity"),
                    json::field<&DataChanged::id>("id"))
CORVANE_JSON_REGISTER(DataChanged);

json::Value data_changed_payload(DataEntity entity, std::optional<std::string> id) {
  return json::to_value(DataChanged{entity, std::move(id)});
}

}  // namespace corvane
