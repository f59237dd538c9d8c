// Row orders: gazetteer rows by population, and the knowledge trash listing.
#include <gtest/gtest.h>

#include "engine/places/order.hpp"
#include "models/knowledge/trash_order.hpp"

TEST(RowOrder, ByPopulationLargestFirstStable) {
  const std::vector<std::uint32_t> population = {0, 500, 0, 9000, 500, 120};
  std::vector<std::uint32_t> rows = {0, 1, 2, 3, 4, 5};
  corvane::engine::places::rows_by_population(rows, [&](std::uint32_t i) { return population[i]; });
  // Rows without a recorded population come last, in the order found.
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{3, 1, 4, 5, 0, 2}));
}

TEST(TrashOrder, NewestFirstThenNameBytes) {
  using corvane::knowledge::TrashItem;
  auto item = [](std::string id, std::string name, std::int64_t at) {
    TrashItem t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.deleted_at = at;
    return t;
  };
  std::vector<TrashItem> items = {
      item("1", "notes", 100), item("2", "Notes", 100), item("3", "note", 100), item("4", "old", 50),
      item("5", "zeta", 200),  item("6", "note", 100),  item("7", "ănimal", 100),
  };
  corvane::knowledge::trash_items_sort(items);
  std::vector<std::string> ids;
  for (const auto& t : items) ids.push_back(t.id);
  // 200 first; then at 100: "Notes" (upper case first), "note" twice in the
  // order produced, "notes" (the shorter prefix first), "ănimal" (bytes above ASCII); then 50.
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "2", "3", "6", "1", "7", "4"}));
}
