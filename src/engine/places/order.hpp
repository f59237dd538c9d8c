#pragma once
// The order in which place code lists gazetteer rows by size.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvane::engine::places {

// Orders row indices by population, largest first; rows of equal population
// keep the order in which they were found. `population(row)` gives the
// population to compare (recorded, or effective where the caller wants the
// kind's default for places without one).
template <typename F>
void rows_by_population(std::vector<std::uint32_t>& rows, F&& population) {
  std::stable_sort(rows.begin(), rows.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return population(a) > population(b); });
}

}  // namespace corvane::engine::places
