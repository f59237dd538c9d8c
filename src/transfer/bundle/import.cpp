/*
 * Loads a bundle's rows and settings into this computer's database, in merge or replace mode.
 * bundle_import_tables sets the order: clear the rows that hang on carried ones, write each table
 * through its row rules, in replace mode delete what was not carried, then write the settings and
 * check the links. The function neither begins nor commits a transaction itself, so its caller
 * must hold one and roll it back on an error. Rows already written stay pending until then.
 */
#include "transfer/bundle/import.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "db/after_call_tool_lists.hpp"
#include "db/call_search_index.hpp"
#include "db/module_keys.hpp"
#include "db/row_query.hpp"
#include "db/settings.hpp"
#include "json/value.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/lookups.hpp"
#include "transfer/bundle/upsert.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kAfterCallInterrupted, "transfer.import.after_call_interrupted",
             "Copiată din alt calculator înainte de final: rulează din nou manual dacă e nevoie.",
             "Copied from another computer before it finished: run it again manually if needed.",
             "Copiata da un altro computer prima della fine: eseguila di nuovo manualmente se serve.",
             "Copiada desde otro ordenador antes de terminar: vuelve a ejecutarla manualmente si hace falta.");
CORVANE_TEXT(kImportBrokenLinks, "transfer.import.broken_links",
             "Datele din fișier au {} legături invalide; nu s-a importat nimic.",
             "The data in the file has {} invalid links; nothing was imported.",
             "I dati nel file hanno {} collegamenti non validi; non è stato importato nulla.",
             "Los datos del archivo tienen {} vínculos no válidos; no se ha importado nada.");
}  // namespace texts

namespace {

// The database keeps one SIP account for each of these kinds; single_carriers enforces it after
// the accounts are written.
constexpr std::array<std::string_view, 3> kSingleCarriers = {"twilio", "telnyx", "zadarma"};

std::string text_member(const BundleRow& row, const char* key) {
  const auto* s = row.is_object() ? json::string_member(row, key) : nullptr;
  return s ? *s : std::string();
}

// Returns a reference into the bundle, or to a shared empty list when the table is missing, so
// callers can loop without a null check.
const std::vector<BundleRow>& rows_of(const Bundle& b, std::string_view table) {
  static const std::vector<BundleRow> kNone;
  auto it = b.tables.find(std::string(table));
  return it == b.tables.end() ? kNone : it->second;
}

// The ids travel as one JSON text bound to a single parameter and unpacked by json_each, so a long
// list does not run into SQLite's limit on parameters.
std::string ids_of(const Bundle& b, std::string_view table) {
  std::vector<std::string> ids;
  for (const auto& r : rows_of(b, table)) ids.push_back(text_member(r, "id"));
  return id_list_json(ids);
}

Status run(db::Connection& conn, std::string_view sql, const db::SqlParams& params) {
  CV_TRY(changed, db::execute_params(conn, sql, params));
  (void)changed;
  return {};
}

// In replace mode every chunk ends deleted but those of the carried
// documents, which are cleared first: their parents not carried go at the
// end and take them along. So the chunks go in one plain deletion; the same
// holds for the calls' dependants when the bundle carries calls.
Status clear_dependants(db::Connection& conn, const Bundle& b, ImportMode mode) {
  const bool replace = mode == ImportMode::replace;
  const std::string docs = ids_of(b, "documents");
  CV_CHECK(replace ? run(conn, "DELETE FROM chunks", {})
                   : run(conn, "DELETE FROM chunks WHERE doc_id IN (SELECT value FROM json_each(?1))", {docs}));
  CV_CHECK(run(conn, "DELETE FROM knowledge_access WHERE agent_id IN (SELECT value FROM json_each(?1))",
               {ids_of(b, "agents")}));
  CV_CHECK(run(conn, "DELETE FROM doc_versions WHERE doc_id IN (SELECT value FROM json_each(?1))", {docs}));
  // A bundle without calls leaves the call tables here as they are, in replace mode too.
  if (!b.with_calls) return {};
  const std::string calls = ids_of(b, "calls");
  for (const char* t : {"call_turns", "after_call_steps", "after_call_rounds", "after_call_runs"}) {
    const std::string all = std::string("DELETE FROM ") + t;
    // Turns name their call by this database's integer key and the after-call tables by the call's
    // id, so for turns the carried ids are first looked up in calls to find the local keys.
    const std::string carried = std::string_view(t) == "call_turns"
                                    ? " WHERE call_key IN (SELECT key FROM calls WHERE id IN (SELECT value FROM json_each(?1)))"
                                    : " WHERE call_id IN (SELECT value FROM json_each(?1))";
    CV_CHECK(replace ? run(conn, all, {}) : run(conn, all + carried, {calls}));
  }
  return {};
}

// Keeps MCP prefixes distinct by adding a number from 2 up: if "crm" and "crm2" belong to other
// servers, the row gets "crm3". The row's own id is left out of the search, so importing the same
// server again does not count its earlier copy as a clash.
Status mcp_row_rule(db::Connection& conn, BundleRow& row, std::vector<std::string>* unconfirmed) {
  const std::string id = text_member(row, "id");
  const std::string prefix = text_member(row, "prefix");
  std::string candidate = prefix;
  for (int n = 2;; ++n) {
    CV_TRY(taken, db::query_count(conn, "SELECT count(*) FROM mcp_servers WHERE prefix = ?1 AND id <> ?2",
                                  {candidate, id}));
    if (taken == 0) break;
    candidate = prefix + std::to_string(n);
  }
  row["prefix"] = candidate;
  json::Value cfg = row_config_json(row);
  if (!cfg.is_object()) return {};
  bool changed = false;
  // A working folder that does not exist on this computer is cleared. The error_code form of
  // is_directory does not throw, and a path that can't be read counts as missing.
  if (const auto* cwd = json::string_member(cfg, "cwd")) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::path(*cwd), ec)) {
      cfg["cwd"] = nullptr;
      changed = true;
    }
  }
  // A server that starts a program here arrives switched off until the user
  // confirms its command line on this computer.
  const auto* transport = json::string_member(cfg, "transport");
  if (transport && *transport == "stdio") {
    const auto* enabled = json::member(cfg, "enabled");
    // A missing enabled is written as false too, so the switch-off does not rest on what a reader
    // takes as the default.
    if (!enabled || *enabled != json::Value(false)) {
      cfg["enabled"] = false;
      changed = true;
    }
    // Listed even if the server was already off in the bundle, as its command still has to be
    // confirmed here.
    if (unconfirmed) unconfirmed->push_back(id);
  }
  // The config is only written anew after a change, so an untouched one keeps its exact text.
  if (changed) row["config"] = json::dump(cfg);
  return {};
}

