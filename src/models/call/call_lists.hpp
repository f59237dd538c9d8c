#pragma once
// Results of the call list commands: pages, caller groups, a caller's history
// and bulk deletion figures. Only written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/call/call_record.hpp"
#include "models/enums.hpp"

namespace corvane {

struct CallPage {
  std::vector<CallRecord> items;  // newest start first, then by id
  std::uint64_t total = 0;        // matching calls over all pages
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;
  bool operator==(const CallPage&) const = default;
};
CORVANE_JSON_RECORD(CallPage);

struct CallGroup {
  CallRecord last;                // most recent matching call
  std::uint64_t calls = 0;        // matching calls in the group
  std::uint64_t calls_total = 0;  // all calls of the caller
  std::optional<std::string> name;
  std::vector<std::string> agents;  // most recent first, each once
  std::int64_t duration_ms = 0;
  bool has_recording = false;
  bool forwarded = false;
  bool after_call_failed = false;
  bool live = false;
  bool grouped = false;  // false: a lone call without caller key
  bool operator==(const CallGroup&) const = default;
};
CORVANE_JSON_RECORD(CallGroup);

struct CallGroupPage {
  std::vector<CallGroup> items;
  std::uint64_t total = 0;  // matching groups
  std::uint64_t calls = 0;  // calls in those groups
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;
  bool operator==(const CallGroupPage&) const = default;
};
CORVANE_JSON_RECORD(CallGroupPage);

struct CallerHistory {
  std::optional<std::string> number;
  CallSource source = CallSource::twilio;
  std::optional<std::string> name;
  bool grouped = false;
  std::uint64_t calls_total = 0;
  std::int64_t first_at = 0;
  std::int64_t last_at = 0;
  CallPage calls;
  bool operator==(const CallerHistory&) const = default;
};
CORVANE_JSON_RECORD(CallerHistory);

struct CallDeletePreview {
  std::uint64_t calls = 0;
  std::uint64_t tests = 0;
  std::uint64_t recordings = 0;
  std::uint64_t recording_bytes = 0;
  std::uint64_t live_skipped = 0;
  std::uint64_t people = 0;
  bool operator==(const CallDeletePreview&) const = default;
};
CORVANE_JSON_RECORD(CallDeletePreview);

struct CallDeleteResult {
  std::uint64_t deleted = 0;
  std::uint64_t live_skipped = 0;
  std::uint64_t recordings_removed = 0;
  std::uint64_t bytes_freed = 0;
  bool operator==(const CallDeleteResult&) const = default;
};
CORVANE_JSON_RECORD(CallDeleteResult);

}  // namespace corvane
