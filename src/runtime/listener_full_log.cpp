#include "runtime/listener_full_log.hpp"

#include "base/log.hpp"

namespace corvane::runtime {

ListenerFullLog::ListenerFullLog(std::string module, std::string listener, Clock& clock)
    : module_(std::move(module)), listener_(std::move(listener)), clock_(clock) {}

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
    case RoomAction::closed_waiting_full:
      return "am închis conexiunea nouă, prea multe așteptând deja un loc";
    case RoomAction::queued:
      return "conexiunile noi așteaptă să se elibereze un loc";
  }
  return "";
}

bool closes_for_room(RoomAction what) {
  return what == RoomAction::closed_sent_nothing || what == RoomAction::closed_slowest ||
         what == RoomAction::closed_longest_held;
}

bool refuses(RoomAction what) {
  return what == RoomAction::closed_newcomer || what == RoomAction::closed_waiting_full;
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
  std::lock_guard lock(mu_);
  const TimePoint now = clock_.now();
  last_full_ = now;
  if (last_line_ && now - *last_line_ < kListenerFullLogPeriod) {
    ++times_;
    closed_ += closes_for_room(what) ? 1 : 0;
    refused_ += refuses(what) ? 1 : 0;
    return;
  }
  if (times_ == 0) {
    log::warn(module_, "{}: plin ({} conexiuni), {}", listener_, held, action_text(what));
  } else {
    log::warn(module_,
              "{}: plin ({} conexiuni), {}; încă {} ori plin de la mesajul anterior ({} conexiuni închise pentru a "
              "face loc, {} conexiuni noi închise fără răspuns)",
              listener_, held, action_text(what), times_, closed_, refused_);
  }
  last_line_ = now;
  times_ = closed_ = refused_ = 0;
  unended_.store(true, std::memory_order_release);
}

void ListenerFullLog::eased() {
  if (!unended_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mu_);
  if (!unended_.load(std::memory_order_acquire) || clock_.now() - last_full_ < kListenerEasedAfter) return;
  unended_.store(false, std::memory_order_release);
  if (times_ == 0) {
    log::info(module_, "{}: din nou loc pentru conexiunile noi", listener_);
    return;
  }
  log::info(module_,
            "{}: din nou loc pentru conexiunile noi; de la mesajul anterior încă {} ori plin ({} conexiuni închise "
            "pentru a face loc, {} conexiuni noi închise fără răspuns)",
            listener_, times_, closed_, refused_);
  times_ = closed_ = refused_ = 0;
}

}  // namespace corvane::runtime
