/*
 * Checks the problems reported for an agent's prompt texts and the answers given when a test
 * conversation or monitoring starts. Template checking and time reading are passed in as
 * functions, so these tests decide what counts as wrong and look at when the functions are used
 * and how their findings are reported. Error wording follows the language override in force when a
 * message is built, so an override has to be alive before the call.
 */
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "json/record.hpp"
#include "models/results/prompt_issues.hpp"
#include "models/results/test_start.hpp"

namespace corvane {
namespace {

// Reports one problem at the byte offset of the first pair of opening braces. The text must
// contain one, since a failed search would be cast to 4294967295.
std::vector<TemplateProblem> one_problem(std::string_view text) {
  return {TemplateProblem{static_cast<std::uint32_t>(text.find("{{")), "unknown variable"}};
}

TEST(PromptIssues, TemplatesCheckedOnlyWithBraces) {
  int checked = 0;
  const TemplateChecker counting = [&](std::string_view t) {
    ++checked;
    return one_problem(t);
  };
  // Single braces are ordinary text, so the checker is not called at all.
  EXPECT_TRUE(template_issues("prompt", "Salut { nume }", counting).empty());
  EXPECT_EQ(checked, 0);
  // The offset is zero-based: "Buna " fills bytes 0 to 4, so the braces start at 5. The missing
  // closing brace does not keep the text from the checker.
  EXPECT_EQ(template_issues("first_message", "Buna {{x}", counting),
            (std::vector<PromptIssue>{{"first_message", 5, "unknown variable"}}));
  EXPECT_EQ(checked, 1);
}

TEST(PromptIssues, GreetingThresholds) {
  // The reader decides; the issues follow it, morning first.
  const ThresholdReader reads = [](std::string_view t) { return t == "10:00" || t == "18:00"; };
  EXPECT_TRUE(greeting_threshold_issues("10:00", "18:00", reads).empty());
  const LanguageOverride en(1);
  EXPECT_EQ(greeting_threshold_issues("25:00", "x", reads),
            (std::vector<PromptIssue>{
                {"greeting", 0, "The morning greeting threshold (“25:00”) isn't a valid time (HH:MM)."},
                {"greeting", 0, "The daytime greeting threshold (“x”) isn't a valid time (HH:MM)."}}));
  // An empty threshold is reported like any other unreadable one; it does not mean that the
  // greeting is switched off.
  EXPECT_EQ(greeting_threshold_issues("10:00", "", reads),
            (std::vector<PromptIssue>{{"greeting", 0, "The daytime greeting threshold (“”) isn't a valid time (HH:MM)."}}));
}

TEST(PromptIssues, GreetingTextsInFourLanguages) {
  const char* expected[4][2] = {
      {"Pragul salutului de dimineață („7”) nu e o oră validă (HH:MM).",
       "Pragul salutului de zi („7”) nu e o oră validă (HH:MM)."},
      {"The morning greeting threshold (“7”) isn't a valid time (HH:MM).",
       "The daytime greeting threshold (“7”) isn't a valid time (HH:MM)."},
      {"La soglia del saluto del mattino («7») non è un orario valido (HH:MM).",
       "La soglia del saluto del giorno («7») non è un orario valido (HH:MM)."},
      {"El umbral del saludo de la mañana («7») no es una hora válida (HH:MM).",
       "El umbral del saludo del día («7») no es una hora válida (HH:MM)."}};
  // The language code is also the row of the table: 0 Romanian, 1 English, 2 Italian, 3 Spanish.
  // The override lives for one pass of the loop.
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    const LanguageOverride over(lang);
    // A reader that refuses everything forces both issues, so each pass checks the morning and the
    // daytime text.
    const auto issues = greeting_threshold_issues("7", "7", [](std::string_view) { return false; });
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].message, expected[lang][0]);
    EXPECT_EQ(issues[1].message, expected[lang][1]);
  }
}

TEST(PromptIssues, PreviewWrittenWhole) {
  PromptIssues p;
  p.prompt = "Spune \"bună\"\nși atât";
  p.time_line = "Ora 10:00";
  // Quotes and line breaks are escaped while Romanian letters stay as they are. Texts that were
  // never set are written as empty strings, not left out.
  EXPECT_EQ(prompt_preview_write(p),
            R"({"prompt":"Spune \"bună\"\nși atât","first_message":"","goodbye_message":"","time_line":"Ora 10:00","issues":[]})");
  p.issues.push_back({"greeting", 0, "m"});
  EXPECT_NE(prompt_preview_write(p).find(R"("issues":[{"field":"greeting","pos":0,"message":"m"}]})"), std::string::npos);
}

TEST(PromptIssues, OptionalTextAnswer) {
  // No value is null and an empty text is a pair of quotes, so the receiver can tell the two
  // apart.
  EXPECT_EQ(optional_text_write(std::nullopt), "null");
  EXPECT_EQ(optional_text_write(std::string("")), "\"\"");
  EXPECT_EQ(optional_text_write(std::string("+40 7\"")), R"("+40 7\"")");
}

TEST(TestStart, Answers) {
  // The port goes into a loopback address, and the sample rate is filled in by the function, not
  // by its caller.
  EXPECT_EQ(json::to_text(voice_test_start("s1", "c1", 8765, "tok")),
            R"({"session_id":"s1","call_id":"c1","ws_url":"ws://127.0.0.1:8765/local/voice","token":"tok","sample_rate":16000})");
  EXPECT_EQ(json::to_text(ChatTestStart{"s2", "c2"}), R"({"session_id":"s2","call_id":"c2"})");
  // Port 80 is written out although it is the default for ws. Unlike the voice test, the answer
  // also carries a channel count, here 2.
  EXPECT_EQ(json::to_text(monitor_listen("c3", 80, "t")),
            R"({"call_id":"c3","ws_url":"ws://127.0.0.1:80/local/monitor","token":"t","sample_rate":16000,"channels":2})");
}

TEST(TestStart, Refusals) {
  const LanguageOverride es(3);
  EXPECT_EQ(voice_test_server_down_error().message,
            "El servidor local no está en ejecución; la prueba de voz no puede empezar.");
  EXPECT_EQ(monitor_server_down_error().message,
            "El servidor local no está en ejecución; no puedes escuchar la llamada.");
  const AppError ended = monitor_not_phone_call_error();
  EXPECT_EQ(ended.code, codes::not_found);
  EXPECT_EQ(ended.message,
            "La llamada ha terminado o no es una llamada telefónica (las pruebas no se pueden escuchar).");
  // Created while the Spanish override is still alive; the newer one decides the wording of the
  // call below.
  const LanguageOverride ro(0);
  EXPECT_EQ(monitor_not_phone_call_error().message,
            "Apelul s-a încheiat sau nu e un apel telefonic (testele nu se ascultă).");
}

}  // namespace
}  // namespace corvane
