#pragma once
// What an after-call run, the check and the probe reach outside themselves.
#include <memory>
#include <string_view>

#include "app/events.hpp"

namespace corvane {
struct AppState;
namespace runtime {
class Runtime;
}
}  // namespace corvane

namespace corvane::engine {

// The log target of after-call processing; its lines begin "după apel".
inline constexpr std::string_view kAfterCallLog = "engine/after_call";

struct AfterCallServices {
  std::shared_ptr<AppState> state;
  // The blocking pool every database step runs on, and the clock of every
  // time stored and of the run's deadline. Required.
  runtime::Runtime* rt = nullptr;
  // Where `after_call:progress` goes; none: not sent.
  EventSink events;
};

}  // namespace corvane::engine
