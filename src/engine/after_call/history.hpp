#pragma once
// The after-call history of an agent: its filtered, searched page read
// backwards in time, one run's history item and full detail, and the
// agent's summary; with the readers of a history row and of the stored
// column words, and the written forms of a phone number.
//
// Each operation runs on the caller's connection under one hold of the
// lock, so a page, its total and its items come from one state of the
// database; the db_ accesses take that hold themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/agent/agent_input.hpp"
#include "models/enums.hpp"

namespace corvane::engine {

extern const i18n::Text kAfterCallRunGone;

// A history row: the item without its outcome, plus what the outcome line
// needs of the run.
struct AfterCallHistoryRow {
  after_call::AfterCallHistoryItem item;
  std::optional<std::string> answer;
  std::optional<std::string> error;
  std::optional<std::vector<std::string>> tool_names;  // none when unknown
};

// The 22 history columns of run `r` joined with its call `c`.
const std::string& after_call_history_columns();
// The acted and no-action tests on run `r` (the failed test is the call
// store's after_call_run_failed_test).
const std::string& after_call_acted_test();
const std::string& after_call_no_action_test();

Result<AfterCallHistoryRow> after_call_history_row_read(const db::Row& row);

// The stored agent snapshot; none when the text is not an agent record.
std::optional<AgentInput> agent_input_from_json_text(std::string text);
// Column words back into their enums; a word outside the enum is a database
// read error.
Result<SkipReason> skip_reason_from_column(std::string text);
Result<RunLimit> run_limit_from_column(std::string text);

// The forms under which a phone number may be written in a text, longest
// first: the trimmed text, its digits and, for 11 digits starting with 40,
// the national form; none at all for 5 digits or fewer.
std::vector<std::string> phone_number_text_forms(std::string_view text);

Result<after_call::AfterCallHistoryPage> after_call_history_page(db::Connection& conn,
                                                                  const after_call::AfterCallHistoryQuery& query);
// One run's history item (the payload of the progress event); none when
// the run does not exist.
Result<std::optional<after_call::AfterCallHistoryItem>> after_call_history_item_get(db::Connection& conn,
                                                                                   std::string_view call_id,
                                                                                   std::uint32_t run);
// The row's steps and, for a running run, its round count give the outcome.
Result<after_call::AfterCallHistoryItem> after_call_history_item_complete(db::Connection& conn,
                                                                          AfterCallHistoryRow row);
// `not_found` with kAfterCallRunGone when the run (or its call) is gone.
Result<after_call::AfterCallRunDetail> after_call_run_detail_get(db::Connection& conn, std::string_view call_id,
                                                                 std::uint32_t run);
Result<after_call::AfterCallSummary> after_call_agent_summary(db::Connection& conn, std::string_view agent_id);

// Accesses: one hold of the lock each.
Result<after_call::AfterCallHistoryPage> db_after_call_history_page(db::DbLock& lock,
                                                                     const after_call::AfterCallHistoryQuery& query);
Result<after_call::AfterCallRunDetail> db_after_call_run_detail(db::DbLock& lock, std::string_view call_id,
                                                                std::uint32_t run);
Result<after_call::AfterCallSummary> db_after_call_agent_summary(db::DbLock& lock, std::string_view agent_id);

}  // namespace corvane::engine
