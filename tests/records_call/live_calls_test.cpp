/*
 * Tests the registry of running calls together with the gate that keeps call starts and update
 * installs apart. A start enters the gate, registers its entry under a session key and then
 * releases its guard; the entry is later removed by call id. Closing the gate for an install
 * succeeds only when no telephone call is registered and no start is in progress. Copies of an
 * entry share sender and state, so a sender is destroyed with its last copy. A lock whose holder
 * threw is poisoned, and the registry then answers with fixed fallbacks. Snapshots of active calls
 * and transcript lines are tested last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/live_calls.hpp"
#include "i18n/language.hpp"

namespace corvane::engine {

// A nested type has the access of its enclosing class, so this one can reach calls_ and gate_ and
// poison either alone.
struct LiveCallRegistry::TestAccess {
  static void poison_map(LiveCallRegistry& r) { poison(r.calls_); }
  static void poison_gate(LiveCallRegistry& r) { poison(r.gate_); }
  template <typename L>
  static void poison(L& lock) {
    try {
      auto g = lock.lock();
      // g is still held here; it is released while the exception unwinds, and that is what poisons
      // the lock.
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

using Access = LiveCallRegistry::TestAccess;

// Counts its own destruction in closed, which makes the end of a shared sender visible to a test.
// The counter may be null, and one that is passed must outlive the entries holding the sender.
class FakeSender : public SessionCommandSender {
 public:
  explicit FakeSender(std::atomic<int>* closed = nullptr) : closed_(closed) {}
  ~FakeSender() override {
    if (closed_) closed_->fetch_add(1);
  }
  bool send(SessionCommand) override { return true; }

 private:
  std::atomic<int>* closed_;
};

// Each call makes a new sender and a new state, so two entries share them only by copying. The
// default source is a telephone call, which counts as busy for the gate.
LiveCallEntry entry(std::string key, std::string call_id, CallSource source = CallSource::twilio,
                    std::atomic<int>* closed = nullptr) {
  return LiveCallEntry{std::move(key), std::move(call_id), std::nullopt,
                       std::make_shared<FakeSender>(closed), std::make_shared<LiveCallState>(), source};
}

TEST(LiveCallRegistry, RegisterReplacesSameKeyAndRemoveTakesFirstByCallId) {
  LiveCallRegistry reg;
  std::atomic<int> closed{0};
  reg.live_call_register(entry("k1", "c1", CallSource::sip, &closed));
  reg.live_call_register(entry("k1", "c1b", CallSource::sip));  // replaces and drops the first
  EXPECT_EQ(closed.load(), 1);
  reg.live_call_register(entry("k2", "c2"));
  EXPECT_EQ(reg.live_calls_list().size(), 2u);

  EXPECT_FALSE(reg.live_call_remove("c1"));  // replaced, no longer there
  EXPECT_FALSE(reg.live_call_remove("unknown"));
  EXPECT_EQ(reg.live_calls_list().size(), 2u);

  auto removed = reg.live_call_remove("c1b");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->session_key, "k1");
  ASSERT_EQ(reg.live_calls_list().size(), 1u);
  EXPECT_EQ(reg.live_calls_list()[0].call_id, "c2");
}

TEST(LiveCallRegistry, FindByCallIdOrSessionKeySharesSenderAndState) {
  LiveCallRegistry reg;
  auto e = entry("k1", "c1", CallSource::test_chat);
  auto state = e.state;
  reg.live_call_register(std::move(e));
  auto by_call = reg.live_call_find("c1");
  ASSERT_TRUE(by_call);
  EXPECT_EQ(by_call->session_key, "k1");
  EXPECT_EQ(by_call->state, state);
  auto by_key = reg.live_call_find_session("k1");
  ASSERT_TRUE(by_key);
  EXPECT_EQ(by_key->commands, by_call->commands);
  EXPECT_FALSE(reg.live_call_find("k1"));
  EXPECT_FALSE(reg.live_call_find_session("c1"));
  EXPECT_EQ(reg.live_calls_list().size(), 1u);  // finding takes nothing out
  Access::poison_map(reg);
  EXPECT_FALSE(reg.live_call_find("c1"));
  EXPECT_FALSE(reg.live_call_find_session("k1"));
}

TEST(LiveCallRegistry, DroppingTheRemovedEntryClosesItsSender) {
  LiveCallRegistry reg;
  std::atomic<int> closed{0};
  reg.live_call_register(entry("k", "c", CallSource::twilio, &closed));
  auto listed = reg.live_calls_list();  // a clone shares the sender
  { auto removed = reg.live_call_remove("c"); }
  // The copy in listed still holds the sender, so removing the entry closes nothing yet.
  EXPECT_EQ(closed.load(), 0);
  listed.clear();
  EXPECT_EQ(closed.load(), 1);
}

TEST(StartGate, OnlyTestSessionsRunningLetsTheInstallStart) {
  LiveCallRegistry reg;
  reg.live_call_register(entry("a", "c1", CallSource::test_voice));
  reg.live_call_register(entry("b", "c2", CallSource::test_chat));
  // The two test sessions aren't counted. Success also closes the gate, which is why the next
  // start is refused.
  EXPECT_EQ(reg.install_gate_try_close(), (InstallGateState{false, 0}));
  EXPECT_FALSE(reg.call_start_gate_enter());
}

TEST(StartGate, OneSipCallAndOneStartInProgressAreBusyTwo) {
  LiveCallRegistry reg;
  reg.live_call_register(entry("a", "c1", CallSource::sip));
  auto guard = reg.call_start_gate_enter();
  ASSERT_TRUE(guard);
  // One sip call plus one unreleased guard make 2; releasing the guard leaves 1, and removing the
  // call leaves 0.
  EXPECT_EQ(reg.install_gate_try_close(), (InstallGateState{true, 2}));
  guard->release();
  EXPECT_EQ(reg.install_gate_try_close(), (InstallGateState{true, 1}));
  reg.live_call_remove("c1");
  EXPECT_EQ(reg.install_gate_try_close(), (InstallGateState{false, 0}));
}

TEST(StartGate, ClosedRefusesStartsUntilReopened) {
  LiveCallRegistry reg;
  ASSERT_EQ(reg.install_gate_try_close(), (InstallGateState{false, 0}));
  EXPECT_FALSE(reg.call_start_gate_enter());
  EXPECT_FALSE(reg.call_start_gate_enter());
  reg.install_gate_reopen();
  auto guard = reg.call_start_gate_enter();
  EXPECT_TRUE(guard);
}

TEST(StartGate, ExtraReleasesNeverGoBelowZero) {
  LiveCallRegistry reg;
  auto g1 = reg.call_start_gate_enter();
  ASSERT_TRUE(g1);
  g1->release();
  g1->release();  // a released guard does nothing
  auto moved = std::move(*g1);
  moved.release();
  { auto g2 = reg.call_start_gate_enter(); }  // released by destruction
  // Three releases for the single start of g1 and the destruction of g2 must leave the counter at
  // exactly 0.
  EXPECT_EQ(reg.install_gate_try_close(), (InstallGateState{false, 0}));
}

TEST(StartGate, RefusalBecomesConflictInTheInterfaceLanguage) {
  ui_language_set(1);
  AppError e = call_start_refused_error();
  EXPECT_EQ(e.code, "conflict");
  EXPECT_EQ(e.message, "Corvane is installing an update and restarting; the call can't be answered right now.");
  ui_language_set(0);
}

TEST(PoisonedLocks, MapFallbacks) {
  LiveCallRegistry reg;
  reg.live_call_register(entry("a", "c1", CallSource::test_chat));
  Access::poison_map(reg);
  reg.live_call_register(entry("b", "c2"));  // dropped
  EXPECT_TRUE(reg.live_calls_list().empty());
  EXPECT_FALSE(reg.live_call_remove("c1"));
  // With the calls unreadable the answer is busy with a count of 1, though only a test chat was
  // registered before. The gate isn't closed by this, so a start still passes.
  EXPECT_EQ(reg.install_gate_try_close(), (InstallGateState{true, 1}));
  EXPECT_TRUE(reg.call_start_gate_enter());  // the gate itself is sound
}

// A poisoned gate refuses starts and reports busy, so neither a call nor an install goes ahead.
// Reopening doesn't mend it.
TEST(PoisonedLocks, GateFallbacks) {
  LiveCallRegistry reg;
  auto guard = reg.call_start_gate_enter();
  ASSERT_TRUE(guard);
  Access::poison_gate(reg);
  EXPECT_FALSE(reg.call_start_gate_enter());
  EXPECT_EQ(reg.install_gate_try_close(), (InstallGateState{true, 1}));
  guard->release();  // does nothing, and does not fail
  reg.install_gate_reopen();
  EXPECT_FALSE(reg.call_start_gate_enter());
}

// Many doors start and end calls at once while an updater tries to install.
// While the gate is closed no start may pass and no telephone call may run;
// afterwards the registry is empty and the gate is idle.
TEST(LiveCallRegistryStress, ConcurrentStartsEndsAndInstalls) {
  LiveCallRegistry reg;
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 3000;
  std::atomic<bool> installing{false};
  std::atomic<bool> violation{false};
  std::atomic<int> started{0}, refused{0}, closed{0}, installs{0};
  std::atomic<int> workers_left{kThreads};

  std::thread updater([&] {
    while (workers_left.load() > 0) {
      InstallGateState s = reg.install_gate_try_close();
      if (s.busy) {
        if (s.count == 0) violation = true;
        continue;
      }
      // Set only while the gate is closed. It is cleared before install_gate_reopen, since a
      // worker let in after the reopening could otherwise still read true and report a false
      // violation.
      installing = true;
      for (const auto& e : reg.live_calls_list()) {
        if (e.source == CallSource::twilio || e.source == CallSource::sip) violation = true;
      }
      installs.fetch_add(1);
      std::this_thread::yield();
      installing = false;
      reg.install_gate_reopen();
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        auto guard = reg.call_start_gate_enter();
        if (!guard) {
          refused.fetch_add(1);
          continue;
        }
        if (installing.load()) violation = true;
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        auto source = static_cast<CallSource>(i % 4);
        reg.live_call_register(entry("key-" + id, id, source, &closed));
        // Released only after the entry is registered. In the other order there would be a moment
        // when neither the guard nor the entry counts, and the updater could close the gate over a
        // running call.
        guard->release();
        started.fetch_add(1);
        if (i % 7 == 0) (void)reg.live_calls_list();
        auto removed = reg.live_call_remove(id);
        if (!removed || removed->call_id != id) violation = true;
      }
      workers_left.fetch_sub(1);
    });
  }
  for (auto& w : workers) w.join();
  updater.join();

  EXPECT_FALSE(violation.load());
  EXPECT_EQ(started.load() + refused.load(), kThreads * kCallsPerThread);
  EXPECT_EQ(closed.load(), started.load());  // every entry dropped, every sender closed
  EXPECT_TRUE(reg.live_calls_list().empty());
  EXPECT_EQ(reg.install_gate_try_close(), (InstallGateState{false, 0}));
}

TEST(ActiveCalls, EarliestStartFirstWithLivePhaseAndRowsThatExist) {
  LiveCallRegistry reg;
  std::map<std::string, std::int64_t> rows = {{"c3000", 3000}, {"c1000", 1000}, {"c2000", 2000}, {"tie", 2000}};
  // Runs before c1000b and cp join rows, so those two are registered once, with the states
  // prepared below.
  for (const auto& [id, at] : rows) reg.live_call_register(entry("k-" + id, id));
  reg.live_call_register(entry("k-gone", "gone"));  // its row was deleted
  auto busy = entry("k-busy", "c1000b");
  {
    auto st = busy.state->lock();
    st->phase = CallPhase::speaking;
    st->last_caller_text = "Alo";
    st->last_agent_text = "Bună ziua";
  }
  rows["c1000b"] = 1000;
  reg.live_call_register(busy);
  auto poisoned = entry("k-p", "cp");
  {
    // Filled before the lock is poisoned, so the snapshot could show tool and x only by ignoring
    // the poison.
    auto st = poisoned.state->lock();
    st->phase = CallPhase::tool;
    st->last_caller_text = "x";
  }
  Access::poison(*poisoned.state);
  rows["cp"] = 500;
  reg.live_call_register(poisoned);

  int loads = 0;
  auto snapshots = active_calls_collect(reg, [&](const std::string& id) -> Result<CallRecord> {
    ++loads;
    auto it = rows.find(id);
    if (it == rows.end()) return app_error_db_no_rows();
    CallRecord c;
    c.id = id;
    c.started_at = it->second;
    return c;
  });
  // Four entries from rows plus gone, c1000b and cp make seven loads; gone has no row and is
  // skipped without failing the rest, which leaves six.
  EXPECT_EQ(loads, 7);
  ASSERT_EQ(snapshots.size(), 6u);
  std::vector<std::int64_t> order;
  for (const auto& s : snapshots) order.push_back(s.call.started_at);
  EXPECT_EQ(order, (std::vector<std::int64_t>{500, 1000, 1000, 2000, 2000, 3000}));
  EXPECT_EQ(snapshots[0].call.id, "cp");
  EXPECT_EQ(snapshots[0].phase, CallPhase::connecting);  // poisoned state: no texts
  EXPECT_FALSE(snapshots[0].last_caller_text);
  // The order of the two calls started at 1000 isn't fixed here, so c1000b is looked up by id.
  for (const auto& s : snapshots) {
    if (s.call.id == "c1000b") {
      EXPECT_EQ(s.phase, CallPhase::speaking);
      EXPECT_EQ(s.last_caller_text, "Alo");
      EXPECT_EQ(s.last_agent_text, "Bună ziua");
    } else if (s.call.id != "cp") {
      EXPECT_EQ(s.phase, CallPhase::connecting);
    }
  }
}

TEST(TranscriptLine, Roles) {
  // 500 characters in three runs: the first 300 are the x and y runs, so a z in the line would
  // show a cut made too late.
  const std::string tool500 = std::string(100, 'x') + std::string(200, 'y') + std::string(200, 'z');
  std::string ro300;
  // Each ș takes two bytes in UTF-8, so 300 of them are 600 bytes. Together with the case that
  // appends ăâ this shows that the limit counts characters and not bytes.
  for (int i = 0; i < 300; ++i) ro300 += "ș";
  // A line without a value means the message is left out of the transcript. That happens to system
  // messages and blank agent texts, but an empty user text still gives a line. A user text is
  // dropped when it starts with one of the bracketed call-start notices, whatever follows; the
  // match is case-sensitive and only at the start. Kept texts aren't trimmed.
  struct Case {
    ChatRole role;
    std::string text;
    std::optional<std::string> line;
  } cases[] = {
      {ChatRole::system, "You are an agent", std::nullopt},
      {ChatRole::user, "Bună ziua", "Client: Bună ziua"},
      {ChatRole::user, "", "Client: "},
      {ChatRole::user, "  spaced  ", "Client:   spaced  "},
      {ChatRole::user, "[Apelul tocmai a început. Ora 10:00]", std::nullopt},
      {ChatRole::user, "[La chiamata è appena iniziata", std::nullopt},
      {ChatRole::user, "[La llamada acaba de empezar: hola]", std::nullopt},
      {ChatRole::user, "hola [La llamada acaba de empezar", "Client: hola [La llamada acaba de empezar"},
      {ChatRole::user, "[apelul tocmai a început", "Client: [apelul tocmai a început"},
      {ChatRole::assistant, "   ", std::nullopt},
      {ChatRole::assistant, "", std::nullopt},
      {ChatRole::assistant, "\xC2\xA0\xE3\x80\x80\n", std::nullopt},  // no-break and ideographic spaces
      {ChatRole::assistant, " Sigur. ", "Agent:  Sigur. "},
      {ChatRole::tool, tool500, "[instrument] " + tool500.substr(0, 300)},
      {ChatRole::tool, ro300 + "ăâ", "[instrument] " + ro300},
      {ChatRole::tool, "", "[instrument] "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript_line(c.role, c.text), c.line) << c.text;
  }
}

}  // namespace
}  // namespace corvane::engine
