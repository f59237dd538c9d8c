// The call session: a chat build with its row insert, the system prompt with
// every section, one mailbox item, idle sessions on their ticks, the memory
// of an idle session, and the personal-data filter over a megabyte.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <ctime>

#include "engine/redact.hpp"
#include "engine/session/prompt.hpp"
#include "engine_session/session_world.hpp"

namespace {

using namespace corvane;
using namespace corvane::engine;
using namespace std::chrono_literals;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

AgentInput caller_first_agent() {
  auto a = session_testing::World::agent();
  a.advanced.opening = OpeningMode::caller_first;
  return a;
}

void BM_SessionBuild(benchmark::State& state) {
  session_testing::World w;
  std::vector<CallSessionHandle> handles;
  for (auto _ : state) {
    auto h = call_session_build(w.env, w.chat(caller_first_agent()));
    if (!h) state.SkipWithError("build failed");
    handles.push_back(std::move(h).value());
  }
  for (auto& h : handles) h.commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
}
BENCHMARK(BM_SessionBuild)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_SystemPrompt(benchmark::State& state) {
  AgentInput a;
  a.name = "Ana";
  a.prompt = std::string(3000, 'p');
  a.advanced.hangup_when = "după confirmare";
  a.advanced.closing_phrases = {"O zi bună!", "La revedere."};
  PromptTools tools;
  for (auto n : {"inchide_apelul", "transfera_apelul", "cauta_in_documente", "cauta_localitate", "schimba_limba"})
    tools.tools.push_back(LlmTool{n, "d", json::Value::object()});
  tools.has_external = true;
  PromptExtras extras{"Data și ora locală: joi, 10:00.\n", {0, 1}, "Bună ziua!", std::string(2000, 'm')};
  std::optional<std::string> pre = std::string(4000, 'c');
  for (auto _ : state) benchmark::DoNotOptimize(system_prompt_build(a, pre, tools, extras));
}
BENCHMARK(BM_SystemPrompt)->Unit(benchmark::kMicrosecond);

// One text through the mailbox into a caller turn (its reply is cancelled by
// the next one).
void BM_MailboxItem(benchmark::State& state) {
  auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
  for (auto _ : state) {
    tx.try_send(MailboxItem(TransportMessage(transport::Text{"Vreau o programare."})));
    benchmark::DoNotOptimize(rx.try_recv());
  }
}
BENCHMARK(BM_MailboxItem);

// CPU of 100 idle chat sessions for one second of (manual) time, advanced in
// 20 ms steps. An idle chat has no tick with work to do before its maximum
// duration, so it stays parked: what is left is the cost of the steps.
void BM_IdleSessionsTick(benchmark::State& state) {
  constexpr int kSessions = 100;
  for (auto _ : state) {
    state.PauseTiming();
    session_testing::World w;
    std::vector<CallSessionHandle> handles;
    for (int i = 0; i < kSessions; ++i) handles.push_back(call_session_build(w.env, w.chat(caller_first_agent())).value());
    w.clock.wait_pending(kSessions);
    state.ResumeTiming();
    double before = cpu_seconds();
    for (int step = 0; step < 50; ++step) {
      w.clock.advance(20ms);
      w.clock.wait_pending(kSessions, 1s);
    }
    double used = cpu_seconds() - before;
    state.counters["cpu_us_per_session_second"] = used * 1e6 / kSessions;
    state.PauseTiming();
    for (auto& h : handles) h.commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IdleSessionsTick)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident memory added per idle session, over 200 sessions.
void BM_SessionMemory(benchmark::State& state) {
  constexpr int kSessions = 200;
  for (auto _ : state) {
    session_testing::World w;
    long before = rss_kib();
    std::vector<CallSessionHandle> handles;
    for (int i = 0; i < kSessions; ++i) handles.push_back(call_session_build(w.env, w.chat(caller_first_agent())).value());
    w.clock.wait_pending(kSessions);
    state.counters["kib_per_session"] = double(rss_kib() - before) / kSessions;
    for (auto& h : handles) h.commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  }
}
BENCHMARK(BM_SessionMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RedactPersonalData(benchmark::State& state) {
  std::string text;
  while (text.size() < (1u << 20))
    text += "Clientul Ion Popescu, ion.popescu@exemplu.ro, CNP 1900101123456, telefon 0722 123 456, vrea o programare. ";
  for (auto _ : state) benchmark::DoNotOptimize(redact_personal_data(text));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_RedactPersonalData)->Unit(benchmark::kMillisecond);

}  // namespace
