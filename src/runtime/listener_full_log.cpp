#include "runtime/listener_full_log.hpp"

#include "base/log.hpp"

namespace corvane::runtime {

ListenerFullLog::ListenerFullLog(std::string module, std::string listener, Clock& clock)
    : module_(std::move(module)), listener_(std::move(listener)), lines_(kListenerFullLogPeriod, clock) {}

void ListenerFullLog::closed(std::size_t held, bool newest) {
  auto before = lines_.pass();
  if (!before) return;
  const std::string_view which =
      newest ? "conexiunea nouă, toate fiind ocupate" : "cea mai veche conexiune care încă își citea cererea";
  if (*before == 0) {
    log::warn(module_, "{}: plin ({} conexiuni), am închis {}", listener_, held, which);
  } else {
    log::warn(module_, "{}: plin ({} conexiuni), am închis {}; încă {} închise de la mesajul anterior", listener_,
              held, which, *before);
  }
}

}  // namespace corvane::runtime
