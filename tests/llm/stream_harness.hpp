#pragma once
// Drives a stream parser the way the reader task does and writes what came
// out as lines ("text: …", "done: stop 3/4", "error: [code] message").
#include <optional>
#include <string>
#include <vector>

#include "providers/llm_stream_common.hpp"
#include "providers/sse.hpp"

namespace corvane::test {

struct Ev {
  std::string data;
  std::optional<std::string> name = std::nullopt;
};

inline std::vector<SseEvent> sse_events(const std::vector<Ev>& evs) {
  std::vector<SseEvent> out;
  for (const auto& e : evs) out.push_back(SseEvent{e.data, e.name});
  return out;
}

// Events in order; an error ends the answer (finish is then not called),
// otherwise the closing records follow. A second finish must add nothing.
template <typename P>
std::vector<std::string> drive(P parser, const std::vector<SseEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& ev : events) {
    auto r = parser.on_event(ev);
    if (!r) {
      lines.push_back("error: " + r.error().text());
      return lines;
    }
    for (const auto& rec : r.value()) lines.push_back(llm_event_line(rec));
  }
  for (const auto& rec : parser.finish()) lines.push_back(llm_event_line(rec));
  if (!parser.finish().empty()) lines.push_back("second finish yielded records");
  return lines;
}

}  // namespace corvane::test
