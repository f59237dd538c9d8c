#include "runtime/listener_full_log.hpp"

#include "base/log.hpp"

namespace corvane::runtime {

ListenerFullLog::ListenerFullLog(std::string module, std::string listener, Clock& clock)
    : module_(std::move(module)), listener_(std::move(listener)), lines_(kListenerFullLogPeriod, clock) {}

namespace {

std::string_view action_text(RoomAction what) {
  switch (what) {
    case RoomAction::closed_sent_nothing:
      return "am închis o conexiune care nu trimisese nimic din cerere";
    case RoomAction::closed_slowest:
      return "am închis conexiunea care înainta cel mai încet";
    case RoomAction::closed_longest_held:
      return "am închis conexiunea ținută de cel mai mult timp";
    case RoomAction::closed_newcomer:
      return "am închis conexiunea nouă, toate fiind ocupate";
    case RoomAction::queued:
      return "conexiunile noi așteaptă să se elibereze un loc";
  }
  return "";
}

}  // namespace

RoomAction room_action(RoomVictim why) {
  switch (why) {
    case RoomVictim::sent_nothing:
      return RoomAction::closed_sent_nothing;
    case RoomVictim::slowest:
      return RoomAction::closed_slowest;
    case RoomVictim::held_longest:
      return RoomAction::closed_longest_held;
  }
  return RoomAction::closed_slowest;
}

void ListenerFullLog::full(std::size_t held, RoomAction what) {
  auto before = lines_.pass();
  if (!before) return;
  if (*before == 0) {
    log::warn(module_, "{}: plin ({} conexiuni), {}", listener_, held, action_text(what));
  } else {
    log::warn(module_, "{}: plin ({} conexiuni), {}; încă {} ori plin de la mesajul anterior", listener_, held,
              action_text(what), *before);
  }
}

}  // namespace corvane::runtime
