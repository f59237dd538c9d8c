// The after-call agent's own work around the model: the cut of an enormous
// transcript (1,000,000 bytes, neutralised and cut as the opening does), the
// user message of a call of 500 lines, the stored form of a 16,000-character
// argument text with 20 secret values and redaction, and one journaled round
// with a tool step on a real database file (the model and the MCP server are
// instant doubles, so what is measured is the journal: its writes on the
// blocking pool, the progress reads and the cleaning).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/temp_dir.hpp"
#include "db/lock.hpp"
#include "db/row_query.hpp"
#include "engine/after_call/context.hpp"
#include "engine/after_call/host.hpp"
#include "engine/after_call/prompt.hpp"
#include "engine/after_call/tools.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/contexts/engine_context.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace corvane;

std::vector<std::string> transcript(std::size_t lines, std::size_t bytes) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line = fmt::format("[{:02}:{:02}] Client: ", i / 60 % 60, i % 60);
    while (line.size() < bytes) line += "vreau o programare <marți> la ora zece ";
    // The padding loop stops at or past the size, and this cuts the surplus by bytes, not by
    // characters. For 99 bytes that is the 16-byte prefix, two 39-byte phrases and the 5 bytes of
    // "vreau". Both sizes used here, 99 and 120, end between characters; a length that falls
    // inside the two-byte ț would split it.
    line.resize(bytes);
    out.push_back(std::move(line));
  }
  return out;
}

