#include "models/knowledge/trash_order.hpp"

#include <algorithm>

namespace corvane::knowledge {

void trash_items_sort(std::vector<TrashItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const TrashItem& a, const TrashItem& b) {
    if (a.deleted_at != b.deleted_at) return a.deleted_at > b.deleted_at;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
}

}  // namespace corvane::knowledge
