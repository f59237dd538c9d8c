/*
 * Lets one voice request at a time answer for a given call id or signature, and tells a new
 * request from a repeat. twilio_voice_request_seen claims the keys of a fresh request and hands
 * them out as a turn. The caller gives that turn to twilio_voice_request_answered or
 * twilio_voice_request_declined, which write the keys to the database while it is still held.
 * Dropping the turn frees the keys and wakes the waiting requests, which then look at the pending
 * answers and the database themselves.
 */
#include "telephony/routes/call_answers.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/app_state.hpp"
#include "base/log.hpp"
#include "db/carrier_call_sids.hpp"
#include "secrets/vault_text.hpp"

namespace corvane::telephony {

namespace {

struct Pending {
  std::string call_id;
  std::string answer;
};

struct Answers {
  std::mutex mu;
  std::condition_variable turn_free;
  std::set<std::string, std::less<>> answering;  // names whose turn is held
  // Answered names whose session may still wait for its stream.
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

std::string twilio_signed_key(std::string_view signed_as) { return "sha256:" + vault_text::sha256_hex(signed_as); }

VoiceRequestTurn::~VoiceRequestTurn() {
  if (!held_) return;
  auto& a = answers();
  {
    std::lock_guard lock(a.mu);
    for (const auto& key : keys_) a.answering.erase(key);
  }
  // Waiters may want different keys, so all are woken; a single wake-up could go to one whose keys
  // are still held.
  a.turn_free.notify_all();
}

VoiceRequestSeen twilio_voice_request_seen(AppState& state, std::string_view call_sid, std::string_view signed_as) {
  std::vector<std::string> keys;
  if (!call_sid.empty()) keys.emplace_back(call_sid);
  if (!signed_as.empty()) keys.push_back(twilio_signed_key(signed_as));
  // With neither name there is nothing to match a repeat by: the request is fresh and carries no
  // turn.
  if (keys.empty()) return {};
  auto& a = answers();
  {
    std::unique_lock lock(a.mu);
    // Waits until all keys are free, and they are claimed together below under the same lock. No
    // request holds one key while waiting for another, so two cannot block each other.
    a.turn_free.wait(lock, [&] {
      return std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return a.answering.contains(k); });
    });
    bool used = false;
    for (const auto& key : keys) {
      auto it = a.pending.find(key);
      if (it == a.pending.end()) continue;
      if (still_waiting(state, it->second)) return {VoiceRequestSeen::Kind::waiting, it->second.answer, std::nullopt};
      a.pending.erase(it);
      used = true;
    }
    if (used) return {VoiceRequestSeen::Kind::used, {}, std::nullopt};
    a.answering.insert(keys.begin(), keys.end());
  }
  // Made after the lock is released, since the destructor locks the same mutex. From here on, an
  // early return drops the turn and frees the keys.
  VoiceRequestTurn turn{std::move(keys)};
  for (const auto& key : turn.keys()) {
    auto known = db::carrier_call_sid_known(*state.db, key);
    if (!known) {
      // Unreadable: the call is answered as before rather than lost.
      log::warn("telephony/routes", "twilio: apelurile deja preluate nu pot fi citite: {}", known.error().text());
      break;
    }
    if (*known) return {VoiceRequestSeen::Kind::used, {}, std::nullopt};
  }
  return {VoiceRequestSeen::Kind::fresh, {}, std::move(turn)};
}

namespace {

Status record(AppState& state, const VoiceRequestTurn& turn) {
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Status stored;
  for (const auto& key : turn.keys()) {
    // Each key is tried even after a failure, and the first error is the one returned: if both
    // fail, the call id's error is kept, not the signature's.
    if (Status kept = db::carrier_call_sid_record(*state.db, key, now_ms); !kept && stored) stored = std::move(kept);
  }
  return stored;
}

}  // namespace

Status twilio_voice_request_declined(AppState& state, VoiceRequestTurn turn) { return record(state, turn); }

Status twilio_voice_request_answered(AppState& state, VoiceRequestTurn turn, std::string call_id, std::string answer) {
  Status stored = record(state, turn);
  auto& a = answers();
  // The lock is a local and goes before the parameter turn, whose destructor needs this mutex.
  std::lock_guard lock(a.mu);
  // The answers whose sessions no longer wait go first: the map holds only
  // the calls of the last half minute.
  std::erase_if(a.pending, [&](const auto& kv) { return !still_waiting(state, kv.second); });
  // Stored under each key, so a repeat that shares just the call id or just the signature still
  // finds the answer.
  for (const auto& key : turn.keys()) a.pending.insert_or_assign(key, Pending{call_id, answer});
  return stored;
}

}  // namespace corvane::telephony
