// Reply text cleaned for speech, the voice-activity model lookup, and the
// term coverage of knowledge passages.
#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.hpp"
#include "engine/text/speech_text.hpp"
#include "util/lines.hpp"

namespace corvane::engine {
namespace {

TEST(SpeechText, Cleaning) {
  const struct {
    const char* in;
    // Empty means nothing speakable is left, which covers text made only of markup or only of
    // punctuation.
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
  // An empty folder must give the same answer as no folder. The two are compared with each other,
  // not with a fixed result, because the machine running the test may have a model elsewhere.
  EXPECT_EQ(vad_model_locate(root).has_value(), vad_model_locate(std::nullopt).has_value());
  // The temporary stream closes at the end of the statement, so the file exists before the lookup.
  // Its content is no real model: only presence matters here.
  std::ofstream(root / "silero_vad_v5.onnx") << "x";
  EXPECT_EQ(vad_model_locate(root), root / "silero_vad_v5.onnx");
  // Both candidates now exist, and the one under resources wins over the one in the root.
  std::filesystem::create_directories(root / "resources");
  std::ofstream(root / "resources" / "silero_vad_v5.onnx") << "x";
  EXPECT_EQ(vad_model_locate(root), root / "resources" / "silero_vad_v5.onnx");
}

TEST(SpeechText, TermCoverage) {
  // "programare" counts for the inflected "Programările" although it is not a prefix of it, so
  // both terms are found: 2/2.
  EXPECT_FLOAT_EQ(knowledge_term_coverage({"2024", "programare"}, "Programările din 2024"), 1.0f);
  // Numbers need a whole match; 202 inside 2024 earns nothing.
  EXPECT_FLOAT_EQ(knowledge_term_coverage({"202"}, "anul 2024"), 0.0f);
  // With no terms the result is 0, not a division by zero.
  EXPECT_FLOAT_EQ(knowledge_term_coverage({}, "orice"), 0.0f);
  // One term of two is found, and the hyphen separates words: 1/2.
  EXPECT_FLOAT_EQ(knowledge_term_coverage({"mur", "xyz"}, "Târgu-Mureș"), 0.5f);
  // Terms are taken as given: a diacritic in the term is not folded away.
  EXPECT_FLOAT_EQ(knowledge_term_coverage({"mureș"}, "Mureș"), 0.0f);
}

}  // namespace
}  // namespace corvane::engine

namespace corvane::util {
namespace {

// Copies each view into a string so that whole results can be compared as vectors.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : lines_unbulleted(text)) out.emplace_back(line);
  return out;
}

TEST(LinesUnbulleted, TheLineReadersCases) {
  using L = std::vector<std::string>;
  struct Case {
    std::string_view text;
    L lines;
  };
  const Case cases[] = {
      {"- unu\n• doi\n\n   \n3. trei", L{"unu", "doi", "3. trei"}},
      {"- - doi", L{"- doi"}},  // the blank stops the run after the first hyphen
      {"-5 grade", L{"5 grade"}},
      {"---\n•\n-•-", L{}},
      {"* stea\n\u2013 linie", L{"* stea", "\u2013 linie"}},  // asterisk and en dash stay
      {"a\r\nb\r\n", L{"a", "b"}},
      {"a\rb\nc", L{"a\rb", "c"}},  // a lone carriage return ends no line
      {"", L{}},
      {"\n\n", L{}},
      {"  ultima  ", L{"ultima"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << c.text;
  // Only the carriage return directly before a line feed belongs to the line end, so both styles
  // split alike.
  EXPECT_EQ(lines_of("a\r\nb\r\nc"), lines_of("a\nb\nc"));
}

TEST(LinesUnbulleted, YieldsViewsIntoTheText) {
  // The views point into the caller's buffer, so the text must outlive them; here it is a named
  // string, not a temporary. The pointer checks would catch an implementation that returned views
  // of its own copies.
  const std::string text = "- unu\n  doi";
  for (std::string_view line : lines_unbulleted(text)) {
    EXPECT_GE(line.data(), text.data());
    EXPECT_LE(line.data() + line.size(), text.data() + text.size());
  }
}

}  // namespace
}  // namespace corvane::util
