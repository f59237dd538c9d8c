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
    case RoomAction::closed_newcomer:
      return "am închis conexiunea nouă, toate fiind ocupate";
    case RoomAction::queued:
      return "conexiunile noi așteaptă să se elibereze un loc";
  }
  return "";
}

}  // namespace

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
