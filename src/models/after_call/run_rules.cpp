/*
 * Derives a run's failed state, tool count and filter match from its status and stored steps, and
 * cuts fetched runs into pages. The functions keep no state, so equal input gives equal results.
 * The failed filter goes through the same failure rule as the history line, which keeps the two in
 * agreement. Paging rests on one order: the cursor is taken from the last item of a page, and the
 * comparison admits what lies strictly beyond it.
 */
#include "models/after_call/run_rules.hpp"

#include <algorithm>
#include <tuple>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/text.hpp"

namespace corvane::after_call {

bool after_call_run_failed(RunStatus status, const std::vector<StepFact>& steps) {
  if (status == RunStatus::error || status == RunStatus::interrupted) return true;
  for (const auto& s : steps) {
    // Running and refused steps do not make a run failed by themselves.
    if (s.status != StepStatus::failed && s.status != StepStatus::unknown) continue;
    // The whole list is scanned and idx decides what is later, so the vector need not be sorted. A
    // failure at idx 2 is redeemed by a success at idx 5, not by one at idx 1. Two steps without a
    // server_id count as the same server.
    bool redeemed = std::any_of(steps.begin(), steps.end(), [&](const StepFact& later) {
      return later.idx > s.idx && later.status == StepStatus::succeeded && later.tool == s.tool &&
             later.server_id == s.server_id;
    });
    if (!redeemed) return true;
  }
  return false;
}

std::uint32_t after_call_tools_called(const std::vector<StepFact>& steps) {
  // Failed, unknown and still running steps count as called too.
  return static_cast<std::uint32_t>(std::count_if(
      steps.begin(), steps.end(), [](const StepFact& s) { return s.status != StepStatus::refused; }));
}

bool after_call_filter_keeps(HistoryFilter filter, RunStatus status, const std::vector<StepFact>& steps) {
  bool acted = after_call_tools_called(steps) > 0;
  switch (filter) {
    case HistoryFilter::all:
      return true;
    case HistoryFilter::acted:
      return acted;
    case HistoryFilter::no_action:
      // A done run whose steps were all refused lands here. A run that ended in error without
      // calling a tool matches neither acted nor no_action.
      return status == RunStatus::skipped || (status == RunStatus::done && !acted);
    case HistoryFilter::failed:
      return after_call_run_failed(status, steps);
  }
  return false;
}

std::uint32_t after_call_limit_clamp(std::uint32_t limit) {
  return std::clamp<std::uint32_t>(limit, 1, kAfterCallPageMax);
}

bool after_call_comes_after(std::int64_t created_at, std::string_view call_id, std::uint32_t run,
                            const AfterCallCursor& cursor) {
  // Smaller means later, because the order is descending. With the cursor at (100, "b", 2), run
  // (100, "b", 1) comes after it, while (100, "c", 0) and the cursor's own run do not.
  return std::tie(created_at, call_id, run) <
         std::make_tuple(cursor.created_at, std::string_view(cursor.call_id), cursor.run);
}

std::optional<std::string> after_call_caller(CallDirection direction,
                                             std::optional<std::string> from_number,
                                             std::optional<std::string> to_number) {
  // A missing number stays none; the other party's number is not used in its place.
  return direction == CallDirection::outbound ? std::move(to_number) : std::move(from_number);
}

AfterCallCursor after_call_cursor_of(const AfterCallHistoryItem& item) {
  return AfterCallCursor{item.created_at, item.call_id, item.run};
}

AfterCallHistoryPage after_call_page(std::vector<AfterCallHistoryItem> fetched, std::uint32_t limit,
                                     std::uint64_t total) {
  AfterCallHistoryPage page;
  page.total = total;
  std::uint32_t n = after_call_limit_clamp(limit);
  // With limit 2 and three runs fetched, the third is dropped and the cursor names the second, so
  // the dropped run opens the next page. The clamp makes n at least 1, so back() has an item. With
  // n runs or fewer, next stays unset.
  if (fetched.size() > n) {
    fetched.resize(n);
    page.next = after_call_cursor_of(fetched.back());
  }
  page.items = std::move(fetched);
  return page;
}

std::optional<std::string> after_call_search_text(std::string_view search) {
  std::string_view t = util::trim(search);
  if (t.empty()) return std::nullopt;
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
  // The root locale keeps the result independent of the machine's language: under Turkish rules
  // "I" would become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

AfterCallSummary after_call_summary(std::uint64_t total, const std::optional<AfterCallHistoryItem>& latest) {
  AfterCallSummary s;
  s.total = total;
  // Without a latest run the last_* members keep their defaults.
  if (latest) {
    s.last_at = latest->created_at;
    s.last_status = latest->status;
    s.last_failed = latest->failed;
  }
  return s;
}

}  // namespace corvane::after_call
