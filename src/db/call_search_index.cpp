#include "db/call_search_index.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "db/call_search_trigrams.hpp"
#include "db/row_query.hpp"
#include "base/log.hpp"

namespace corvane::db {

namespace {

constexpr std::array<std::string_view, 2> kTables = {"call_search_texts", "call_search_refs"};
constexpr std::array<std::string_view, 9> kTriggers = {
    "call_search_turn_insert",  "call_search_turn_update",  "call_search_turn_delete",
    "call_search_call_insert",  "call_search_call_agent",   "call_search_call_summary",
    "call_search_call_numbers", "call_search_call_delete",  "call_search_call_turns"};
constexpr std::array<std::string_view, 3> kNameTriggers = {"call_search_names_insert", "call_search_names_update",
                                                           "call_search_names_delete"};

// What a search matches of a column, as an SQL expression over it: texts
// folded (kind 0, matched with the folded pattern), telephone numbers without
// spaces and '+' (kind 1, matched with the digits of the query). NULL for a
// value that can hold no match.
struct Source {
  int kind;
  std::string_view column;
};
std::string searched_form(const Source& src, std::string_view alias) {
  if (src.kind == 0) return fmt::format("call_search_fold({}.{})", alias, src.column);
  return fmt::format("NULLIF(REPLACE(REPLACE({}.{}, ' ', ''), '+', ''), '')", alias, src.column);
}

constexpr Source kTurnText{0, "text"};
constexpr std::array<Source, 4> kCallColumns = {
    Source{0, "agent_name"}, Source{0, "summary"}, Source{1, "from_number"}, Source{1, "to_number"}};

// How the references name their call: by the call's text id (the index as
// versions 26 to 28 created it) or by its integer key (from version 29 on);
// and how a turn names its call: by id, or by key from version 33 on.
struct Form {
  std::string_view column;       // the references' call column
  std::string_view turn_call;    // the call of turn OLD/NEW, given the alias
  std::string_view call_call;    // the call of call row OLD/NEW
  std::string_view turn_column;  // the turns' call column
  std::string_view turns_of;     // the turns of call row OLD, for the turns' join
  bool names = false;            // the callers' names are indexed too
};
constexpr Form kById{"call_id", "{0}.call_id", "{0}.id", "call_id", ""};
// A turn reaches its call's key through the call's id; a turn of no call
// (possible only with foreign keys off) has no key and so no reference.
constexpr Form kByKey{"call_key", "(SELECT key FROM calls WHERE id = {0}.call_id)", "{0}.key", "call_id", "call_id = {0}.id"};
constexpr Form kByTurnKey{"call_key", "{0}.call_key", "{0}.key", "call_key", "call_key = {0}.key"};
constexpr Form kWithNames{"call_key", "{0}.call_key", "{0}.key", "call_key", "call_key = {0}.key", true};
const Form& form_of(CallSearchForm f) {
  switch (f) {
    case CallSearchForm::by_id: return kById;
    case CallSearchForm::by_key: return kByKey;
    case CallSearchForm::by_turn_key: return kByTurnKey;
    case CallSearchForm::with_names: return kWithNames;
  }
  return kWithNames;
}

std::string turn_call(const Form& f, std::string_view alias) { return fmt::format(fmt::runtime(f.turn_call), alias); }
std::string call_call(const Form& f, std::string_view alias) { return fmt::format(fmt::runtime(f.call_call), alias); }

// One more occurrence of the column's value in call `call` (an SQL expression).
std::string add_ref(const Form& f, const Source& src, std::string_view alias, std::string_view call) {
  return fmt::format(
      "INSERT INTO call_search_texts (kind, folded) SELECT {0}, f FROM (SELECT {1} AS f) WHERE f IS NOT NULL "
      "ON CONFLICT (kind, folded) DO NOTHING;\n"
      "INSERT INTO call_search_refs (text_id, {3}, n) SELECT x.id, k, 1 FROM call_search_texts x, (SELECT {2} AS k) "
      "WHERE k IS NOT NULL AND x.kind = {0} AND x.folded = {1} ON CONFLICT (text_id, {3}) DO UPDATE SET n = n + 1;\n",
      src.kind, searched_form(src, alias), call, f.column);
}

// One occurrence fewer; a reference at zero goes, and a text no call holds.
std::string remove_ref(const Form& f, const Source& src, std::string_view alias, std::string_view call) {
  const std::string text_id =
      fmt::format("(SELECT id FROM call_search_texts WHERE kind = {} AND folded = {})", src.kind, searched_form(src, alias));
  return fmt::format(
      "UPDATE call_search_refs SET n = n - 1 WHERE {2} = {1} AND text_id = {0};\n"
      "DELETE FROM call_search_refs WHERE {2} = {1} AND n <= 0 AND text_id = {0};\n"
      "DELETE FROM call_search_texts WHERE id = {0} AND NOT EXISTS (SELECT 1 FROM call_search_refs r WHERE "
      "r.text_id = call_search_texts.id);\n",
      text_id, call, f.column);
}

// The callers' names of call row `alias`, one row each (`value`, folded).
std::string names_of(std::string_view alias) {
  return fmt::format("json_each(call_search_names({}.extracted))", alias);
}
// The names of call row `alias` given to the call: each a text of its own
// kind, referenced as often as the call holds it.
std::string add_names(std::string_view alias) {
  return fmt::format(
      "INSERT INTO call_search_texts (kind, folded) SELECT {0}, e.value FROM {1} e WHERE true "
      "ON CONFLICT (kind, folded) DO NOTHING;\n"
      "INSERT INTO call_search_refs (text_id, call_key, n) SELECT x.id, {2}.key, COUNT(*) FROM {1} e CROSS JOIN "
      "call_search_texts x ON x.kind = {0} AND x.folded = e.value WHERE true GROUP BY x.id "
      "ON CONFLICT (text_id, call_key) DO UPDATE SET n = n + excluded.n;\n",
      kCallSearchNameKind, names_of(alias), alias);
}
// A call's names come only from its extracted fields: its references to
// them go whole, and a name no call holds any more.
std::string remove_names(std::string_view alias) {
  return fmt::format(
      "DELETE FROM call_search_refs WHERE call_key = {2}.key AND text_id IN (SELECT x.id FROM {1} e CROSS JOIN "
      "call_search_texts x ON x.kind = {0} AND x.folded = e.value);\n"
      "DELETE FROM call_search_texts WHERE kind = {0} AND folded IN (SELECT e.value FROM {1} e) AND NOT EXISTS "
      "(SELECT 1 FROM call_search_refs r WHERE r.text_id = call_search_texts.id);\n",
      kCallSearchNameKind, names_of(alias), alias);
}
std::string name_delete_trigger() {
  return "CREATE TRIGGER call_search_names_delete AFTER DELETE ON calls WHEN OLD.extracted != '[]' AND NOT "
         "call_search_paused() BEGIN\n" +
         remove_names("OLD") + "END;\n";
}
std::string name_triggers() {
  return "CREATE TRIGGER call_search_names_insert AFTER INSERT ON calls WHEN NEW.extracted != '[]' BEGIN\n" +
         add_names("NEW") +
         "END;\nCREATE TRIGGER call_search_names_update AFTER UPDATE OF extracted ON calls WHEN OLD.extracted IS NOT "
         "NEW.extracted BEGIN\n" +
         remove_names("OLD") + add_names("NEW") + "END;\n" + name_delete_trigger();
}

// The deletion triggers stand aside while a deletion of whole calls has
// already taken them out of the index.
std::string turn_delete_trigger(const Form& f) {
  return "CREATE TRIGGER call_search_turn_delete AFTER DELETE ON call_turns WHEN NOT call_search_paused() BEGIN\n" +
         remove_ref(f, kTurnText, "OLD", turn_call(f, "OLD")) + "END;\n";
}
// A call's turns leave before the call itself when the references are keyed:
// the cascade would delete them after the call row, when a turn that names
// its call by id can no longer find its key (and with foreign keys off there
// is no cascade at all).
std::string call_turns_trigger(const Form& f) {
  if (f.turns_of.empty()) return {};
  return "CREATE TRIGGER call_search_call_turns BEFORE DELETE ON calls WHEN NOT call_search_paused() BEGIN\n"
         "DELETE FROM call_turns WHERE " +
         fmt::format(fmt::runtime(f.turns_of), "OLD") + ";\nEND;\n";
}
std::string call_delete_trigger(const Form& f) {
  std::string out = call_turns_trigger(f);
  std::string on_delete;
  for (const Source& src : kCallColumns) on_delete += remove_ref(f, src, "OLD", call_call(f, "OLD"));
  return out + "CREATE TRIGGER call_search_call_delete AFTER DELETE ON calls WHEN NOT call_search_paused() BEGIN\n" +
         on_delete + "END;\n";
}

// The index's triggers in a file of that form.
std::vector<std::string_view> triggers_of(CallSearchForm form) {
  std::vector<std::string_view> out(kTriggers.begin(), kTriggers.end());
  if (form_of(form).names) out.insert(out.end(), kNameTriggers.begin(), kNameTriggers.end());
  return out;
}

Result<bool> index_complete(Connection& conn, CallSearchForm form) {
  std::string names;
  for (auto t : kTables) names += fmt::format("{}'{}'", names.empty() ? "" : ", ", t);
  const auto triggers = triggers_of(form);
  for (auto t : triggers) names += fmt::format(", '{}'", t);
  CV_TRY(found, conn.query_int(fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name IN ({})", names)));
  return found == static_cast<std::int64_t>(kTables.size() + triggers.size());
}

// The searched forms of every turn and column of the calls `calls_from`
// names (a FROM clause whose calls are `c`), as rows (call key, kind, f).
std::string keyed_rows(const Form& f, std::string_view calls_from) {
  std::string rows = fmt::format("SELECT c.key AS call_key, {} AS kind, {} AS f FROM {} CROSS JOIN call_turns t ON t.{}",
                                 kCallSearchTextKind, searched_form(kTurnText, "t"), calls_from,
                                 fmt::format(fmt::runtime(f.turns_of), "c"));
  for (const Source& src : kCallColumns)
    rows += fmt::format("\n  UNION ALL SELECT c.key, {}, {} FROM {}", src.kind, searched_form(src, "c"), calls_from);
  if (f.names)
    rows += fmt::format("\n  UNION ALL SELECT c.key, {}, e.value FROM {} CROSS JOIN {} e WHERE c.extracted != '[]'",
                        kCallSearchNameKind, calls_from, names_of("c"));
  return rows;
}

}  // namespace

std::string call_search_index_schema(CallSearchForm form) {
  const Form& f = form_of(form);
  std::string s = fmt::format(R"(CREATE TABLE call_search_texts (
  id INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE (kind, folded)
);
CREATE TABLE call_search_refs (
  text_id INTEGER NOT NULL,
  {0} {1} NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (text_id, {0})
) WITHOUT ROWID;
)",
                              f.column, form == CallSearchForm::by_id ? "TEXT" : "INTEGER");
  s += call_search_index_triggers(form);
  return s + call_search_index_fill(form);
}

std::string call_search_names_schema() {
  return name_triggers() + fmt::format(R"(INSERT INTO call_search_texts (kind, folded)
  SELECT DISTINCT {0}, e.value FROM calls c CROSS JOIN {1} e WHERE c.extracted != '[]' ORDER BY 2;
INSERT INTO call_search_refs (text_id, call_key, n)
  SELECT x.id, c.key, COUNT(*) FROM calls c CROSS JOIN {1} e CROSS JOIN call_search_texts x ON x.kind = {0} AND
  x.folded = e.value WHERE c.extracted != '[]' GROUP BY x.id, c.key;
)",
                                       kCallSearchNameKind, names_of("c"));
}