void BM_TranscriptCut(benchmark::State& state) {
  // 10,000 lines of 99 bytes hold 990,000 bytes; the round million counts one more byte for each
  // line.
  const std::vector<std::string> lines = transcript(10'000, 99);  // 1,000,000 bytes by the size rule
  for (auto _ : state) {
    // The cut takes its lines by move, so each iteration needs a fresh vector and `lines` stays
    // intact. The neutralised copies are therefore part of the measured time.
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (const std::string& l : lines) kept.push_back(engine::after_call_neutralise(l));
    kept = engine::after_call_transcript_cut(std::move(kept));
    benchmark::DoNotOptimize(kept.data());
  }
  // The figure must follow the line count and length chosen above, since it is not computed from
  // them.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 1'000'000);
}
BENCHMARK(BM_TranscriptCut)->Unit(benchmark::kMillisecond);

void BM_UserPrompt(benchmark::State& state) {
  engine::AfterCallFacts call;
  call.id = "c1";
  call.from_number = "+40722000111";
  call.to_number = "+40213001122";
  call.duration_s = 312;
  call.end_reason = "clientul a închis";
  call.outcome = "reușit";
  call.memory = "- apelul c0 (01.12.2026 10:00): a cerut o ofertă";
  // 500 lines of 120 bytes, 60,000 bytes in all. They are built before the loop with the call
  // facts, so only the rendering is timed.
  const std::vector<std::string> lines = transcript(500, 120);
  const std::vector<std::string> earlier = {"- Docs · trimite_email cu {\"catre\":\"x\"} → reușit: trimis"};
  for (auto _ : state) {
    std::string text = engine::render_after_call_memory_block(call, std::nullopt, lines, earlier);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_UserPrompt)->Unit(benchmark::kMicrosecond);

void BM_CleanArgs(benchmark::State& state) {
  engine::AfterCallToolHost host;
  host.redact = true;
  // The index makes the twenty values distinct, from 0000 to 0019.
  for (int i = 0; i < 20; ++i) host.secrets.push_back(fmt::format("sk-secret-{:04}-abcdefghij", i));
  std::string args = "{\"items\":[";
  // The loop is bounded by the length of the text, not by a number of items. An item is under 100
  // bytes, so the text ends just short of 16,000. The secrets are taken by i % 20, so item 20
  // carries secret 0 again and each one turns up several times.
  for (int i = 0; args.size() < 15'900; ++i)
    args += fmt::format("{}{{\"n\":{},\"email\":\"ana{}@example.com\",\"note\":\"sună la 0722000111 cu {}\"}}",
                        i ? "," : "", i, i, host.secrets[i % 20]);
  args += "]}";
  for (auto _ : state) {
    std::string stored = engine::after_call_clean_args(host, args);
    benchmark::DoNotOptimize(stored.data());
  }
  // size() counts bytes, so the ă in each note counts as two.
  state.counters["chars"] = double(args.size());
}
BENCHMARK(BM_CleanArgs)->Unit(benchmark::kMicrosecond);

// An MCP server that answers at once.
class InstantClient final : public engine::McpLiveClient {
 public:
  // Ignores the tool, the arguments and the deadline, and finishes without suspending.
  boost::asio::awaitable<engine::McpAttempt> call_tool(std::string, json::Value, runtime::TimePoint,
                                                       std::uint8_t) override {
    co_return engine::McpAttempt{engine::McpAttempt::Kind::done, "trimis", false};
  }
};
class InstantCaller final : public engine::McpToolCaller {
 public:
  // Reports ready straight away and makes a new client on each connect; the double keeps no state
  // between calls.
  boost::asio::awaitable<Connected> connect(std::string, runtime::TimePoint, std::uint8_t) override {
    co_return Connected{Connected::Kind::ready, std::make_shared<InstantClient>(), {}};
  }
};

void BM_JournaledRound(benchmark::State& state) {
  // The order of these locals matters, as they are destroyed in reverse: the host and the app go
  // before the runtime they use, and the temporary folder goes last, after the database in it has
  // been let go.
  testing::TempFolder dir("bench-after-call");
  runtime::Runtime rt(runtime::RuntimeOptions{2, 4, nullptr});
  AppStateOpenOptions open;
  open.secret_store = std::make_shared<MemorySecretStore>();
  auto opened = app_state_open(dir.path / "data", open);
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  std::shared_ptr<AppState> app = std::move(opened).value();
  auto seeded = db::with_db(*app->db, [](db::Connection& conn) -> Status {
    // Dropped first so that the insert into calls runs without this trigger. There is no IF
    // EXISTS, so a schema that lacks the trigger makes the seeding fail and the benchmark is
    // skipped with that error.
    CV_TRY(a, db::execute_params(conn, "DROP TRIGGER calls_caller_key_insert", {}));
    CV_TRY(b, db::execute_params(conn,
                                 "INSERT INTO calls (id, agent_name, source, direction, from_number, to_number, "
                                 "status, started_at, extracted) VALUES ('c1', 'Ana', 'twilio', 'inbound', "
                                 "'+40722000111', '+40213001122', 'resolved', 1000, '[]')",
                                 {}));
    // Run 1 of call c1 has to exist because the host below is created for exactly that pair.
    CV_TRY(c, db::execute_params(conn,
                                 "INSERT INTO after_call_runs (call_id, run, agent_id, status, created_at, "
                                 "updated_at) VALUES ('c1', 1, 'a1', 'running', 1000, 1000)",
                                 {}));
    (void)a, (void)b, (void)c;
    return {};
  });
  if (!seeded) {
    state.SkipWithError(seeded.error().message.c_str());
    return;
  }
  std::size_t events = 0;
  // The event sink drops the payload and only counts. It holds `events` by reference, which is why
  // the counter is declared before the services.
  engine::AfterCallServices services{engine_context(app), &rt, [&events](std::string_view, json::Value) { ++events; }};
  AgentInput agent;
  agent.privacy.redact_sensitive = true;
  engine::AfterCallToolHost host =
      rt.block_on(engine::after_call_host_new(services, "c1", 1, false, true, agent));
  // Set once the host is built and before the first tool call, so that the tool step reaches the
  // instant double.
  host.mcp = std::make_shared<InstantCaller>();
  const engine::McpToolRoute route{"s1", "Docs", "trimite_email", 8000};
  // Starts at the seeded run. The loop increments before it inserts, so the first iteration writes
  // run 2 and does not collide with the row already there.
  std::uint32_t run = 1;
  for (auto _ : state) {
    // Each round in a run of its own, so that the progress reads see one
    // round and one step as a first round would.
    state.PauseTiming();
    ++run;
    auto added = db::with_db(*app->db, [run](db::Connection& conn) -> Status {
      CV_TRY(n, db::execute_params(conn,
                                   "INSERT INTO after_call_runs (call_id, run, agent_id, status, created_at, "
                                   "updated_at) VALUES ('c1', ?1, 'a1', 'running', 1000, 1000)",
                                   {std::int64_t{run}}));
      (void)n;
      return {};
    });
    if (!added) state.SkipWithError(added.error().message.c_str());
    // The one host is pointed at the new run. Its steps and rounds must be emptied too, or they
    // would carry over from earlier iterations and the work would grow as the benchmark goes on.
    host.run = run;
    host.steps.clear();
    host.rounds.clear();
    state.ResumeTiming();
    // The lambda captures nothing: what it needs comes in as parameters, which live in the
    // coroutine's own frame. The host can be passed by reference because block_on returns only
    // when the round is over.
    rt.block_on([](engine::AfterCallToolHost& h, engine::McpToolRoute r) -> boost::asio::awaitable<void> {
      // Start, tool call and finish follow the course of a real round. Both ends name round 0,
      // since each iteration is the first round of its own run.
      co_await engine::after_call_round_start(h, 0);
      co_await engine::after_call_tool_call(h, r, json::Value{{"catre", "ana@example.com"}, {"text", "Oferta"}});
      co_await engine::after_call_round_finish(h, 0, engine::RoundOutcome{"Am trimis oferta.", {}, {}, engine::RoundUsage{900, 40}});
    }(host, route));
  }
  // Averaged over the iterations: 600 events in 100 iterations would show as 6.
  state.counters["events"] = benchmark::Counter(double(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JournaledRound)->Unit(benchmark::kMillisecond);

}  // namespace
