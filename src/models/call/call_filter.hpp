#pragma once
// What the call pages ask for: the query of a call list, and the calls a bulk
// deletion acts on. Both come only from the interface and are never written.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {

// Every member optional: none sets no condition (page and page size: the
// store's defaults).
struct CallFilter {
  std::optional<std::string> query;
  std::optional<std::string> agent_id;
  std::optional<CallStatus> status;
  std::optional<CallOutcome> outcome;
  std::optional<EngineMode> mode;
  std::optional<CallSource> source;
  std::optional<std::int64_t> from_ms;  // started at or after
  std::optional<std::int64_t> to_ms;    // started before
  std::optional<TestsFilter> tests;
  std::optional<bool> finished;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  bool operator==(const CallFilter&) const = default;
};
CORVANE_JSON_RECORD(CallFilter);

struct CallSelectionIds {
  std::vector<std::string> ids;
  bool operator==(const CallSelectionIds&) const = default;
};
CORVANE_JSON_RECORD(CallSelectionIds);
struct CallSelectionFilter {
  CallFilter filter;
  bool operator==(const CallSelectionFilter&) const = default;
};
CORVANE_JSON_RECORD(CallSelectionFilter);
struct CallSelectionCallers {
  std::vector<std::string> call_ids;  // the callers of these calls
  CallFilter filter;
  bool operator==(const CallSelectionCallers&) const = default;
};
CORVANE_JSON_RECORD(CallSelectionCallers);
// What a bulk deletion acts on: a union tagged by `kind` ("ids", "filter",
// "callers"), the variant's members beside the tag. Read only from command
// arguments; the tag may stand anywhere among the members.
struct CallSelection {
  std::variant<CallSelectionIds, CallSelectionFilter, CallSelectionCallers> v;
  CallSelectionKind kind() const { return static_cast<CallSelectionKind>(v.index()); }
  bool operator==(const CallSelection&) const = default;
};

// Paging of call lists: page none or 0 is page 1; page size none takes the
// list's default (25 for call lists, 50 for a caller's history), 0 counts as
// 1 and more than 200 as 200.
inline constexpr std::uint32_t kCallPageSizeDefault = 25;
inline constexpr std::uint32_t kCallPageSizeMax = 200;
std::uint32_t call_page_number(std::optional<std::uint32_t> page);
std::uint32_t call_page_size(std::optional<std::uint32_t> page_size,
                             std::uint32_t fallback = kCallPageSizeDefault);
// Calls skipped before the page: (page - 1) × page size, without overflow.
std::uint64_t call_page_offset(std::uint32_t page, std::uint32_t page_size);

// Reads an optional `CallFilter` command argument: absent or null gives none.
Result<std::optional<CallFilter>> call_filter_arg_read(const json::Value* arg);

}  // namespace corvane

namespace corvane::json {
template <>
struct Codec<CallSelection> {
  static bool read_text(TextReader& r, CallSelection& out);
  static bool read_value(ValueReader& c, const Value& v, CallSelection& out);
  static void write(std::string& out, const CallSelection& v);
  static Value to_value(const CallSelection& v);
};
}  // namespace corvane::json
