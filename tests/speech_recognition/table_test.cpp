// The speech-to-text table builds the Deepgram, Sarvam AI and Gemini
// clients from a stage choice, each reaching its fake service.
#include "provider_registry/registry_fixture.hpp"
#include "providers/factories.hpp"
#include "speech_recognition/transcribe_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;

// Builds a client per row through the same table call the program uses, then sends one real
// transcription to the fake, so a row passes only if key, base address, model and language all
// reach the service.
TEST(SpeechToTextTable, BuildsEachClientForItsStage) {
  LangScope en{1};
  runtime::Runtime rt;
  testing::FakeProvider fake({.providers = {"deepgram", "sarvam", "gemini_voice"}});
  registry_testing::World w;
  struct Case {
    std::string id;
    std::string model;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {"deepgram", "nova-3", "ro-RO"},
      {"deepgram", "flux-general-en", std::nullopt},
      {"sarvam", "saaras:v4", "hi-IN"},
      {"gemini", "", "ro-RO"},
  };
  // Deepgram has two rows, so its key and base override are simply written twice with equal
  // values.
  for (const auto& c : cases) w.put("provider:" + c.id, "key-" + c.id);
  ProviderContext ctx = w.context();
  for (const auto& c : cases) ctx.base_overrides[c.id] = fake.base();
  for (const auto& c : cases) {
    StageConfig stage;
    stage.provider = c.id;
    stage.model = c.model;
    auto built = stt_provider_build(*w.state->providers, ctx, stage);
    ASSERT_TRUE(built.ok()) << c.id << ": " << built.error().text();
    EXPECT_EQ((*built)->provider_name(), c.id);
    auto heard = transcribe(rt, **built, clip_ms(16000, 1000), opts(c.model, c.language));
    ASSERT_TRUE(heard.ok()) << c.id << ": " << heard.error().text();
    // A 1000 ms clip at 16000 Hz holds 16000 samples of two bytes, hence 32000 bytes.
    EXPECT_EQ(heard->text, "heard 32000 bytes at 16000 Hz") << c.id;
    EXPECT_EQ(heard->duration_ms, 1000u);
  }
}

}  // namespace
}  // namespace corvane
