/*
 * Collects the problems found in an agent's texts and greeting times, and writes the preview that
 * carries them as JSON. The template parser and the time reader are passed in as functions, so the
 * code here decides only when to call them and how to label what they report. Each check returns
 * its own list, empty when nothing is wrong, which a caller can join into the preview's issues.
 */
#include "models/results/prompt_issues.hpp"

namespace corvane {

CORVANE_TEXT(kGreetingMorningInvalid, "models/results.greeting_morning_invalid",
             "Pragul salutului de dimineață („{}”) nu e o oră validă (HH:MM).",
             "The morning greeting threshold (“{}”) isn't a valid time (HH:MM).",
             "La soglia del saluto del mattino («{}») non è un orario valido (HH:MM).",
             "El umbral del saludo de la mañana («{}») no es una hora válida (HH:MM).");
CORVANE_TEXT(kGreetingDaytimeInvalid, "models/results.greeting_daytime_invalid",
             "Pragul salutului de zi („{}”) nu e o oră validă (HH:MM).",
             "The daytime greeting threshold (“{}”) isn't a valid time (HH:MM).",
             "La soglia del saluto del giorno («{}») non è un orario valido (HH:MM).",
             "El umbral del saludo del día («{}») no es una hora válida (HH:MM).");

CORVANE_JSON_FIELDS(PromptIssue, "PromptIssue",
    json::field<&PromptIssue::field>("field"),
    json::field<&PromptIssue::pos>("pos"),
    json::field<&PromptIssue::message>("message"))
CORVANE_JSON_REGISTER(PromptIssue);

CORVANE_JSON_FIELDS(PromptIssues, "PromptIssues",
    json::field<&PromptIssues::prompt>("prompt"),
    json::field<&PromptIssues::first_message>("first_message"),
    json::field<&PromptIssues::goodbye_message>("goodbye_message"),
    json::field<&PromptIssues::time_line>("time_line"),
    json::field<&PromptIssues::issues>("issues"))
CORVANE_JSON_REGISTER(PromptIssues);

std::string prompt_preview_write(PromptIssues preview) { return json::to_text(preview); }

std::vector<PromptIssue> template_issues(std::string_view field, std::string_view text,
                                         const TemplateChecker& check) {
  std::vector<PromptIssue> out;
  // Text without an opening "{{" returns before the checker is called.
  if (text.find("{{") == std::string_view::npos) return out;
  // Positions are carried over unchanged from the checker, while messages are moved out of its
  // temporary result, which lives until the loop ends.
  for (auto& p : check(text)) out.push_back(PromptIssue{std::string(field), p.pos, std::move(p.message)});
  return out;
}

std::vector<PromptIssue> greeting_threshold_issues(std::string_view morning_until, std::string_view day_until,
                                                   const ThresholdReader& reads) {
  std::vector<PromptIssue> out;
  // The two tests are independent, so the result holds zero, one or two issues. The refused text
  // is quoted in the message, which tells apart two issues that share the same field and position.
  if (!reads(morning_until))
    out.push_back(PromptIssue{"greeting", 0, i18n::tr(kGreetingMorningInvalid, morning_until)});
  if (!reads(day_until))
    out.push_back(PromptIssue{"greeting", 0, i18n::tr(kGreetingDaytimeInvalid, day_until)});
  return out;
}

std::string optional_text_write(const std::optional<std::string>& text) { return json::to_text(text); }

}  // namespace corvane
