// The outcome line of a run in each state.
#include <gtest/gtest.h>

#include "engine/after_call/outcome.hpp"
#include "i18n/language.hpp"

namespace corvane::engine {
namespace {

using after_call::AfterCallStep;

// Feeds after_call_outcome_line one run state after another and compares the whole sentence it
// returns. `step` sets a tool name and a status and leaves the other step fields at their
// defaults; the remaining arguments come from the table rows or straight from the tests. The table
// and the clipping test expect Romanian as the language in force, while the last test changes it
// for its own scope.
AfterCallStep step(std::string tool, StepStatus status) {
  AfterCallStep s;
  s.tool = std::move(tool);
  s.status = status;
  return s;
}

struct Case {
  const char* what;
  RunStatus status;
  bool dry;
  std::optional<std::string> answer;
  std::optional<std::string> error;
  std::vector<AfterCallStep> steps;
  // Tells two running states apart: 0 gives the sentence about reading the conversation, 1 gives
  // "pasul 1". A step that is itself running wins over both, as in "calling", where the sentence
  // names b although two rounds are counted.
  std::uint64_t rounds;
  // Absent and empty differ: an empty list gives the sentence about no connected tools, while
  // nullopt gives the ordinary one about nothing being called.
  std::optional<std::vector<std::string>> tools;
  std::string expected;
};

TEST(OutcomeLine, EachStateInRomanian) {
  const std::vector<std::string> offered{"search"};
  // Refused steps don't count as calls. In "called three", x drops out of the four steps, a and b
  // are named, and c is left as "încă 1". When refusals are all there is, they are counted in
  // brackets instead, with one form for 1 and another for 2.
  const std::vector<Case> cases = {
      {"pending", RunStatus::pending, false, {}, {}, {}, 0, {}, "În așteptare"},
      {"reading", RunStatus::running, false, {}, {}, {}, 0, {}, "Modelul citește convorbirea…"},
      {"working", RunStatus::running, false, {}, {}, {}, 1, {}, "Modelul lucrează (pasul 1)…"},
      {"calling", RunStatus::running, false, {}, {},
       {step("a", StepStatus::failed), step("b", StepStatus::running)}, 2, {}, "Apelează b…"},
      {"called one", RunStatus::done, false, "ok", {}, {step("search", StepStatus::succeeded)}, 1, offered,
       "A apelat search → reușit"},
      {"called three", RunStatus::done, false, {}, {},
       {step("a", StepStatus::succeeded), step("x", StepStatus::refused), step("b", StepStatus::failed),
        step("c", StepStatus::unknown)},
       2, offered, "A apelat a → reușit, b → eșuat și încă 1"},
      {"dry", RunStatus::done, true, {}, {}, {step("a", StepStatus::dry), step("b", StepStatus::dry)}, 1, offered,
       "Ar fi apelat a → neapelat (probă), b → neapelat (probă)"},
      {"one refused", RunStatus::done, false, "Nothing\nto   do.", {}, {step("a", StepStatus::refused)}, 1, offered,
       "Nu a apelat nimic (o cerere refuzată): Nothing to do."},
      {"two refused", RunStatus::done, false, "x", {},
       {step("a", StepStatus::refused), step("b", StepStatus::refused)}, 1, std::nullopt,
       "Nu a apelat nimic (2 cereri refuzate): x"},
      {"no tools", RunStatus::done, false, "I would book.", {}, {step("a", StepStatus::refused)}, 1,
       std::vector<std::string>{}, "Fără instrumente conectate — a descris doar ce ar face: I would book."},
      {"error as text", RunStatus::done, false, {}, "odd", {}, 1, offered, "Nu a apelat nimic: odd"},
      {"no answer", RunStatus::done, false, {}, {}, {}, 1, offered, "Nu a apelat nimic: fără răspuns păstrat"},
      {"failed", RunStatus::error, false, {}, {}, {}, 0, {}, "Eșuat: eroare necunoscută"},
      {"then failed", RunStatus::error, true, {}, "timeout", {step("a", StepStatus::dry)}, 1, {},
       "Ar fi apelat a → neapelat (probă); apoi eșuat: timeout"},
      {"interrupted", RunStatus::interrupted, false, {}, "x", {step("a", StepStatus::refused)}, 1, {},
       "Întrerupt: aplicația s-a oprit în timpul rulării"},
      {"interrupted after", RunStatus::interrupted, true, {}, {}, {step("a", StepStatus::unknown)}, 1, {},
       "Întrerupt după ce a apelat a → rezultat necunoscut"},
      {"skipped", RunStatus::skipped, false, {}, {}, {}, 0, {}, "Nu a rulat: motiv necunoscut"},
      {"skipped reason", RunStatus::skipped, false, {}, "Privat.", {}, 0, {}, "Nu a rulat: Privat."},
  };
  // The expectation doesn't stop the loop, so `what` is printed to tell which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(after_call_outcome_line(c.status, c.dry, c.answer, c.error, c.steps, c.rounds, c.tools), c.expected)
        << c.what;
}

TEST(OutcomeLine, LongTextsAreClippedToOneLine) {
  // Longer than both limits: an answer is cut after 150 characters, the error of a failed run
  // after 140, and the ellipsis comes on top of that count.
  const std::string long_answer(200, 'a');
  auto done = after_call_outcome_line(RunStatus::done, false, long_answer, {}, {}, 1, std::nullopt);
  EXPECT_EQ(done, "Nu a apelat nimic: " + std::string(150, 'a') + "…");
  auto failed = after_call_outcome_line(RunStatus::error, false, {}, long_answer, {}, 1, std::nullopt);
  EXPECT_EQ(failed, "Eșuat: " + std::string(140, 'a') + "…");
}

TEST(OutcomeLine, EnglishWords) {
  // A named object lives to the end of the test; an unnamed temporary would be destroyed before
  // the first call.
  LanguageOverride en(1);
  EXPECT_EQ(after_call_outcome_line(RunStatus::done, false, {}, {}, {step("a", StepStatus::succeeded)}, 1, {}),
            "Called a → succeeded");
  EXPECT_EQ(after_call_outcome_line(RunStatus::interrupted, false, {}, {}, {step("a", StepStatus::failed)}, 1, {}),
            "Interrupted after it called a → failed");
  EXPECT_EQ(after_call_outcome_line(RunStatus::done, false, "x", {},
                                    {step("a", StepStatus::refused), step("b", StepStatus::refused),
                                     step("c", StepStatus::refused)},
                                    1, {}),
            "Didn't call anything (3 requests refused): x");
}

}  // namespace
}  // namespace corvane::engine
