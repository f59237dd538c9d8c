#pragma once
// The order of the knowledge-base trash listing.
#include <vector>

#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

// Most recently trashed first; items trashed in the same millisecond by
// name, byte by byte (a name before any longer name it begins, upper-case
// before lower-case); items equal on both keep their order.
void trash_items_sort(std::vector<TrashItem>& items);

}  // namespace corvane::knowledge
