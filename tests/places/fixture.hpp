#pragma once
// A small gazetteer with populations, for cases that need exact scores.
#include <string>

#include "engine/places/gazetteer.hpp"

namespace places_test {

// Three villages named Pădureni in three counties (populations given), a
// commune, a town with its villages, a county seat, the capital and two
// sectors.
inline std::string fixture_text(unsigned p_alba = 12000, unsigned p_arad = 8000, unsigned p_arges = 5000) {
  std::string t =
      "# fixture\n"
      "J\t1\tAlba\n"
      "J\t2\tArad\n"
      "J\t3\tArgeș\n"
      "J\t40\tBucurești\n"
      "1017\t1\t1\t\tAlba Iulia\t63536\n"
      "1035\t10\t1\t1017\tOarda\t\n"
      "1036\t11\t1\t1017\tPâclișa\t\n"
      "1071\t3\t1\t\tCiugud\t\n"
      "1072\t22\t1\t1071\tDrâmbar\t\n"
      "1073\t23\t1\t1071\tLimba\t\n"
      "2000\t2\t2\t\tPecica\t12000\n"
      "2001\t19\t2\t2000\tTurnu\t\n"
      "2002\t18\t2\t2000\tBodrogu Vechi\t\n"
      "3000\t3\t3\t\tBradu\t\n"
      "179132\t9\t40\t403\tBucurești\t\n"
      "179141\t6\t40\t179132\tSectorul 1\t\n"
      "179169\t6\t40\t179132\tSectorul 3\t\n";
  t += "1099\t23\t1\t1071\tPădureni\t" + std::to_string(p_alba) + "\n";
  t += "2010\t23\t2\t2000\tPădureni\t" + std::to_string(p_arad) + "\n";
  t += "3010\t23\t3\t3000\tPădureni\t" + std::to_string(p_arges) + "\n";
  return t;
}

inline std::uint32_t index_of(const corvane::engine::places::Gazetteer& g, std::string_view name,
                              std::uint32_t county) {
  for (std::uint32_t i = 0; i < g.localities.size(); ++i) {
    if (g.localities[i].name == name && g.localities[i].county == county) return i;
  }
  return UINT32_MAX;
}

}  // namespace places_test