// Keeps a recording only when its file came with the bundle and its entry name gives a path inside
// this computer's recordings folder. In every other case the path becomes null, so a call never
// keeps a path from the other computer.
void calls_row_rule(BundleRow& row, const std::filesystem::path& recordings, const std::set<std::string>& carried) {
  json::Value path = nullptr;
  const auto* rec = json::string_member(row, "recording_path");
  constexpr std::string_view kPrefix = "recordings/";
  if (rec && carried.count(*rec) && rec->compare(0, kPrefix.size(), kPrefix) == 0) {
    if (auto p = recording_entry_path(recordings, *rec)) path = p->string();
  }
  row["recording_path"] = path;
}

// The tables whose rows a rule below may change (the others are written as
// the bundle holds them).
bool has_row_rule(std::string_view table) {
  return table == "calls" || table == "numbers" || table == "mcp_servers" || table == "after_call_runs" ||
         table == "after_call_steps";
}

// Called only for the tables has_row_rule names, so a new branch here also needs its table there
// or it never runs. A rule may change the database as well as the row, so it has to run before the
// row is written.
Status row_rule(db::Connection& conn, std::string_view table, BundleRow& row, const std::filesystem::path& recordings,
                const std::set<std::string>& carried, std::vector<std::string>* unconfirmed) {
  if (!row.is_object()) return {};
  if (table == "calls") {
    calls_row_rule(row, recordings, carried);
  } else if (table == "numbers") {
    // A number already here under another id gives way to the carried row with the same sid.
    CV_CHECK(run(conn, "DELETE FROM numbers WHERE sid = ?1 AND id <> ?2",
                 {text_member(row, "sid"), text_member(row, "id")}));
  } else if (table == "mcp_servers") {
    CV_CHECK(mcp_row_rule(conn, row, unconfirmed));
  } else if (table == "after_call_runs") {
    const std::string status = text_member(row, "status");
    // Nothing on this computer will carry on a run that was waiting or under way elsewhere, so it
    // is stored as ended, with the reason as its error. Finished runs keep their status.
    if (status == "pending" || status == "running") {
      row["status"] = "interrupted";
      row["error"] = i18n::tr(texts::kAfterCallInterrupted);
    }
  } else if (table == "after_call_steps") {
    if (text_member(row, "status") == "running") row["status"] = "unknown";
  }
  return {};
}

