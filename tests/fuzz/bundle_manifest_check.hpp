#pragma once
// What a bundle's data.json must survive: read, written again, read back to
// the same manifest, each row value turned back into a database value.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfer/bundle/manifest.hpp"

namespace corvane::fuzz {

inline void bundle_manifest_exercise(std::string_view text) {
  auto bundle = transfer::bundle_manifest_read(text);
  if (!bundle.ok()) return;
  std::string written;
  transfer::bundle_manifest_write(written, bundle.value());
  auto back = transfer::bundle_manifest_read(written);
  if (!back.ok() || !(back.value() == bundle.value())) {
    std::fprintf(stderr, "a manifest we wrote did not read back the same:\n%s\n", written.c_str());
    std::abort();
  }
  for (const auto& [table, rows] : bundle.value().tables) {
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      for (const auto& [column, value] : row.items()) (void)transfer::json_to_sql_value(value);
    }
  }
}

}  // namespace corvane::fuzz