std::string call_search_index_triggers(CallSearchForm form) {
  const Form& f = form_of(form);
  std::string s = call_search_index_turn_triggers(form);
  std::string on_insert;
  for (const Source& src : kCallColumns) on_insert += add_ref(f, src, "NEW", call_call(f, "NEW"));
  s += "CREATE TRIGGER call_search_call_insert AFTER INSERT ON calls BEGIN\n" + on_insert + "END;\n";
  s += call_delete_trigger(f);
  // An edit of a column replaces its occurrence (the numbers edit both).
  auto on_update = [&](std::string_view name, std::string_view columns, std::string_view when, auto... srcs) {
    std::string body;
    ((body += remove_ref(f, kCallColumns[srcs], "OLD", call_call(f, "OLD")) +
              add_ref(f, kCallColumns[srcs], "NEW", call_call(f, "NEW"))),
     ...);
    return fmt::format("CREATE TRIGGER {} AFTER UPDATE OF {} ON calls WHEN {} BEGIN\n{}END;\n", name, columns, when,
                       body);
  };
  s += on_update("call_search_call_agent", "agent_name", "OLD.agent_name IS NOT NEW.agent_name", 0);
  s += on_update("call_search_call_summary", "summary", "OLD.summary IS NOT NEW.summary", 1);
  s += on_update("call_search_call_numbers", "from_number, to_number",
                 "OLD.from_number IS NOT NEW.from_number OR OLD.to_number IS NOT NEW.to_number", 2, 3);
  if (f.names) s += name_triggers();
  return s;
}