// A list of after-call tools is kept once by its text: a carried list takes
// the number this database gives the same text (a new one if none), and the
// carried runs name it by that number. Bundle list number → ours.
Result<std::map<std::int64_t, std::int64_t>> tool_lists_import(db::Connection& conn, const Bundle& b) {
  // If the bundle's list 3 has the same text as list 7 here, the map holds 3 → 7 and a carried run
  // that names 3 is stored with 7.
  std::map<std::int64_t, std::int64_t> ours;
  for (const auto& r : rows_of(b, "after_call_tool_lists")) {
    const auto* id = r.is_object() ? json::member(r, "id") : nullptr;
    const auto* tools = r.is_object() ? json::string_member(r, "tools") : nullptr;
    // A list without a whole-number id or without text is left out of the map, and runs that name
    // it end with no list.
    if (!id || !id->is_number_integer() || !tools) continue;
    CV_TRY(here, db::after_call_tool_list_id(conn, *tools));
    ours[id->get<std::int64_t>()] = here;
  }
  return ours;
}

void run_tool_list_rule(BundleRow& row, const std::map<std::int64_t, std::int64_t>& ours) {
  if (!row.is_object()) return;
  const auto* id = json::member(row, "tool_list_id");
  if (!id || id->is_null()) return;
  auto it = id->is_number_integer() ? ours.find(id->get<std::int64_t>()) : ours.end();
  // A number not in the map becomes null, because the same number here may belong to a different
  // list.
  row["tool_list_id"] = it == ours.end() ? json::Value(nullptr) : json::Value(it->second);
}

// For each kind the bundle carries, its first account in bundle order stays and the others of that
// kind go, whether they were here before or came along. A kind the bundle lacks is left alone.
Status single_carriers(db::Connection& conn, const Bundle& b) {
  for (auto kind : kSingleCarriers) {
    std::optional<std::string> first;
    for (const auto& r : rows_of(b, "sip_accounts")) {
      const auto* k = json::string_member(r, "kind");
      if (k && *k == kind) {
        first = text_member(r, "id");
        break;
      }
    }
    if (!first) continue;
    const std::string k(kind);
    // The numbers move to the kept account before the others are deleted, so that they don't lose
    // their account or point to one that is gone.
    CV_CHECK(run(conn,
                 "UPDATE numbers SET sip_account_id = ?1 WHERE sip_account_id IN "
                 "(SELECT id FROM sip_accounts WHERE kind = ?2 AND id <> ?1)",
                 {*first, k}));
    CV_CHECK(run(conn, "DELETE FROM sip_accounts WHERE kind = ?2 AND id <> ?1", {*first, k}));
  }
  return {};
}

// Removes whatever the bundle did not carry. A table with no carried rows gives the list [], and
// NOT IN an empty list holds for every row, so that table is emptied.
Status replace_deletions(db::Connection& conn, const Bundle& b, const std::string& machine_keys) {
  std::vector<std::string_view> tables;
  if (b.with_calls) tables.push_back("calls");
  for (auto t : {"knowledge_access", "doc_versions", "numbers", "sip_accounts", "mcp_servers", "documents",
                 "knowledge_folders", "agents"}) {
    tables.push_back(t);
  }
  for (auto t : tables) {
    CV_CHECK(run(conn, "DELETE FROM \"" + std::string(t) + "\" WHERE id NOT IN (SELECT value FROM json_each(?1))",
                 {ids_of(b, t)}));
  }
  // Only this computer's own settings survive here. The carried settings are written after this
  // step; written before it, they would be deleted again.
  return run(conn, "DELETE FROM settings WHERE key NOT IN (SELECT value FROM json_each(?1))", {machine_keys});
}

// Merges top-level members, with the bundle winning: {"a":1,"b":2} here and {"b":3,"c":4} carried
// give {"a":1,"b":3,"c":4}. If nothing is stored, or either side is not a JSON object, the carried
// text is taken whole.
Result<std::string> doc_models_merged(db::Connection& conn, const std::string& theirs) {
  CV_TRY(stored, db::settings_private_text(conn, db::keys::kDocModels));
  if (!stored) return theirs;
  auto here = json_text_value(*stored);
  auto bundled = json_text_value(theirs);
  if (!here || !bundled || !here->is_object() || !bundled->is_object()) return theirs;
  for (auto it = bundled->begin(); it != bundled->end(); ++it) (*here)[it.key()] = it.value();
  return json::dump(*here);
}

// Many carried calls are put into the search index once after the load
// rather than row by row: always in replace mode (the calls here afterwards
// are the carried ones), in merge mode when the bundle carries at least as
// many turns as this database holds.
Result<bool> search_index_in_bulk(db::Connection& conn, const Bundle& b, const ImportOptions& options) {
  if (!b.with_calls) return false;
  if (options.mode == ImportMode::replace) return true;
  CV_TRY(here, db::query_count(conn, "SELECT count(*) FROM call_turns", {}));
  return rows_of(b, "call_turns").size() >= here;
}

}  // namespace

