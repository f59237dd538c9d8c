#include "telephony/routes/call_answers.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/app_state.hpp"
#include "base/log.hpp"
#include "db/carrier_call_sids.hpp"

namespace corvane::telephony {

namespace {

struct Pending {
  std::string call_id;
  std::string answer;
};

struct Answers {
  std::mutex mu;
  std::condition_variable turn_free;
  std::set<std::string, std::less<>> answering;  // call ids whose turn is held
  // Answered call ids whose session may still wait for its stream.
  std::map<std::string, Pending, std::less<>> pending;
};

Answers& answers() {
  static Answers a;
  return a;
}

// The session still waits for its stream: it is live and its token unused.
bool still_waiting(AppState& state, const Pending& p) {
  auto entry = state.engine.sessions->live_call_find(p.call_id);
  return entry && entry->carrier_ref.has_value();
}

}  // namespace

CallSidTurn::~CallSidTurn() {
  if (!held_) return;
  auto& a = answers();
  {
    std::lock_guard lock(a.mu);
    a.answering.erase(call_sid_);
  }
  a.turn_free.notify_all();
}

CallSidSeen twilio_call_sid_seen(AppState& state, std::string_view call_sid) {
  auto& a = answers();
  {
    std::unique_lock lock(a.mu);
    a.turn_free.wait(lock, [&] { return !a.answering.contains(call_sid); });
    if (auto it = a.pending.find(call_sid); it != a.pending.end()) {
      if (still_waiting(state, it->second)) return {CallSidSeen::Kind::waiting, it->second.answer, std::nullopt};
      a.pending.erase(it);
      return {CallSidSeen::Kind::used, {}, std::nullopt};
    }
    a.answering.emplace(call_sid);
  }
  CallSidTurn turn{std::string(call_sid)};
  auto known = db::carrier_call_sid_known(*state.db, call_sid);
  if (!known) {
    // Unreadable: the call is answered as before rather than lost.
    log::warn("telephony/routes", "twilio: apelurile deja preluate nu pot fi citite: {}", known.error().text());
  } else if (*known) {
    return {CallSidSeen::Kind::used, {}, std::nullopt};
  }
  return {CallSidSeen::Kind::fresh, {}, std::move(turn)};
}

namespace {

Status record(AppState& state, const CallSidTurn& turn) {
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return db::carrier_call_sid_record(*state.db, turn.call_sid(), now_ms);
}

}  // namespace

Status twilio_call_sid_declined(AppState& state, CallSidTurn turn) { return record(state, turn); }

Status twilio_call_sid_answered(AppState& state, CallSidTurn turn, std::string call_id, std::string answer) {
  Status stored = record(state, turn);
  auto& a = answers();
  std::lock_guard lock(a.mu);
  // The answers whose sessions no longer wait go first: the map holds only
  // the calls of the last half minute.
  std::erase_if(a.pending, [&](const auto& kv) { return !still_waiting(state, kv.second); });
  a.pending.insert_or_assign(turn.call_sid(), Pending{std::move(call_id), std::move(answer)});
  return stored;
}

}  // namespace corvane::telephony