std::string call_search_index_turn_triggers(CallSearchForm form) {
  const Form& f = form_of(form);
  return "CREATE TRIGGER call_search_turn_insert AFTER INSERT ON call_turns BEGIN\n" +
         add_ref(f, kTurnText, "NEW", turn_call(f, "NEW")) +
         "END;\nCREATE TRIGGER call_search_turn_update AFTER UPDATE OF text, " + std::string(f.turn_column) +
         " ON call_turns BEGIN\n" +
         remove_ref(f, kTurnText, "OLD", turn_call(f, "OLD")) + add_ref(f, kTurnText, "NEW", turn_call(f, "NEW")) +
         "END;\n" + turn_delete_trigger(f);
}

std::string call_search_index_call_turns_trigger(CallSearchForm form) { return call_turns_trigger(form_of(form)); }

std::string call_search_index_delete_triggers(CallSearchForm form) {
  const Form& f = form_of(form);
  return turn_delete_trigger(f) + call_delete_trigger(f) + (f.names ? name_delete_trigger() : std::string());
}

Status call_search_index_forget(Connection& conn, std::string_view ids_table) {
  // Every searched form of the calls, matched to its text once: all of a
  // call's occurrences go, so its references go whole, whatever their count.
  // The short list of ids drives each join (CROSS JOIN keeps that order).
  CV_TRY(form, call_search_form(conn));
  const std::string rows = keyed_rows(form_of(form), fmt::format("{} d CROSS JOIN calls c ON c.id = d.id", ids_table));
  CV_CHECK(conn.execute_batch(
      "CREATE TEMP TABLE IF NOT EXISTS call_search_gone (text_id INTEGER NOT NULL, call_key INTEGER NOT NULL, "
      "PRIMARY KEY (text_id, call_key)) WITHOUT ROWID;\nDELETE FROM temp.call_search_gone;\n"
      "INSERT OR IGNORE INTO temp.call_search_gone (text_id, call_key) SELECT x.id, s.call_key FROM (\n  " +
      rows + ") s CROSS JOIN call_search_texts x ON x.kind = s.kind AND x.folded = s.f;\n"));
  // One reference at a time: a statement over the whole list would walk all
  // the calls of each text (a common one is held by most calls).
  CV_TRY(del, conn.prepare("DELETE FROM call_search_refs WHERE text_id = ?1 AND call_key = ?2"));
  CV_CHECK(for_each_row(conn, "SELECT text_id, call_key FROM temp.call_search_gone", {}, [&](const Row& r) -> Status {
    CV_TRY(text_id, r.integer(0));
    CV_TRY(call_key, r.integer(1));
    CV_CHECK(del.bind_all(text_id, call_key));
    CV_CHECK(del.execute());
    del.reset();
    return {};
  }));
  return conn.execute_batch(
      "DELETE FROM call_search_texts WHERE id IN (SELECT DISTINCT text_id FROM temp.call_search_gone) AND NOT EXISTS "
      "(SELECT 1 FROM call_search_refs r WHERE r.text_id = call_search_texts.id);\n"
      "DELETE FROM temp.call_search_gone;\n");
}

