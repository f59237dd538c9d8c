/*
 * Keeps the map of running call sessions, keyed by session key, together with a gate that counts
 * call starts in progress. A start holds a guard from the gate until its session is in the map, so
 * the installer sees it as pending, live or briefly both, but not as absent. The installer closes
 * the gate only when both counts are zero. Lookups hand out copies, which lets callers work after
 * the lock is gone, and a poisoned lock yields a cautious fallback instead of data. The snapshot
 * list for the interface and the transcript line format are built here too.
 */
#include "engine/live_calls.hpp"

#include <algorithm>

#include "i18n/text.hpp"
#include "models/call/text_cut.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kCallStartRefused, "engine/live_calls.start_refused",
             "Corvane instalează o actualizare și repornește; apelul nu poate fi preluat acum.",
             "Corvane is installing an update and restarting; the call can't be answered right now.",
             "Corvane sta installando un aggiornamento e si riavvia; la chiamata non può essere accettata ora.",
             "Corvane está instalando una actualización y se reinicia; la llamada no se puede atender ahora.");

AppError call_start_refused_error() {
  return app_error_with_message(codes::conflict, i18n::tr(kCallStartRefused));
}

// ---- call map ----

void LiveCallRegistry::live_call_register(LiveCallEntry entry) {
  auto map = calls_.lock();
  if (map.poisoned()) return;  // the entry is dropped, not registered
  // The key is copied first because the entry is moved in the same call. An entry with the same
  // session key is replaced.
  std::string key = entry.session_key;
  map->insert_or_assign(std::move(key), std::move(entry));
}

// The map is keyed by session, so finding a call id means walking it. The entry is moved out
// before the erase destroys its slot.
std::optional<LiveCallEntry> LiveCallRegistry::live_call_remove(std::string_view call_id) {
  auto map = calls_.lock();
  if (map.poisoned()) return std::nullopt;
  auto it = std::find_if(map->begin(), map->end(),
                         [&](const auto& kv) { return kv.second.call_id == call_id; });
  if (it == map->end()) return std::nullopt;
  LiveCallEntry entry = std::move(it->second);
  map->erase(it);
  return entry;
}

std::vector<LiveCallEntry> LiveCallRegistry::live_calls_list() {
  auto map = calls_.lock();
  std::vector<LiveCallEntry> out;
  if (map.poisoned()) return out;
  out.reserve(map->size());
  for (const auto& kv : *map) out.push_back(kv.second);
  return out;
}

std::optional<LiveCallEntry> LiveCallRegistry::live_call_find(std::string_view call_id) {
  auto map = calls_.lock();
  if (map.poisoned()) return std::nullopt;
  for (const auto& kv : *map) {
    if (kv.second.call_id == call_id) return kv.second;
  }
  return std::nullopt;
}

std::optional<LiveCallEntry> LiveCallRegistry::live_call_find_session(const std::string& session_key) {
  auto map = calls_.lock();
  if (map.poisoned()) return std::nullopt;
  auto it = map->find(session_key);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

// Matching, clearing and copying happen under one lock, so two connections that present the same
// token cannot both get the call. The reset comes before the copy, which is why the copy carries
// no token.
std::optional<LiveCallEntry> LiveCallRegistry::server_call_lookup(std::string_view token) {
  auto map = calls_.lock();
  if (map.poisoned()) return std::nullopt;
  for (auto& kv : *map) {
    auto& ref = kv.second.carrier_ref;
    if (ref && *ref == token) {
      ref.reset();
      return kv.second;
    }
  }
  return std::nullopt;
}

// ---- start gate ----

CallStartGuard& CallStartGuard::operator=(CallStartGuard&& other) noexcept {
  // Without this check, assigning a guard to itself would release its own start. Otherwise the
  // start held so far is given back before the other one is taken over.
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
  }
  return *this;
}

void CallStartGuard::release() {
  // The pointer is cleared before the count is lowered, so a second release, or the destructor
  // after one, does nothing.
  if (auto* r = std::exchange(registry_, nullptr)) r->release_start();
}

