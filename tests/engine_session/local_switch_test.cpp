// A live change of language to a profile whose voice is a local engine, as
// a call takes it: the catalogue the call starts with is the one read from
// the models folder, so a voice installed there is accepted and one
// removed from it is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.hpp"
#include "engine/languages/language_support.hpp"
#include "engine/languages/profiles.hpp"
#include "engine/session/services.hpp"
#include "engine/session/session.hpp"
#include "local_models/catalog.hpp"
#include "providers/defaults.hpp"

namespace corvane::engine {
namespace {

StageConfig piper(std::string voice) { return StageConfig{StageKind::local, "local_piper", std::move(voice), std::nullopt}; }

// A voice as the local model store leaves it installed: its folder with
// the model files and the ready marker.
void install_voice(const std::filesystem::path& models, const std::string& id, const std::string& language) {
  const auto folder = models / id;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "model.onnx") << "onnx";
  std::ofstream(folder / "voice.onnx.json") << "{}";
  std::ofstream(folder / ".ready.json") << R"({"id":")" << id << R"(","kind":"tts","engine":"piper","name":")" << id
                                        << R"(","size_bytes":4,"imported":false,"language":")" << language << R"("})";
}

TEST(LocalLanguageSwitch, AVoiceInstalledInTheModelsFolderIsTakenAndARemovedOneRefused) {
  local_catalogue_hooks_install(local_models::local_catalogue_hooks_make());
  corvane::testing::TempFolder models("models");
  install_voice(models.path, "piper-ro_RO-mihai-medium", "ro-RO");
  install_voice(models.path, "piper-en_US-lessac-medium", "en-US");
  language_support_read(models.path);

  CallSession s;
  s.agent.language = AgentLanguage::ro_RO;
  s.agent.tts = piper("piper-ro_RO-mihai-medium");
  LanguageProfile en;
  en.language = AgentLanguage::en_US;
  en.tts = piper("piper-en_US-lessac-medium");
  en.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
  s.agent.languages = {en};
  s.voice_output = true;

  auto accepted = language_switch_plan(session_language_state_build(s).set, "en");
  ASSERT_TRUE(std::holds_alternative<LanguageSwitchPlan>(accepted));
  EXPECT_EQ(std::get<LanguageSwitchPlan>(accepted).tts, piper("piper-en_US-lessac-medium"));

  std::filesystem::remove_all(models.path / "piper-en_US-lessac-medium");
  language_support_read(models.path);
  auto refused = language_switch_plan(session_language_state_build(s).set, "en");
  ASSERT_TRUE(std::holds_alternative<LanguageSwitchError>(refused));
  EXPECT_EQ(std::get<LanguageSwitchError>(refused),
            (LanguageSwitchError{LanguageSwitchErrorKind::stage_unavailable, PipelineStage::tts}));

  local_catalogue_hooks_install({});
  language_support_hold(LanguageSupport{});
}

}  // namespace
}  // namespace corvane::engine