CallSearchPause::CallSearchPause(Connection& conn) : conn_(conn) {
  status_ = conn_.execute_batch("SELECT call_search_pause(1)");
}
CallSearchPause::~CallSearchPause() { (void)conn_.execute_batch("SELECT call_search_pause(0)"); }

Result<CallSearchBulkLoad> CallSearchBulkLoad::begin(Connection& conn) {
  CallSearchBulkLoad load;
  // The trigrams' triggers too: the texts are filled again in one go, and
  // the trigrams rebuilt from them once.
  std::string names;
  for (auto t : kTriggers) names += fmt::format("{}'{}'", names.empty() ? "" : ", ", t);
  for (auto t : kNameTriggers) names += fmt::format(", '{}'", t);
  for (auto t : call_search_trigrams_triggers()) names += fmt::format(", '{}'", t);
  CV_TRY(found, query_rows(conn, fmt::format("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                             "({}) ORDER BY rowid",
                                             names),
                           [](const Row& r) -> Result<std::pair<std::string, std::string>> {
                             CV_TRY(name, r.text(0));
                             CV_TRY(sql, r.text(1));
                             return std::pair{std::move(name), std::move(sql)};
                           }));
  std::string drop;
  for (auto& [name, sql] : found) {
    drop += fmt::format("DROP TRIGGER \"{}\";\n", name);
    load.triggers_.push_back(std::move(sql));
  }
  if (!drop.empty()) CV_CHECK(conn.execute_batch(drop));
  return load;
}

