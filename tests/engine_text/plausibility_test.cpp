// The plausibility verdicts of a caller's transcript and the unclear marker.
#include <gtest/gtest.h>

#include "util/plausibility.hpp"

namespace corvane::engine {
namespace {

using V = TranscriptVerdict;

// The last three rows share one text, so only origin, score and token count decide. With origin 1,
// a score of -1.0 over 5 tokens is low_confidence, yet the same score over 3 tokens is clear. With
// origin 0 even -9.0 changes nothing.
TEST(Plausibility, Verdicts) {
  std::string repeated;
  // Thirty copies make 90 bytes of one repeated word, the opposite of the 23-byte alphabet row,
  // which has no repetition.
  for (int i = 0; i < 30; ++i) repeated += "da ";
  const struct {
    std::string text;
    std::uint8_t origin;
    float score;
    std::uint32_t tokens;
    // The language decides which letters count as foreign: "café résumé" fails under 1 but passes
    // under 4, which has no letter check.
    std::uint8_t lang;
    V verdict;
  } cases[] = {
      {" ?!. ", 0, 0, 0, 0, V::no_content},
      {"   ", 0, 0, 0, 0, V::no_content},
      {"Vă mulțumim pentru vizionare!", 0, 0, 0, 0, V::no_content},
      {"Mulțumim pentru vizionare", 0, 0, 0, 0, V::no_content},
      {"Mulțumim mult pentru această vizionare", 0, 0, 0, 0, V::clear},
      {"Multumim pentru vizionare abcdefghijk", 0, 0, 0, 0, V::no_content},  // 11-letter tail
      {"Multumim pentru vizionare abcdefghijkl", 0, 0, 0, 0, V::clear},      // 12-letter tail
      {"Bună ziua, vreau o programare д", 0, 0, 0, 0, V::clear},
      {"Bună ziua, vreau o programare дд", 0, 0, 0, 0, V::foreign_letters},
      {"Hello, café résumé please", 0, 0, 0, 1, V::foreign_letters},
      {"Hello, café résumé please", 0, 0, 0, 4, V::clear},
      {"Ciao, è già l'ora di cena", 0, 0, 0, 2, V::clear},
      {"abcdefghijklmnopqrstuvw", 0, 0, 0, 0, V::clear},  // 23 bytes
      {repeated, 0, 0, 0, 0, V::repetitive},
      {"Aș vrea o programare mâine", 1, -1.0f, 5, 0, V::low_confidence},
      {"Aș vrea o programare mâine", 1, -1.0f, 3, 0, V::clear},
      {"Aș vrea o programare mâine", 0, -9.0f, 5, 0, V::clear},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transcript_plausibility(c.text, c.origin, c.score, c.tokens, c.lang), c.verdict) << c.text;
}

TEST(Plausibility, Pieces) {
  EXPECT_FLOAT_EQ(repetition_ratio("abcdefghijklmnopqrstuvw"), 1.0f);
  EXPECT_GT(repetition_ratio(std::string(300, 'a')), 2.4f);
  EXPECT_EQ(foreign_letter_share("ab", 4).count, 0u);
  // Five letters are counted (a, b, д, ş, ţ) and only д is foreign, so the share is 1/5 = 0.2.
  // Spaces stay out of the total.
  const ForeignLetters f = foreign_letter_share("ab д ş ţ", 0);  // cedilla forms are Romanian too
  EXPECT_EQ(f.count, 1u);
  EXPECT_FLOAT_EQ(f.share, 0.2f);
  // Text without letters has a share of zero instead of a division by zero.
  EXPECT_FLOAT_EQ(foreign_letter_share("123", 1).share, 0.0f);
  // Blank text counts as a phantom too, which fits the no_content verdict for spaces in the table
  // above.
  EXPECT_TRUE(is_known_phantom("  "));
  EXPECT_TRUE(is_known_phantom("Thanks for watching!"));
  EXPECT_FALSE(is_known_phantom("Thanks for calling"));
}

TEST(Plausibility, UnclearMarker) {
  EXPECT_EQ(unclear_transcript_marker(" salut ", 0), "[Replică neclară — transcrierea e probabil greșită: „salut”]");
  EXPECT_EQ(unclear_transcript_marker("hi", 1), "[Unclear audio — the transcription is probably wrong: \"hi\"]");
  EXPECT_EQ(unclear_transcript_marker("ciao", 2),
            "[Audio poco chiaro — la trascrizione è probabilmente sbagliata: «ciao»]");
  EXPECT_EQ(unclear_transcript_marker("hola", 3), "[Audio poco claro — la transcripción probablemente es errónea: «hola»]");
  // A language outside 0 to 3 falls back to the Romanian wording and quotes.
  EXPECT_EQ(unclear_transcript_marker("x", 4), "[Replică neclară — transcrierea e probabil greșită: „x”]");
}

}  // namespace
}  // namespace corvane::engine
