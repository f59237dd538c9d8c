// The copied run report: golden texts of a full run in Romanian and English
// and the variations of its elements.
#include <gtest/gtest.h>

#include "engine/after_call/report.hpp"
#include "i18n/language.hpp"

namespace corvane::engine {
namespace {

using namespace after_call;

// Compares reports from after_call_run_report_text with complete golden texts, so a changed blank,
// heading or empty line fails a test. `full_detail` feeds both the Romanian and the English golden
// test, which differ in the language in force and in the stored outcome. The second argument
// shifts the printed times by minutes: with 120 this instant prints as 02:00, with 0 it would stay
// 00:00. The later tests start from nearly empty details and look at what is left out, replaced or
// clipped.
constexpr std::int64_t kT0 = 1767225600000;  // 2026-01-01 00:00 UTC

// Both golden texts depend on these values, so a change here has to be carried into each of them.
AfterCallRunDetail full_detail() {
  AfterCallRunDetail d;
  d.item.call_id = "c1";
  d.item.run = 2;
  d.item.status = RunStatus::done;
  d.item.dry = true;
  d.item.created_at = kT0;
  // Printed as "1.5 s", while 850 ms and 999 ms elsewhere keep their unit. The call's 95400 ms
  // become "95 s", without a decimal.
  d.item.duration_ms = 1500;
  d.item.provider = "openai";
  d.item.model = "gpt-4o";
  // Four decimals are printed: 0.01234 becomes $0.0123.
  d.item.cost_usd = 0.01234;
  d.item.caller = "+40722000111";
  d.item.call_source = CallSource::twilio;
  d.item.call_duration_ms = 95400;
  d.item.outcome = "A apelat search → reușit";
  d.item.warnings = {"w1"};
  d.answer = "Programare făcută.\nVineri.";
  d.instructions = "Fă programarea.";
  // The line break and the run of blanks fold into single blanks, so each tool takes one line of
  // the report: "Caută în documente".
  d.tools = {{"Docs", "search", "Caută\nîn   documente", "{}"}};
  d.prompt_system = "SYS\n  line";
  d.prompt_user = "USER";
  d.input_tokens = 100;
  d.output_tokens = 20;
  d.limit_hit = RunLimit::rounds;
  // `idx` counts from 0 but the report from 1. The printed duration is the finish minus the start,
  // 850 ms and then 1.5 s. The second round has no token counts, so its line ends after the
  // duration.
  d.rounds = {AfterCallRound{.idx = 0, .started_at = kT0, .finished_at = kT0 + 850, .text = "Caut.",
                             .reasoning = "Mă gândesc", .input_tokens = 50, .output_tokens = 10},
              AfterCallRound{.idx = 1, .started_at = kT0 + 60000, .finished_at = kT0 + 61500,
                             .reasoning_hidden = true, .error = "x"}};
  // `late` is listed last but printed before `note`: it names round 1 and also started earlier.
  // `note` names round 7, which isn't among the rounds, and is still printed after the second
  // answer instead of being lost. Arguments that parse as JSON are laid out with sorted keys,
  // others such as "not json" are kept as text, and a step without a result has no result heading.
  d.steps = {AfterCallStep{.idx = 0, .server_name = "Docs", .tool = "search",
                           .args = R"({"q":"vineri","n":[1,2],"o":{}})", .status = StepStatus::succeeded,
                           .result = "găsit", .started_at = kT0 + 900, .round = 0},
             AfterCallStep{.idx = 1, .tool = "note", .args = "not json", .status = StepStatus::refused,
                           .started_at = kT0 + 120000, .round = 7},
             AfterCallStep{.idx = 2, .tool = "late", .args = "{}", .status = StepStatus::dry,
                           .started_at = kT0 + 60500, .round = 1}};
  return d;
}

TEST(RunReport, GoldenRomanian) {
  // Line breaks and indentation inside the raw string are part of the comparison. The closing mark
  // follows USER directly because the report ends without a line break.
  const std::string expected = R"(„După apel” · apelul c1 · rularea 2
Data: 2026-01-01 02:00 · Stare: gata · fără efecte (test din aplicație)
Apel: +40722000111 · apel telefonic · 95 s
Model: openai · gpt-4o

REZULTAT
  A apelat search → reușit
DECIZIA (răspunsul final al modelului):
  Programare făcută.
  Vineri.
AVERTISMENTE (instrumente configurate care nu au putut fi oferite):
  - w1

INSTRUCȚIUNEA (la momentul rulării):
  Fă programarea.

INSTRUMENTE OFERITE MODELULUI:
  - Docs · search: Caută în documente

PAȘII:
  [2026-01-01 02:00] Răspunsul 1 al modelului, 850 ms, tokeni 50/10
    Raționament (cum l-a întors furnizorul):
      Mă gândesc
    Text:
      Caut.
    [2026-01-01 02:00] Instrument Docs · search → reușit
      Argumente:
        {
          "n": [
            1,
            2
          ],
          "o": {},
          "q": "vineri"
        }
      Rezultat:
        găsit
  [2026-01-01 02:01] Răspunsul 2 al modelului, 1.5 s
    Raționament: ascuns de furnizor (nu e disponibil ca text).
    Eroare: x
    [2026-01-01 02:01] Instrument late → neapelat (probă)
      Argumente:
        {}
    [2026-01-01 02:02] Instrument note → refuzat
      Argumente:
        not json

DATE TEHNICE:
  Apelul: c1 · rularea: 2
  Model: gpt-4o
  Tokeni: 100 intrare / 20 ieșire
  Durata: 1.5 s
  Cost estimat: $0.0123
  Limită atinsă: numărul maxim de pași (8)

CE A PRIMIT MODELUL:
--- instrucțiunile de sistem ---
SYS
  line
--- datele apelului ---
USER)";
  EXPECT_EQ(after_call_run_report_text(full_detail(), 120), expected);
}

TEST(RunReport, GoldenEnglish) {
  LanguageOverride en(1);
  AfterCallRunDetail d = full_detail();
  // The outcome is a stored sentence that the report copies, so changing the language doesn't
  // translate it. The answer, the instruction and the tool description stay Romanian below for the
  // same reason.
  d.item.outcome = "Called search → succeeded";
  const std::string expected = R"(“After the call” · call c1 · run 2
Date: 2026-01-01 02:00 · Status: done · no effects (test in the app)
Call: +40722000111 · phone call · 95 s
Model: openai · gpt-4o

RESULT
  Called search → succeeded
DECISION (the model's final answer):
  Programare făcută.
  Vineri.
WARNINGS (configured tools that couldn't be offered):
  - w1

INSTRUCTION (at the time of the run):
  Fă programarea.

TOOLS OFFERED TO THE MODEL:
  - Docs · search: Caută în documente

STEPS:
  [2026-01-01 02:00] Model answer 1, 850 ms, tokens 50/10
    Reasoning (as returned by the provider):
      Mă gândesc
    Text:
      Caut.
    [2026-01-01 02:00] Tool Docs · search → succeeded
      Arguments:
        {
          "n": [
            1,
            2
          ],
          "o": {},
          "q": "vineri"
        }
      Result:
        găsit
  [2026-01-01 02:01] Model answer 2, 1.5 s
    Reasoning: hidden by the provider (not available as text).
    Error: x
    [2026-01-01 02:01] Tool late → not called (dry run)
      Arguments:
        {}
    [2026-01-01 02:02] Tool note → refused
      Arguments:
        not json

TECHNICAL DATA:
  Call: c1 · run: 2
  Model: gpt-4o
  Tokens: 100 input / 20 output
  Duration: 1.5 s
  Estimated cost: $0.0123
  Limit reached: the maximum number of steps (8)

WHAT THE MODEL RECEIVED:
--- system instructions ---
SYS
  line
--- call data ---
USER)";
  EXPECT_EQ(after_call_run_report_text(d, 120), expected);
}

TEST(RunReport, ProbeSkippedAndSparseRuns) {
  AfterCallRunDetail d;
  // A probe gets the leading PROBĂ line and a title without a run number, though the technical
  // data still show run 0.
  d.probe = true;
  d.item.call_id = "c9";
  d.item.run = 0;
  d.item.status = RunStatus::skipped;
  // Not mentioned in the first report; "fără efecte" appears further down, once the run is no
  // probe and its status is error.
  d.item.dry = true;
  // Zero is printed as the date 1970-01-01, not treated as missing.
  d.item.created_at = 0;
  d.item.call_source = CallSource::test_voice;
  d.item.outcome = "Nu a rulat: privat";
  d.error = "privat";
  // Present but empty: the decision heading is printed with nothing under it.
  d.answer = "";
  // Missing values are handled in two ways. The caller, the instruction and the steps get a
  // replacement text, while the model, tools offered, tokens, cost and prompts disappear together
  // with their labels.
  const std::string expected = R"(PROBĂ — nu s-a apelat nimic (setările din editor, pe un apel existent)
„După apel” · apelul c9
Data: 1970-01-01 00:00 · Stare: nerulat
Apel: număr necunoscut · test vocal din aplicație

REZULTAT
  Nu a rulat: privat
DECIZIA (răspunsul final al modelului):

DE CE NU A RULAT:
  privat

INSTRUCȚIUNEA (la momentul rulării):
  (nepăstrată: rulare dinaintea jurnalului complet)

PAȘII:
  (niciun pas)

DATE TEHNICE:
  Apelul: c9 · rularea: 0)";
  EXPECT_EQ(after_call_run_report_text(d, 0), expected);

  // The same detail is used again, so `error` is still "privat". The status picks the heading
  // above it: "DE CE NU A RULAT" for a skipped run, "EROAREA" for a failed one.
  d.probe = false;
  d.item.status = RunStatus::error;
  d.item.call_source = CallSource::test_chat;
  d.item.duration_ms = 999;
  const std::string text = after_call_run_report_text(d, 0);
  EXPECT_NE(text.find("Stare: eșuat · fără efecte (test din aplicație)"), std::string::npos);
  EXPECT_NE(text.find("test prin chat din aplicație"), std::string::npos);
  EXPECT_NE(text.find("\nEROAREA:\n  privat\n"), std::string::npos);
  EXPECT_NE(text.find("  Durata: 999 ms"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST(RunReport, LongToolDescriptionIsClipped) {
  AfterCallRunDetail d;
  d.item.call_id = "c";
  d.tools = {{"S", "t", std::string(300, 'd'), "{}"}};
  const std::string text = after_call_run_report_text(d, 0);
  EXPECT_NE(text.find("  - S · t: " + std::string(200, 'd') + "…\n"), std::string::npos);
  // Together with the line above this fixes the cut at exactly 200 characters: a longer run of the
  // letter may not appear anywhere in the report.
  EXPECT_EQ(text.find(std::string(201, 'd')), std::string::npos);
}

}  // namespace
}  // namespace corvane::engine
