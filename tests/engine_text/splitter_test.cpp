// The sentence splitter: where a reply is cut into spoken pieces.
#include <gtest/gtest.h>

#include "util/sentence_splitter.hpp"

namespace corvane::engine {
namespace {

using Pieces = std::vector<std::string>;

Pieces push(SentenceSplitter& s, std::string_view text) { return sentence_splitter_push(s, text); }

TEST(Splitter, OnePushThenTheEnd) {
  const struct {
    const char* text;
    Pieces pushed;      // pieces the push hands out
    const char* rest;   // what the end of text hands out ("" for nothing)
  } cases[] = {
      {"Bună ziua! Cu ce vă pot ajuta?", {"Bună ziua!"}, "Cu ce vă pot ajuta?"},
      {"Da. Sigur că da, vă ajut imediat. ", {"Da. Sigur că da, vă ajut imediat."}, ""},
      {"Dl. Popescu vă sună mâine. ", {"Dl. Popescu vă sună mâine."}, ""},
      {"Str. Mihai Eminescu nr. 5. ", {"Str. Mihai Eminescu nr. 5."}, ""},
      {"I. Ionescu a plecat. ", {"I. Ionescu a plecat."}, ""},
      {"Alegeți varianta a. Apoi b", {"Alegeți varianta a."}, "Apoi b"},
      {"Prețul este 3.50 lei. ", {"Prețul este 3.50 lei."}, ""},
      {"Titlu\nText", {"Titlu"}, "Text"},
      {"A\nB", {}, "A B"},
      {"Salutare\n", {"Salutare"}, ""},
      {"Ce mai faceți?\" Bine.", {}, "Ce mai faceți?\" Bine."},
      {"DR. Pop vine; ce zici?", {"DR. Pop vine;"}, "ce zici?"},
  };
  for (const auto& c : cases) {
    SentenceSplitter s;
    EXPECT_EQ(push(s, c.text), c.pushed) << c.text;
    EXPECT_EQ(sentence_splitter_finish(s).value_or(""), c.rest) << c.text;
  }
}

TEST(Splitter, ClauseLimitGrowsAfterTheFirstPiece) {
  SentenceSplitter s;
  // 61 characters up to the first comma: the first piece ends there.
  const std::string first = std::string(60, 'a') + ", ";
  EXPECT_EQ(push(s, first), Pieces{std::string(60, 'a') + ","});
  EXPECT_EQ(s.emitted, 1u);
  // From then on a comma cuts only at 140 characters.
  const std::string mid = std::string(100, 'b') + ", c";
  EXPECT_TRUE(push(s, mid).empty());
  const std::string more = std::string(40, 'd') + ", e";
  EXPECT_EQ(push(s, more).size(), 1u);
  // Colons count as clause marks too; a short one does not cut.
  SentenceSplitter t;
  EXPECT_TRUE(push(t, "Atenție: ceva").empty());
}

TEST(Splitter, UnspeakablePiecesAreDropped) {
  SentenceSplitter s;
  EXPECT_TRUE(push(s, "***\n").empty());
  EXPECT_EQ(s.emitted, 0u);
  EXPECT_EQ(s.buffer, "");
  // The next piece still uses the 60-character clause limit.
  EXPECT_EQ(push(s, std::string(59, 'x') + ", y").size(), 1u);
}

TEST(Splitter, PiecesArriveAsTheTextGrows) {
  SentenceSplitter s;
  EXPECT_TRUE(push(s, "").empty());
  EXPECT_EQ(s.buffer, "");
  EXPECT_TRUE(push(s, "Bună ziua.").empty());  // the mark ends the buffer: wait
  EXPECT_EQ(push(s, " **Vă") , Pieces{"Bună ziua."});
  EXPECT_EQ(s.buffer, "**Vă");
  EXPECT_EQ(push(s, " ascult.\n"), Pieces{"Vă ascult."});
  EXPECT_EQ(sentence_splitter_finish(s), std::nullopt);
  EXPECT_EQ(s.emitted, 2u);
}

TEST(Splitter, LengthsCountCharacters) {
  // "Până î!" has 7 characters (10 bytes): too short to end a piece.
  EXPECT_EQ(sentence_split("Până î! Apoi restul."), Pieces{"Până î! Apoi restul."});
  EXPECT_EQ(sentence_split("Până într! Apoi."), (Pieces{"Până într!", "Apoi."}));
}

}  // namespace
}  // namespace corvane::engine
