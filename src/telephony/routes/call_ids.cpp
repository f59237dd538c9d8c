/*
 * Keeps a process-wide, mutex-guarded map from carrier call ids to the application's, held in
 * memory only and so empty after a restart.
 */
#include "telephony/routes/call_ids.hpp"

#include <map>
#include <mutex>

namespace corvane::telephony {
namespace {

struct CallIds {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> ids;
};

CallIds& call_ids() {
  static CallIds map;
  return map;
}

}  // namespace

void twilio_call_ids_insert(std::string call_sid, std::string call_id) {
  auto& map = call_ids();
  std::lock_guard lock(map.mu);
  map.ids.insert_or_assign(std::move(call_sid), std::move(call_id));
}

// Lookup and removal share one lock, so when two callers take the same call SID, one gets the id
// and the other none.
std::optional<std::string> twilio_call_ids_take(std::string_view call_sid) {
  auto& map = call_ids();
  std::lock_guard lock(map.mu);
  auto it = map.ids.find(call_sid);
  if (it == map.ids.end()) return std::nullopt;
  std::string id = std::move(it->second);
  map.ids.erase(it);
  return id;
}

std::optional<std::string> twilio_call_ids_get(std::string_view call_sid) {
  auto& map = call_ids();
  std::lock_guard lock(map.mu);
  auto it = map.ids.find(call_sid);
  if (it == map.ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvane::telephony
