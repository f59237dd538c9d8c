#include "transfer/bundle/migrate.hpp"

#include <algorithm>

#include "db/migrations.hpp"
#include "db/open.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/lookups.hpp"
#include "transfer/bundle/upsert.hpp"

namespace corvane::transfer {

namespace {

// Parents first, then any other table the manifest names.
std::vector<std::string> load_order(const Bundle& bundle) {
  std::vector<std::string> out;
  for (auto t : BUNDLE_TABLES) out.emplace_back(t);
  for (auto t : BUNDLE_CALL_TABLES) out.emplace_back(t);
  for (const auto& [name, rows] : bundle.tables) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

}  // namespace

Status bundle_import_db(Bundle& bundle) { return bundle_import_db_with(bundle, db::migrations()); }

Status bundle_import_db_with(Bundle& bundle, std::span<const db::Migration> list) {
  const int target = static_cast<int>(list.size());
  CV_TRY(conn, db::db_open_memory(std::min(static_cast<int>(bundle.schema), target)));
  CV_CHECK(conn.execute_batch("PRAGMA foreign_keys = ON"));
  // One transaction for the load: each row still meets its parents (they
  // come first), and the private database commits once.
  CV_CHECK(conn.execute_batch("BEGIN"));
  for (const auto& name : load_order(bundle)) {
    auto it = bundle.tables.find(name);
    if (it == bundle.tables.end()) continue;
    CV_TRY(exists, table_exists(conn, name));
    if (!exists) continue;
    CV_TRY(columns, table_column_names(conn, name));
    BundleTableWriter writer(conn, name, std::move(columns));
    for (const auto& row : it->second) CV_CHECK(writer.write(row));
  }
  for (const auto& [key, value] : bundle.settings) {
    CV_TRY(changed, conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    (void)changed;
  }
  CV_CHECK(conn.execute_batch("COMMIT"));
  CV_CHECK(db::migrate_with(conn, list, target));

  std::vector<std::string> chosen;
  for (const auto& [name, rows] : bundle.tables) chosen.push_back(name);
  auto add_missing = [&](auto list) {
    for (auto t : list) {
      if (!bundle.tables.count(std::string(t))) chosen.emplace_back(t);
    }
  };
  add_missing(BUNDLE_TABLES);
  if (bundle.with_calls) add_missing(BUNDLE_CALL_TABLES);
  for (const auto& name : chosen) {
    CV_TRY(exists, table_exists(conn, name));
    if (!exists) continue;
    CV_TRY(rows, table_dump_rows(conn, name));
    bundle.tables[name] = std::move(rows);
  }

  std::map<std::string, std::string> settings;
  CV_TRY(st, conn.prepare("SELECT key, value FROM settings"));
  for (;;) {
    CV_TRY(has, st.step());
    if (!has) break;
    CV_TRY(key, st.row().text(0));
    CV_TRY(value, st.row().text(1));
    settings[std::move(key)] = std::move(value);
  }
  bundle.settings = std::move(settings);
  bundle.schema = static_cast<std::uint32_t>(target);
  return {};
}

}  // namespace corvane::transfer
