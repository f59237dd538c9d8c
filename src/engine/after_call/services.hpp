#pragma once
// What an after-call run, the check and the probe reach outside themselves.
#include <memory>
#include <string_view>

#include "engine/context.hpp"
#include "models/events/event_sink.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine {

// The log target of after-call processing; its lines begin "după apel".
inline constexpr std::string_view kAfterCallLog = "engine/after_call";

struct AfterCallServices {
  // What the runs reach of the installation; holding it keeps it alive.
  std::shared_ptr<EngineContext> ctx;
  // The blocking pool every database step runs on, and the clock of every
  // time stored and of the run's deadline. Required.
  runtime::Runtime* rt = nullptr;
  // Where `after_call:progress` goes; none: not sent.
  EventSink events;
};

}  // namespace corvane::engine
