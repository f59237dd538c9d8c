// Time per record of a streamed answer read directly from the provider's
// stream (a chain whose active link is its last) and through the relay (a
// chain with a backup), in one run: the difference is what the relay adds.
#include <benchmark/benchmark.h>

#include "platform/secret_store_memory.hpp"
#include "providers/fallback.hpp"
#include "providers/fallback_relay.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

// A producer task sends one long answer into a bounded channel, the model returns the channel's
// reading end, and read_answer drains whatever stream the fallback chain gives it. Both provider
// ids lead to the same model object, so the records are equal with and without a backup. The chain
// is built once per run, outside the timed loop, and each iteration reads one complete answer from
// it.
constexpr int kRecords = 20'000;

// Streams kRecords text pieces (a clause end every eighth) and the end
// record, as fast as the reader takes them.
Async<void> produce(runtime::Sender<LlmStreamItem> tx) {
  for (int i = 0; i < kRecords; ++i) {
    std::string piece = i % 8 == 7 ? "programare, " : "cuvânt ";
    auto send = tx.send(LlmStreamEvent(llm::TextDelta{std::move(piece)}));
    // A failed send ends the producer at once, and the end record is not sent either.
    if (!co_await std::move(send)) co_return;
  }
  auto end = tx.send(LlmStreamEvent(llm::Finished{TokenUsage{1, 2}, StopReason::Stop}));
  co_await std::move(end);
}

class StreamingModel : public LanguageModel {
 public:
  explicit StreamingModel(runtime::Runtime& rt) : rt_(&rt) {}
  std::string provider_name() const override { return "bench"; }
  Async<Result<LlmEventStream>> chat_stream(ChatRequest) const override {
    // Each request gets its own channel. With 64 records unread the producer has to wait, so its
    // pace follows the reader's.
    auto [tx, rx] = runtime::bounded_channel<LlmStreamItem>(64);
    // The producer runs detached, so the stream is returned without waiting for the answer to be
    // complete.
    rt_->spawn(produce(std::move(tx))).detach();
    co_return std::move(rx);
  }
  Async<Result<std::vector<ModelEntry>>> llm_models() const override { co_return std::vector<ModelEntry>{}; }

 private:
  // Not owned: the runtime must outlive the model. The benchmark declares it first, so it is
  // destroyed after the hub, the model and the chain.
  runtime::Runtime* rt_;
};

Async<std::size_t> read_answer(std::shared_ptr<LlmFallbackChain> chain) {
  ChatRequest request;
  request.messages.push_back(ChatMessage{ChatRole::user, "salut", {}, {}, {}});
  auto start = fallback_llm_stream(std::move(chain), std::move(request));
  Result<LlmEventStream> stream = co_await std::move(start);
  std::size_t bytes = 0;
  for (;;) {
    auto next = stream->recv();
    std::optional<LlmStreamItem> item = co_await std::move(next);
    // An empty item is the loop's only way out; the Finished record alone does not stop it.
    if (!item) break;
    if (const auto* ev = std::get_if<LlmStreamEvent>(&*item))
      if (const auto* t = std::get_if<llm::TextDelta>(ev)) bytes += t->text.size();
  }
  co_return bytes;
}

void BM_AnswerRecords(benchmark::State& state) {
  const bool relayed = state.range(0) != 0;
  runtime::Runtime rt({.network_threads = 2});
  auto hub = std::make_shared<ProviderHub>(HttpClient(), BaseOverrides{});
  auto model = std::make_shared<StreamingModel>(rt);
  for (const char* id : {"openai", "groq"}) {
    hub->register_llm(id, [model](const ProviderContext&, const StageConfig&) -> Result<std::shared_ptr<LanguageModel>> {
      return std::shared_ptr<LanguageModel>(model);
    });
  }
  ProviderContext ctx = provider_context_build(*hub, secret_vault_with_store(std::make_shared<MemorySecretStore>()), "");
  StageFallbacks fallbacks;
  // Without this entry the first link is also the last.
  if (relayed) fallbacks.llm = StageConfig{StageKind::cloud, "groq", "b", std::nullopt};
  auto chain = rt.block_on(fallback_build_llm_chain(rt, StageConfig{StageKind::cloud, "openai", "a", std::nullopt},
                                                    fallbacks, false, 0, hub, ctx));
  if (!chain) {
    state.SkipWithError(chain.error().text().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rt.block_on(read_answer(*chain)));
  // The Finished record is left out of the count: 20,000 of the 20,001 sent.
  state.SetItemsProcessed(state.iterations() * kRecords);
  // The inverted rate is the time per record in seconds: 200,000 records in 0.02 s are 10,000,000
  // per second, hence 100 ns each.
  state.counters["ns_per_record"] =
      benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(relayed ? "through the relay" : "provider stream directly");
}
// Wall time is used because the producer runs on the runtime's threads, whose work the calling
// thread's CPU time would miss.
BENCHMARK(BM_AnswerRecords)->ArgName("relayed")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
