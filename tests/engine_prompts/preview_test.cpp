// The agent preview: texts rendered at a moment in the application zone,
// missing call values, threshold faults, and the order of the issues.
#include <gtest/gtest.h>

#include "engine/prompt_vars/preview.hpp"
#include "i18n/language.hpp"
#include "json/record.hpp"

namespace corvane::engine {
namespace {

// 2025-01-18 01:00 UTC: Saturday 03:00 in Bucharest.
constexpr std::int64_t kSaturdayNight = 1737162000000;
// 2025-01-15 10:00 UTC: Wednesday 12:00 in Bucharest.
constexpr std::int64_t kWednesdayNoon = 1736935200000;

// Holds an agent that each test adjusts before it renders. The zone is fixed to Bucharest, so the
// results do not depend on the machine's own.
class Preview : public ::testing::Test {
 protected:
  AppTimeZone zone = timezone_resolve("Europe/Bucharest", std::nullopt);
  AgentInput agent = [] {
    AgentInput a;
    a.name = "Ana";
    return a;
  }();
  // Wednesday noon stands for the present, and it is what a preview falls back to when no usable
  // moment is given.
  PromptIssues run(std::optional<std::int64_t> at, std::optional<std::string> caller = std::nullopt) {
    return agent_preview_build(agent, at, caller, zone, kWednesdayNoon);
  }
};

TEST_F(Preview, RendersAtTheChosenMoment) {
  const LanguageOverride ro(0);
  // "Nume_Agent" is written with capitals to show that variable names are matched without regard
  // to case.
  agent.prompt = "{{salut}}, {{Nume_Agent}}. E {{moment}}.";
  agent.first_message = "Bună {{x}}";
  agent.advanced.greeting_morning_until = "24:00";
  const PromptIssues p = run(kSaturdayNight);
  // At 03:00 it is night and the evening greeting applies, even though the morning threshold of
  // "24:00" lies ahead. The night is decided before that threshold counts.
  EXPECT_EQ(p.prompt, "Bună seara, Ana. E noapte.");
  EXPECT_EQ(p.time_line,
            "Data și ora locală: sâmbătă, 18 ianuarie 2025, ora 03:00 (Europe/Bucharest); momentul zilei: noapte — "
            "salutul potrivit acum este „Bună seara”.\n");
  // "24:00" reads, so it is no issue.
  EXPECT_EQ(p.issues, (std::vector<PromptIssue>{{"first_message", 5, "Variabilă necunoscută: {{x}}. Rămâne ca text."}}));
  // Without a moment, or with one outside the calendar, the preview shows now.
  EXPECT_EQ(run(std::nullopt).time_line, run(kWednesdayNoon).time_line);
  // Far beyond any calendar date in milliseconds; it must be replaced by the present and not
  // overflow.
  EXPECT_EQ(run(std::int64_t{1} << 62).time_line, run(kWednesdayNoon).time_line);
}

TEST_F(Preview, CallValuesAreMissing) {
  // The last part is a condition with an else branch. The call counts as not redirected, so "N" is
  // rendered and the flag before it reads "nu".
  agent.prompt = "{{numar_apelat}}|{{id_apel}}|{{numar_redirectionat}}|{{apel_redirectionat}}|{{numar_apelant}}|"
                 "{{#redirectionat}}R{{#altfel}}N{{/redirectionat}}";
  EXPECT_EQ(run(kWednesdayNoon).prompt, "necunoscut|necunoscut|necunoscut|nu|necunoscut|N");
  // A caller number made of blanks counts as missing.
  EXPECT_EQ(run(kWednesdayNoon, std::string("  ")).prompt, "necunoscut|necunoscut|necunoscut|nu|necunoscut|N");
  EXPECT_EQ(run(kWednesdayNoon, std::string("+40722")).prompt, "necunoscut|necunoscut|necunoscut|nu|+40722|N");
  agent.language = AgentLanguage::es_ES;
  agent.prompt = "{{numar_apelant}}";
  // The word for a missing value follows the agent's language, here Spanish.
  EXPECT_EQ(run(kWednesdayNoon).prompt, "desconocido");
}

TEST_F(Preview, ThresholdFaults) {
  const LanguageOverride en(1);
  agent.advanced.greeting_morning_until = "25:00";
  agent.advanced.greeting_day_until = "";
  // The greeting needs the thresholds, so it shows which values replace the two that cannot be
  // read.
  agent.prompt = "{{salut}}";
  // 05:30 local: with the morning read as 10:00 it is still the morning.
  const PromptIssues p = agent_preview_build(agent, 1736911800000, std::nullopt, zone, 0);
  // The prompt stays Romanian while the issues below are in English: the override reaches the
  // interface texts, not what the agent says.
  EXPECT_EQ(p.prompt, "Bună dimineața");
  // These issues belong to a setting and not to a place in a text, so their position is 0.
  EXPECT_EQ(p.issues,
            (std::vector<PromptIssue>{
                {"greeting", 0, "The morning greeting threshold (“25:00”) isn't a valid time (HH:MM)."},
                {"greeting", 0, "The daytime greeting threshold (“”) isn't a valid time (HH:MM)."}}));
}

TEST_F(Preview, IssuesInFieldOrderWithValuesInTheAgentsLanguage) {
  const LanguageOverride en(1);
  agent.language = AgentLanguage::ro_RO;
  // The fields are set in a different order from the one expected below, and each has one fault.
  // An else mark outside a condition is a fault as well.
  agent.advanced.goodbye_message = "{{#altfel}}";
  agent.first_message = "{{y}}";
  agent.prompt = "{{salut}} {{client}}";
  agent.advanced.greeting_day_until = "x";
  const PromptIssues p = run(kWednesdayNoon);
  EXPECT_EQ(p.prompt, "Bună ziua {{client}}");
  ASSERT_EQ(p.issues.size(), 4u);
  // The position is where the unknown variable starts: "{{salut}}" takes 9 characters and the
  // space one more, which gives 10.
  EXPECT_EQ(p.issues[0], (PromptIssue{"prompt", 10, "Unknown variable: {{client}}. It stays as text."}));
  EXPECT_EQ(p.issues[1].field, "first_message");
  EXPECT_EQ(p.issues[2].field, "goodbye_message");
  EXPECT_EQ(p.issues[3].field, "greeting");
  // Only the start of the JSON is compared, which pins the order of the three texts. Faulty marks
  // remain in them as typed.
  EXPECT_EQ(json::to_text(p).rfind(R"({"prompt":"Bună ziua {{client}}","first_message":"{{y}}","goodbye_message":"{{#altfel}}",)", 0),
            0u);
}

}  // namespace
}  // namespace corvane::engine
