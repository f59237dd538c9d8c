// Tool set, post-call payload and caller memory: building a call's tool set
// with every switch on and 20 HTTP tools (preambles included), writing the
// post-call payload of a call with 200 turns, and choosing a frequent
// caller's earlier calls among 100,000 seeded calls under one hold of the
// database lock. CORVANE_BENCH_DIR=DIR reuses a seeded folder
// (`corvane-dev seed-calls DIR 100000`); without it one is seeded first.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "db/calls_seed.hpp"
#include "db/open.hpp"
#include "db/row_query.hpp"
#include "engine/memory/caller_memory.hpp"
#include "engine/tools/tool_set.hpp"
#include "engine/webhooks/webhooks.hpp"
#include "json/value.hpp"

namespace {

using namespace corvane;

void BM_ToolSetBuild(benchmark::State& state) {
  std::vector<ToolDef> tools;
  for (int i = 0; i < 20; ++i) {
    ToolDef t;
    t.id = "t" + std::to_string(i);
    t.name = "tool_" + std::to_string(i);
    t.description = "Looks up the order status by its number and the customer's name.";
    t.enabled = true;
    t.params = {ToolParam{"id", ToolParamType::string, "Order number", true, {}},
                ToolParam{"name", ToolParamType::string, "Customer", false, {"a", "b"}}};
    t.preamble = ToolPreamble{PreambleMode::flexible, {"Un moment", "Verific imediat"}};
    tools.push_back(std::move(t));
  }
  const ConversationTuning tuning;
  for (auto _ : state) {
    engine::SessionToolSet set =
        engine::llm_tool_list_build(0, tools, engine::ToolSwitches{{0, 1, 2}, true, true, true, true});
    engine::tool_prompt_instructions(set, 0, {}, tuning);
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_ToolSetBuild)->Unit(benchmark::kMicrosecond);

void BM_PostCallPayload(benchmark::State& state) {
  CallRecord call;
  call.id = "C1";
  call.agent_id = "ag1";
  call.agent_name = "Ana";
  call.from_number = "+40722000111";
  call.summary = "Clientul a cerut o programare pentru joi la ora 10.";
  call.extracted = {{"nume", "Nume", "Ion Popescu"}, {"data", "Data", "joi 10:00"}};
  std::vector<CallTurn> turns;
  for (std::uint32_t i = 0; i < 200; ++i)
    turns.push_back(CallTurn{"C1", i, i % 2 ? TurnRole::agent : TurnRole::caller,
                             "Bună ziua, aș dori să fac o programare pentru săptămâna viitoare, dacă se poate.",
                             std::int64_t(i) * 3100, {}});
  for (auto _ : state) {
    std::string text = json::dump(engine::post_call_payload_build(call, turns, WebhookFields{}, false));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PostCallPayload)->Unit(benchmark::kMicrosecond);

struct Seeded {
  std::unique_ptr<db::DbLock> lock;
  std::string number;
  std::string agent_id;
  std::int64_t now = 0;
};

Seeded& seeded() {
  static Seeded s = [] {
    Seeded s;
    std::string dir;
    if (const char* env = std::getenv("CORVANE_BENCH_DIR")) {
      dir = env;
    } else {
      dir = (std::filesystem::temp_directory_path() / "corvane_bench_memory").string();
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    const std::string path = (std::filesystem::path(dir) / "corvane.sqlite").string();
    const bool fresh = !std::filesystem::exists(path);
    auto conn = db::db_open_file(path);
    if (!conn) std::abort();
    if (fresh) {
      db::CallSeedOptions o;
      o.calls = 100'000;
      if (!db::calls_seed(*conn, o)) std::abort();
    }
    // The most frequent caller with a number among the real calls. Only the
    // latest 200 calls are looked at, and the seeded callers are spread over
    // two years: the caller's five latest calls are moved to the hours before
    // the last seeded call, and the selection runs a minute after it.
    auto top = conn->query_row(
        "SELECT from_number FROM calls WHERE from_number GLOB '+[0-9]*' AND source IN ('twilio','sip') "
        "GROUP BY from_number ORDER BY COUNT(*) DESC LIMIT 1",
        [](const db::Row& r) { return r.text(0); });
    auto last = conn->query_row("SELECT MAX(started_at) FROM calls", [](const db::Row& r) { return r.integer(0); });
    if (!top || !last) std::abort();
    s.number = *top;
    s.now = *last + 60'000;
    auto latest = db::query_rows(
        *conn,
        "SELECT id FROM calls WHERE from_number = ?1 AND source IN ('twilio','sip') AND status != 'live' "
        "ORDER BY started_at DESC LIMIT 5",
        [](const db::Row& r) { return r.text(0); }, s.number);
    if (!latest) std::abort();
    std::int64_t at = *last;
    for (const std::string& id : *latest) {
      at -= 3'600'000;
      if (!db::execute_params(*conn, "UPDATE calls SET started_at = ?1 WHERE id = ?2", {at, id})) std::abort();
    }
    s.lock = std::make_unique<db::DbLock>(std::move(*conn));
    return s;
  }();
  return s;
}

void BM_CallerMemorySelect(benchmark::State& state) {
  Seeded& s = seeded();
  const CallerMemory settings{true, 720, MemoryScope::all, 5};
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = engine::db_caller_memory_recent_calls(*s.lock, settings, std::nullopt, s.number, CallSource::sip, "",
                                                   s.now);
    if (!r) state.SkipWithError("selection failed");
    found = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["entries"] = double(found);
}
BENCHMARK(BM_CallerMemorySelect)->Unit(benchmark::kMillisecond);

}  // namespace