Status CallSearchBulkLoad::finish(Connection& conn) {
  if (triggers_.empty()) return {};
  CV_TRY(form, call_search_form(conn));
  CV_CHECK(conn.execute_batch(call_search_index_fill(form)));
  CV_CHECK(call_search_trigrams_rebuild(conn));
  std::string create;
  for (const auto& sql : triggers_) create += sql + ";\n";
  CV_CHECK(conn.execute_batch(create));
  triggers_.clear();
  return {};
}

Result<CallSearchForm> call_search_form(Connection& conn) {
  CV_TRY(keyed, conn.query_int("SELECT COUNT(*) FROM pragma_table_info('calls') WHERE name = 'key'"));
  if (keyed == 0) return CallSearchForm::by_id;
  CV_TRY(turns, conn.query_int("SELECT COUNT(*) FROM pragma_table_info('call_turns') WHERE name = 'call_key'"));
  if (turns == 0) return CallSearchForm::by_key;
  CV_TRY(version, conn.query_int("PRAGMA user_version"));
  return version < kCallSearchNamesVersion ? CallSearchForm::by_turn_key : CallSearchForm::with_names;
}

std::string call_search_index_fill(CallSearchForm form) {
  // The searched forms are taken once into a temporary table: the distinct
  // texts and the references are both read from it. Keyed references walk
  // the calls and each call's turns (a turn of no call has no reference).
  const Form& f = form_of(form);
  std::string rows = form != CallSearchForm::by_id ? keyed_rows(f, "calls c") : fmt::format(
      "SELECT call_id AS call_key, 0 AS kind, {} AS f FROM call_turns t", searched_form(kTurnText, "t"));
  if (form == CallSearchForm::by_id) {
    for (const Source& src : kCallColumns)
      rows += fmt::format("\n  UNION ALL SELECT id, {}, {} FROM calls c", src.kind, searched_form(src, "c"));
  }
  return "DELETE FROM call_search_refs;\nDELETE FROM call_search_texts;\nCREATE TEMP TABLE call_search_fill AS\n  " +
         rows + fmt::format(R"(;
DELETE FROM temp.call_search_fill WHERE f IS NULL;
INSERT INTO call_search_texts (kind, folded) SELECT DISTINCT kind, f FROM temp.call_search_fill ORDER BY kind, f;
INSERT INTO call_search_refs (text_id, {}, n)
  SELECT x.id, s.call_key, COUNT(*) FROM temp.call_search_fill s JOIN call_search_texts x ON x.kind = s.kind AND
  x.folded = s.f GROUP BY x.id, s.call_key;
DROP TABLE temp.call_search_fill;
)",
                            f.column);
}

Status call_search_index_check(Connection& conn) {
  CV_TRY(version, conn.query_int("PRAGMA user_version"));
  if (version < kCallSearchKeyVersion) return {};
  // A file of a newer program whose calls have no key is left to it.
  CV_TRY(form, call_search_form(conn));
  if (form == CallSearchForm::by_id) return {};
  CV_TRY(complete, index_complete(conn, form));
  if (!complete) {
    log::warn("db", "db: indexul de căutare a apelurilor lipsește; se reface");
    std::string drop;
    for (auto t : triggers_of(form)) drop += fmt::format("DROP TRIGGER IF EXISTS {};\n", t);
    for (auto t : kTables) drop += fmt::format("DROP TABLE IF EXISTS {};\n", t);
    CV_CHECK(conn.execute_batch("BEGIN IMMEDIATE"));
    Status st = conn.execute_batch(drop + call_search_index_schema(form));
    if (st) st = conn.execute_batch("COMMIT");
    if (!st && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return st;
  }
  CV_TRY(empty, conn.query_int("SELECT NOT EXISTS (SELECT 1 FROM call_search_refs)"));
  if (empty == 0) return {};
  CV_TRY(data, conn.query_int("SELECT EXISTS (SELECT 1 FROM call_turns) OR EXISTS (SELECT 1 FROM calls)"));
  if (data == 0) return {};
  log::warn("db", "db: indexul de căutare a apelurilor este gol; se reface");
  CV_CHECK(conn.execute_batch("BEGIN IMMEDIATE"));
  Status st = conn.execute_batch(call_search_index_fill(form));
  if (st) st = conn.execute_batch("COMMIT");
  if (!st && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  return st;
}

}  // namespace corvane::db
