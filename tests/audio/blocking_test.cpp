// The blocking steps of the audio path reached from a task: model load and
// noise suppression come back through the runtime's blocking pool.
#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "engine/denoise/denoise.hpp"
#include "engine/denoise/denoise_async.hpp"
#include "engine/vad/model_async.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {
namespace {

TEST(AudioBlocking, ModelLoadAndDenoiseFromATask) {
  runtime::Runtime rt;
  auto speech = audio_test::fixture_samples("phrase_en.wav");
  auto [loaded, missing, cleaned] = rt.block_on(
      [](runtime::Runtime& rt, std::vector<std::int16_t> s)
          -> boost::asio::awaitable<std::tuple<bool, std::string, std::vector<std::int16_t>>> {
        auto good = co_await vad::vad_model_load_async(rt, audio_test::shipped_model(), 0.55f);
        auto bad = co_await vad::vad_model_load_async(rt, "/nonexistent/silero_vad_v5.onnx", 0.55f);
        auto out = co_await denoise::denoise_utterance_async(rt, std::move(s));
        co_return std::tuple{good.ok(), bad.ok() ? std::string() : bad.error().message, std::move(out)};
      }(rt, speech));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(missing, "nu pot citi /nonexistent/silero_vad_v5.onnx: No such file or directory");
  EXPECT_EQ(cleaned, denoise::denoise_utterance(speech));
}

}  // namespace
}  // namespace corvane::engine
