// The word tests of call lines, as tables of what a person would read.
#include <gtest/gtest.h>

#include "engine/turn/phrases.hpp"

namespace corvane::engine {
namespace {

// Puts short lines, mostly Romanian with some English and Spanish, through the phrase functions
// and compares each result with the one its table row states. The functions get nothing but the
// text, so no clock or session is set up. Expectations inside the loops are non-fatal and print
// the line they failed on, so one wrong row does not hide the others. Tests that check two answers
// per line, or an enum, declare their own row type.
struct Case {
  const char* text;
  bool expected;
};

TEST(TurnPhrases, WordsAreLetterDigitAndHyphenRuns) {
  EXPECT_EQ(turn_phrases_collect("spune-mi, uh-huh!"), (std::vector<std::string>{"spune-mi", "uh-huh"}));
  // Hyphens count only inside a word: "-da-" is trimmed to "da" and a bare "--" gives no word at
  // all.
  EXPECT_EQ(turn_phrases_collect("-- -da- 0722"), (std::vector<std::string>{"da", "0722"}));
  EXPECT_TRUE(turn_phrases_collect(" -- ... ").empty());
  EXPECT_EQ(turn_phrases_collect("привет мир"), (std::vector<std::string>{"привет", "мир"}));
}

TEST(TurnPhrases, StopWordOnlyInTheFirstTwoWords) {
  // Position decides: "stop" is the second word of "Bun, stop!" and counts, while "nu" is the
  // third of "Cred că nu" and does not.
  for (auto c : {Case{"Nu, stai puțin", true}, Case{"Cred că nu", false}, Case{"Bun, stop!", true},
                 Case{"Așteptați!", true}, Case{"Wait a second", true}, Case{"", false},
                 Case{"perfect asa e", false}}) {
    EXPECT_EQ(turn_has_stop_word(c.text), c.expected) << c.text;
  }
}

TEST(TurnPhrases, BackchannelAndGreeting) {
  struct Row {
    const char* text;
    bool backchannel;
    bool ack;
  };
  // Two "da" pass and five fail both checks, so repetition has a limit. "..." holds no words and
  // must be false, which a plain "all words match" test over an empty list would get wrong.
  for (auto r : {Row{"Da, da.", true, true}, Row{"da da da da da", false, false}, Row{"Mhm", true, true},
                 Row{"Înțeleg", true, true}, Row{"Uh-huh", true, true}, Row{"Bună ziua!", false, true},
                 Row{"Sărut mâna", false, true}, Row{"Buenos días", false, true}, Row{"ok hello", false, true},
                 Row{"Da, vreau o programare", false, false}, Row{"...", false, false}}) {
    EXPECT_EQ(turn_is_backchannel(r.text), r.backchannel) << r.text;
    EXPECT_EQ(turn_is_ack_or_greeting(r.text), r.ack) << r.text;
  }
}

TEST(TurnPhrases, Dictating) {
  // A joining "și" is accepted between number words but not at the end, and a closing full stop is
  // tolerated where a question mark is not.
  for (auto c : {Case{"0722 123", true}, Case{"șapte opt", true}, Case{"opt", true}, Case{"am spus opt", false},
                 Case{"unu și", false}, Case{"doi?", false}, Case{"douăzeci și cinci", true},
                 Case{"0722 123.", true}, Case{"mulțumesc", false}, Case{"...", false}, Case{"", false}}) {
    EXPECT_EQ(turn_is_dictating(c.text), c.expected) << c.text;
  }
}

TEST(TurnPhrases, GoodbyeWholeWords) {
  for (auto c : {Case{"Pa!", true}, Case{"La revedere, o zi bună", true}, Case{"papagal", false},
                 Case{"Bye, bye!", true}, Case{"Hasta mañana", true}, Case{"o zi", false},
                 Case{"Mulțumesc, pa pa", true}}) {
    EXPECT_EQ(turn_says_goodbye(c.text), c.expected) << c.text;
  }
}

TEST(TurnPhrases, ReplyExpectation) {
  struct Row {
    const char* line;
    ReplyExpectation expected;
  };
  // The last sentence decides, trailing spaces aside: the same question gives short_answer at the
  // end of the line and none when "Vă ascult." follows it. Dictation needs no question mark.
  for (auto r : {Row{"Îmi puteți spune numărul de telefon?", ReplyExpectation::dictation},
                 Row{"Doriți să continuăm?", ReplyExpectation::short_answer},
                 Row{"Ce zi vă convine?", ReplyExpectation::none},
                 Row{"Vreți luni sau marți?", ReplyExpectation::none},
                 Row{"Vă mulțumesc.", ReplyExpectation::none},
                 Row{"Spuneți-mi, vă rog, codul poștal", ReplyExpectation::dictation},
                 Row{"Am notat. Doriți să continuăm?  ", ReplyExpectation::short_answer},
                 Row{"Doriți să continuăm? Vă ascult.", ReplyExpectation::none},
                 Row{"Is that right?\"", ReplyExpectation::none},
                 Row{"Can you give me your IBAN…", ReplyExpectation::dictation},
                 Row{"", ReplyExpectation::none}}) {
    EXPECT_EQ(reply_expectation(r.line), r.expected) << r.line;
  }
}

TEST(TurnPhrases, InvitesAnswer) {
  // Wider than reply_expectation: "Ce zi vă convine?" is none there, yet it invites an answer
  // here.
  for (auto c : {Case{"Ce zi vă convine?", true}, Case{"Let me know when you are ready", true},
                 Case{"Spuneți-mi adresa.", true}, Case{"Vă mulțumesc, o zi bună.", false}}) {
    EXPECT_EQ(reply_invites_answer(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace corvane::engine
