// Reply text cleaned for speech, the voice-activity model lookup, and the
// term coverage of knowledge passages.
#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.hpp"
#include "engine/text/speech_text.hpp"

namespace corvane::engine {
namespace {

TEST(SpeechText, Cleaning) {
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"**Bună ziua!** Ce faceți?", "Bună ziua! Ce faceți?"},
      {"- unu\r\n- doi\n", "unu doi"},
      {"• a\n-•- b\n\n  \n#  Titlu", "a b Titlu"},
      {"1. Primul pas", "1. Primul pas"},
      {"***", std::nullopt},
      {"  - • \n -- ", std::nullopt},
      {"a\u00a0\u3000 b\t\tc", "a b c"},
      {"`cod` | > citat _x_", "cod citat x"},
      {"Преве́т", "Преве́т"},
      {"?!…", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_text_clean(c.in), c.out) << c.in;
}

TEST(SpeechText, VadModelCandidates) {
  testing::TempFolder dir;
  const auto root = dir.path;
  EXPECT_EQ(vad_model_locate(root).has_value(), vad_model_locate(std::nullopt).has_value());
  std::ofstream(root / "silero_vad_v5.onnx") << "x";
  EXPECT_EQ(vad_model_locate(root), root / "silero_vad_v5.onnx");
  std::filesystem::create_directories(root / "resources");
  std::ofstream(root / "resources" / "silero_vad_v5.onnx") << "x";
  EXPECT_EQ(vad_model_locate(root), root / "resources" / "silero_vad_v5.onnx");
}

TEST(SpeechText, TermCoverage) {
  EXPECT_FLOAT_EQ(knowledge_term_coverage({"2024", "programare"}, "Programările din 2024"), 1.0f);
  EXPECT_FLOAT_EQ(knowledge_term_coverage({"202"}, "anul 2024"), 0.0f);
  EXPECT_FLOAT_EQ(knowledge_term_coverage({}, "orice"), 0.0f);
  EXPECT_FLOAT_EQ(knowledge_term_coverage({"mur", "xyz"}, "Târgu-Mureș"), 0.5f);
  // Terms are taken as given: a diacritic in the term is not folded away.
  EXPECT_FLOAT_EQ(knowledge_term_coverage({"mureș"}, "Mureș"), 0.0f);
}

}  // namespace
}  // namespace corvane::engine
