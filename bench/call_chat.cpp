// A chat test session end to end on the real session task, store and
// teardown, with an instant scripted model:
//   chat_turn  a caller text sent → the agent's answer stored and announced
//              (`call:turn`)
//   teardown   the end sent → the call's last `data:changed` (final row,
//              summary request and its storing; no webhook)
#include <benchmark/benchmark.h>

#include "engine/session/teardown.hpp"
#include "engine_session/session_world.hpp"

namespace corvane::session_testing {
namespace {

using engine::SessionCommand;

void BM_chat_turn(benchmark::State& state) {
  World w;
  auto handle = engine::call_session_build(w.env, w.chat(World::agent()));
  if (!handle.ok() || !w.host->wait_for("call:turn", 1, "\"role\":\"agent\"")) {
    state.SkipWithError("the session did not start");
    return;
  }
  std::size_t agent_turns = 1;
  for (auto _ : state) {
    handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Aș vrea o programare."});
    if (!w.host->wait_for("call:turn", ++agent_turns, "\"role\":\"agent\"")) {
      state.SkipWithError("no answer");
      break;
    }
  }
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  w.wait_end();
}
BENCHMARK(BM_chat_turn)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_teardown(benchmark::State& state) {
  World w;
  w.env.teardown = engine::call_session_teardown;
  std::size_t ends = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto handle = engine::call_session_build(w.env, w.chat(World::agent()));
    const std::string id = handle.ok() ? handle->call_id : "";
    bool ready = handle.ok() && w.host->wait_for("call:turn", 1, "\"call_id\":\"" + id + "\",\"turn\":{\"at_ms\"");
    w.model->push(text_answer("Da."));
    w.model->push(text_answer(R"({"rezumat":"Programare.","verdict":"reusit","date":[]})"));
    ready = ready && handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Salut"}) &&
            w.host->wait_for("call:turn", 3, "\"call_id\":\"" + id + "\"");
    if (!ready) {
      state.SkipWithError("the session did not start");
      break;
    }
    ends += 1;
    state.ResumeTiming();
    handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
    // The call's data:changed: the start's, the end's first and its last.
    if (!w.host->wait_for("data:changed", 3, "\"id\":\"" + id + "\"")) {
      state.SkipWithError("no end");
      break;
    }
    state.PauseTiming();
    handle->task.wait();
    state.ResumeTiming();
  }
  state.counters["calls"] = double(ends);
}
BENCHMARK(BM_teardown)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::session_testing
