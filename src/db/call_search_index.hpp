#pragma once
// The index of the call-list text search. Every distinct folded text that a
// search can match in a call (its turns, its agent name, its summary, and
// the callers' names of its extracted fields) is kept once in
// `call_search_texts`; `call_search_refs` says which calls hold it and how
// many times. A search then matches the distinct texts, not every turn,
// and reaches the calls through the references. Triggers on `calls` and
// `call_turns` keep both tables exact through every insert, edit and
// deletion (single, bulk, retention, cascades); the data folder's export and
// import copy them with the file and need nothing of their own.
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace corvane::db {

// The schema version whose migration creates the index.
inline constexpr int kCallSearchIndexVersion = 26;
// The schema version from which the references name calls by their integer
// key (`calls.key`); the index of versions 26 to 28 named them by text id.
inline constexpr int kCallSearchKeyVersion = 29;
// The schema version from which the index holds the callers' names.
inline constexpr int kCallSearchNamesVersion = 38;
// `by_turn_key`: the references keyed as `by_key`, and the turns name their
// call by its key too (from version 33 on); `with_names`: that form, whose
// texts hold the callers' names as well (from version 38 on).
enum class CallSearchForm { by_id, by_key, by_turn_key, with_names };
// The kinds of the index's texts: folded texts of the turns, agent names
// and summaries; telephone numbers without spaces and '+'; the callers'
// names, folded, whose calls are found through the caller.
inline constexpr int kCallSearchTextKind = 0;
inline constexpr int kCallSearchNumberKind = 1;
inline constexpr int kCallSearchNameKind = 2;

// The tables, their index and the triggers (the migration's text).
std::string call_search_index_schema(CallSearchForm form);
// Empties both tables and fills them again from the calls and turns.
std::string call_search_index_fill(CallSearchForm form);
// Every trigger of the index (a rebuild of the calls table drops those on it).
std::string call_search_index_triggers(CallSearchForm form);
// The triggers that take a deleted turn or call out of the index, row by
// row, unless the connection's deletion has paused them (below).
std::string call_search_index_delete_triggers(CallSearchForm form);
// The three triggers on the turns (a rebuild of the turns table drops them).
std::string call_search_index_turn_triggers(CallSearchForm form);
// The trigger that deletes a call's turns before the call (keyed forms).
std::string call_search_index_call_turns_trigger(CallSearchForm form);
// The triggers of the callers' names and the names of the stored calls (the
// migration that brings the index to `with_names`).
std::string call_search_names_schema();
// The form of the connection's schema.
Result<CallSearchForm> call_search_form(Connection& conn);

// A deletion of whole calls: their entries leave the index in a few set
// statements (`ids_table` has their ids in column `id`), then the calls and
// turns are deleted under a CallSearchPause, so that the per-row triggers
// don't repeat the work for every turn.
Status call_search_index_forget(Connection& conn, std::string_view ids_table);
class CallSearchPause {
 public:
  explicit CallSearchPause(Connection& conn);
  ~CallSearchPause();
  CallSearchPause(const CallSearchPause&) = delete;
  CallSearchPause& operator=(const CallSearchPause&) = delete;
  const Status& status() const { return status_; }

 private:
  Connection& conn_;
  Status status_;
};
// A load of many calls and turns inside the caller's open transaction: the
// index's triggers are taken off for the load and its references made once
// afterwards from all calls and turns (the same references the triggers
// give, in a few set statements instead of several per row), and the
// trigrams of the texts rebuilt once. The triggers come back with their own
// stored text; a rollback brings them back too.
class CallSearchBulkLoad {
 public:
  // Takes the triggers off (none when the file has no index).
  static Result<CallSearchBulkLoad> begin(Connection& conn);
  // Puts the triggers back and fills the index again.
  Status finish(Connection& conn);

 private:
  std::vector<std::string> triggers_;
};

// At open, on a file of a version that has the index: a table or trigger
// that was dropped is created again and an emptied index is filled again,
// so that a search never silently misses calls.
Status call_search_index_check(Connection& conn);

}  // namespace corvane::db
