#pragma once
// Speech providers for tests that answer only when the test says so: every
// `synthesize` or `transcribe` call is recorded and waits for the test's
// answer (an error, or audio / a transcript). No timer is involved, so the
// only timers on the clock are those of the code under test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.hpp"
#include "providers/fallback.hpp"
#include "providers/http/streams.hpp"
#include "providers/provider.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace corvane::testing_speech {

using namespace std::chrono_literals;

// Polls `cond` for up to 10 s of real time.
inline bool eventually(const std::function<bool()>& cond) { return testing::wait_until(cond, 10s); }

inline AudioChunk chunk(std::size_t n, std::uint32_t rate = 16000, std::int16_t value = 1000) {
  return AudioChunk{std::vector<std::int16_t>(n, value), rate};
}

// The calls one gated provider received, in order; each holds the gate its
// caller waits on until the test answers.
template <class Call, class T>
class GatedCalls {
 public:
  explicit GatedCalls(std::string id) : id_(std::move(id)) {}

  // Records the call made of `parts` and its gate, and waits for its answer.
  template <class... Parts>
  Async<Result<T>> wait(Parts... parts) const {
    auto [tx, rx] = runtime::oneshot<Result<T>>();
    {
      std::lock_guard lock(mu_);
      calls_.push_back(Call{std::move(parts)..., std::make_shared<runtime::OneshotSender<Result<T>>>(std::move(tx))});
    }
    cv_.notify_all();
    auto got = co_await rx.recv();
    if (!got) co_return app_error_new("provider", "no answer");
    co_return std::move(*got);
  }

  // The n-th call (0-based), once it has been made.
  Call& at(std::size_t n) const {
    std::unique_lock lock(mu_);
    bool ok = cv_.wait_for(lock, 10s, [&] { return calls_.size() > n; });
    EXPECT_TRUE(ok) << id_ << " got no call " << n;
    if (!ok) throw std::runtime_error("no call");
    return calls_[n];
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return calls_.size();
  }

 private:
  std::string id_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::deque<Call> calls_;
};

class GatedTts final : public TextToSpeech {
 public:
  struct Call {
    std::string text;
    SynthesisOptions options;
    std::shared_ptr<runtime::OneshotSender<Result<AudioStream>>> gate;

    // Answers with a stream holding `items`; the sender feeds it further
    // (dropping it ends the stream).
    runtime::Sender<AudioStreamItem> stream(std::vector<AudioStreamItem> items) {
      auto [tx, rx] = runtime::unbounded_channel<AudioStreamItem>();
      for (auto& item : items) tx.try_send(std::move(item));
      gate->send(Result<AudioStream>(std::move(rx)));
      return std::move(tx);
    }
    void complete(std::vector<AudioStreamItem> items) { stream(std::move(items)).close(); }
    void fail(AppError e) { gate->send(Result<AudioStream>(std::move(e))); }
  };

  explicit GatedTts(std::string id) : id_(id), calls_(std::move(id)) {}
  std::string provider_name() const override { return id_; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override {
    return calls_.wait(std::move(text), std::move(options));
  }
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string) const override { co_return std::vector<VoiceEntry>{}; }
  Async<Result<std::vector<ModelEntry>>> tts_models() const override { co_return std::vector<ModelEntry>{}; }

  // The n-th call (0-based), once it has been made.
  Call& call(std::size_t n) { return calls_.at(n); }
  std::size_t calls() const { return calls_.size(); }

 private:
  std::string id_;
  GatedCalls<Call, AudioStream> calls_;
};

class GatedStt final : public SpeechToText {
 public:
  struct Call {
    AudioClip clip;
    TranscribeOptions options;
    std::shared_ptr<runtime::OneshotSender<Result<Transcript>>> gate;
    void answer(std::string text) { gate->send(Result<Transcript>(Transcript{std::move(text), std::nullopt, std::nullopt})); }
    void fail(AppError e) { gate->send(Result<Transcript>(std::move(e))); }
  };

  explicit GatedStt(std::string id) : id_(id), calls_(std::move(id)) {}
  std::string provider_name() const override { return id_; }
  Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const override {
    return calls_.wait(std::move(clip), std::move(options));
  }
  Async<Result<std::vector<ModelEntry>>> stt_models() const override { co_return std::vector<ModelEntry>{}; }

  Call& call(std::size_t n) { return calls_.at(n); }
  std::size_t calls() const { return calls_.size(); }

 private:
  std::string id_;
  GatedCalls<Call, Transcript> calls_;
};

inline StageConfig link_config(std::string provider, std::string model = "m") {
  return StageConfig{StageKind::cloud, std::move(provider), std::move(model), std::nullopt};
}

// A chain over the given providers, all built, starting on the first.
template <class P>
std::shared_ptr<FallbackChain<P>> chain_of(runtime::Runtime& rt, PipelineStage stage,
                                           std::vector<std::shared_ptr<P>> providers) {
  std::vector<typename FallbackChain<P>::Link> links;
  for (auto& p : providers) links.push_back({link_config(p->provider_name()), p});
  return std::make_shared<FallbackChain<P>>(rt, stage, 0, provider_hub_new(), ProviderContext{}, std::move(links), 0,
                                            std::vector<FallbackSwitch>{});
}

}  // namespace corvane::testing_speech