std::string id_list_json(const std::vector<std::string>& ids) {
  json::Value list = json::Value::array();
  for (const auto& id : ids) list.push_back(id);
  return json::dump(list);
}

// The settings that belong to the computer, from both the plain and the private keys. The import
// uses this list twice: to keep them in replace mode and to ignore them when a bundle carries
// them.
std::vector<std::string> machine_setting_keys() {
  std::vector<std::string> out;
  for (auto k : db::keys::local_plain_keys()) out.emplace_back(k);
  for (const auto& k : db::keys::private_keys()) {
    if (k.local) out.emplace_back(k.key);
  }
  return out;
}

Status bundle_import_tables(db::Connection& conn, const Bundle& bundle, const ImportOptions& options,
                            const std::filesystem::path& recordings, const std::set<std::string>& carried,
                            std::vector<std::string>* unconfirmed) {
  std::vector<std::string_view> tables(BUNDLE_TABLES.begin(), BUNDLE_TABLES.end());
  if (bundle.with_calls) tables.insert(tables.end(), BUNDLE_CALL_TABLES.begin(), BUNDLE_CALL_TABLES.end());
  // Decided before clear_dependants runs, since that deletes turns and would lower the count the
  // choice is based on.
  CV_TRY(bulk, search_index_in_bulk(conn, bundle, options));
  std::optional<db::CallSearchBulkLoad> search;
  if (bulk) {
    CV_TRY(load, db::CallSearchBulkLoad::begin(conn));
    search = std::move(load);
  }
  CV_CHECK(clear_dependants(conn, bundle, options.mode));
  std::map<std::int64_t, std::int64_t> tool_lists;
  for (auto table : tables) {
    // These rows are matched by text instead of being written as they are. Runs need the finished
    // map, so this table must come before after_call_runs in the table order.
    if (table == "after_call_tool_lists") {
      CV_TRY(ours, tool_lists_import(conn, bundle));
      tool_lists = std::move(ours);
      continue;
    }
    CV_TRY(columns, table_column_names(conn, table));
    // A call's integer key is this database's own handle (the search index
    // names calls by it): carried calls take free keys here, a call already
    // here keeps its key.
    if (table == "calls") std::erase(columns, std::string("key"));
    BundleTableWriter writer(conn, table, std::move(columns));
    const bool ruled = has_row_rule(table);
    for (const auto& original : rows_of(bundle, table)) {
      if (!ruled) {
        CV_CHECK(writer.write(original));
        continue;
      }
      // The bundle is const and the rules edit the row, so only tables with a rule pay for a copy.
      BundleRow row = original;
      CV_CHECK(row_rule(conn, table, row, recordings, carried, unconfirmed));
      if (table == "after_call_runs") run_tool_list_rule(row, tool_lists);
      CV_CHECK(writer.write(row));
    }
    if (table == "sip_accounts") CV_CHECK(single_carriers(conn, bundle));
  }
  const auto machine = machine_setting_keys();
  const std::string machine_json = id_list_json(machine);
  // The deletions come after the writes, so a row that is both here and carried is updated in
  // place and not removed first.
  if (options.mode == ImportMode::replace) CV_CHECK(replace_deletions(conn, bundle, machine_json));
  // The bulk load ends only after the deletions, when the set of calls to be indexed is final.
  if (search) CV_CHECK(search->finish(conn));
  const auto preferences = db::keys::preference_plain_keys();
  const bool keep_preferences = options.mode == ImportMode::merge;
  for (const auto& [key, value] : bundle.settings) {
    if (std::find(machine.begin(), machine.end(), key) != machine.end()) continue;
    // In merge mode a carried preference is passed over even when this computer has no value for
    // it.
    if (keep_preferences && std::find(preferences.begin(), preferences.end(), key) != preferences.end()) continue;
    std::string text = value;
    if (key == db::keys::kDocModels && options.mode == ImportMode::merge) {
      CV_TRY(merged, doc_models_merged(conn, value));
      text = std::move(merged);
    }
    CV_CHECK(run(conn,
                 "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                 "excluded.value",
                 {key, text}));
  }
  // Written after the bundle's settings, so the choice made for this import replaces any
  // auto_answer value they held.
  CV_CHECK(run(conn,
               "INSERT INTO settings (key, value) VALUES ('auto_answer', ?1) ON CONFLICT(key) DO UPDATE SET value = "
               "excluded.value",
               {std::string(options.take_calls ? "true" : "false")}));
  CV_TRY(broken, db::query_count(conn, "SELECT count(*) FROM pragma_foreign_key_check", {}));
  if (broken > 0) {
    return app_error_with_message(codes::db, i18n::tr(texts::kImportBrokenLinks, broken));
  }
  return {};
}

}  // namespace corvane::transfer