std::optional<CallStartGuard> LiveCallRegistry::call_start_gate_enter() {
  auto gate = gate_.lock();
  if (gate.poisoned() || gate->installing) return std::nullopt;
  gate->pending_starts += 1;
  // Moving the temporary guard into the result leaves it null. Its destructor therefore does not
  // call release_start, which would lock gate_ again while it is still held here.
  return CallStartGuard(this);
}

void LiveCallRegistry::release_start() {
  auto gate = gate_.lock();
  if (gate.poisoned()) return;
  // The count is unsigned: lowering it at zero would wrap to a huge number and keep the gate from
  // closing.
  if (gate->pending_starts > 0) gate->pending_starts -= 1;
}

InstallGateState LiveCallRegistry::install_gate_try_close() {
  auto gate = gate_.lock();
  // An unreadable gate reports one call, so the installer takes it as busy.
  if (gate.poisoned()) return {true, 1};
  std::uint64_t live = 0;
  {
    // The map is counted while the gate lock is held, so no start can pass between the count and
    // setting `installing`.
    auto map = calls_.lock();
    if (map.poisoned()) {
      live = 1;
    } else {
      // Test sessions never hold up an installation.
      for (const auto& kv : *map) {
        if (kv.second.source == CallSource::twilio || kv.second.source == CallSource::sip) ++live;
      }
    }
  }
  // A registered call whose guard is still held counts twice: one such SIP call gives 1 + 1 = 2.
  // That only postpones the installation. While busy, the gate stays open to new calls.
  std::uint64_t count = live + gate->pending_starts;
  if (count == 0) {
    gate->installing = true;
    return {false, 0};
  }
  return {true, count};
}

void LiveCallRegistry::install_gate_reopen() {
  auto gate = gate_.lock();
  if (gate.poisoned()) return;
  gate->installing = false;
}

// ---- active_calls ----

std::vector<LiveCallSnapshot> active_calls_collect(LiveCallRegistry& registry,
                                                   const CallViewLoader& load_view) {
  std::vector<LiveCallSnapshot> out;
  // The loop runs over copies, so the loader can use the database without a registry lock held.
  for (const LiveCallEntry& entry : registry.live_calls_list()) {
    auto view = load_view(entry.call_id);
    if (!view) continue;  // a missing or unreadable row leaves the call out
    // The phase stays `connecting` when the entry has no live state or its lock is poisoned.
    LiveCallSnapshot snap{std::move(view).value(), CallPhase::connecting, std::nullopt, std::nullopt};
    if (entry.state) {
      auto st = entry.state->lock();
      if (!st.poisoned()) {
        snap.phase = st->phase;
        snap.last_caller_text = st->last_caller_text;
        snap.last_agent_text = st->last_agent_text;
      }
    }
    out.push_back(std::move(snap));
  }
  std::stable_sort(out.begin(), out.end(), [](const LiveCallSnapshot& a, const LiveCallSnapshot& b) {
    return a.call.started_at < b.call.started_at;
  });
  return out;
}

// ---- transcript lines ----

namespace {

// The opening note the session puts first in a conversation starts with one of
// these, whatever the interface language; it is not part of the transcript.
constexpr std::string_view kOpeningNotePrefixes[] = {
    "[Apelul tocmai a început",
    "[La chiamata è appena iniziata",
    "[La llamada acaba de empezar",
};

}  // namespace

std::optional<std::string> transcript_line(ChatRole role, std::string_view text) {
  switch (role) {
    case ChatRole::system:
      return std::nullopt;
    case ChatRole::user:
      for (std::string_view p : kOpeningNotePrefixes) {
        if (text.starts_with(p)) return std::nullopt;
      }
      return "Client: " + std::string(text);
    case ChatRole::assistant:
      // An assistant message without visible text gives no line.
      if (util::trim(text).empty()) return std::nullopt;
      return "Agent: " + std::string(text);
    case ChatRole::tool:
      return "[instrument] " + std::string(first_chars(text, 300));
  }
  return std::nullopt;
}

}  // namespace corvane::engine
