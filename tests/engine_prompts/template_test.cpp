// Prompt templates: variables, time windows and forwarded-call blocks,
// the issues with their character positions, and the tidying of lines.
#include <gtest/gtest.h>

#include "engine/prompt_vars/template.hpp"
#include "i18n/language.hpp"
#include "prompts_fixture.hpp"

namespace corvane::engine {
namespace {

using testing::vars_at;

// Checks the prompt template language from two sides: template_render turns a text and a
// PromptVars value into the final prompt, and template_issues lists what is wrong with the same
// text. Faults don't stop rendering; a faulty tag stays as text or its block is shown, and the
// issue carries the character position and a message. Issue messages follow the language set by
// LanguageOverride, whereas variable values follow the PromptVars. Time windows are also tested
// directly, through interval_spec_parse and then interval_contains.
TEST(Template, PlainTextComesBackUnchanged) {
  const PromptVars v = vars_at(10, 0);
  // Text without a tag skips the tidying of lines: four newlines in a row survive here but are cut
  // to two once a tag is present. Lone braces and a stray "}}" don't count as tags.
  for (const char* t : {"", "Salut\n\n\n\nAna\n\n", "a { b } c", "x}}y"}) EXPECT_EQ(template_render(t, v), t);
  EXPECT_TRUE(template_issues("Salut\n\n\n").empty());
}

TEST(Template, Variables) {
  PromptVars v = vars_at(10, 0);
  // Spaces inside the braces and the case of the name don't matter.
  EXPECT_EQ(template_render("{{ Nume_Agent }}: {{salut}}, {{ora}}", v), "Ana: Bună ziua, 10:00");
  EXPECT_EQ(template_render("{{client}} {{}}", v), "{{client}} {{}}");
  const LanguageOverride en(1);
  // "Hi " puts the first tag at 3; its 10 characters and a space put the empty one at 14.
  EXPECT_EQ(template_issues("Hi {{client}} {{}}"),
            (std::vector<TemplateIssue>{{3, "Unknown variable: {{client}}. It stays as text."},
                                        {14, "Unknown variable: {{}}. It stays as text."}}));
}

TEST(Template, PositionsCountCharacters) {
  const LanguageOverride ro(0);
  // "Bună " is five characters but six bytes in UTF-8, so a byte count would report 6.
  EXPECT_EQ(template_issues("Bună {{x}}"),
            (std::vector<TemplateIssue>{{5, "Variabilă necunoscută: {{x}}. Rămâne ca text."}}));
  // An unterminated tag is text, without an issue.
  EXPECT_EQ(template_render("Bună {{nume_agent", vars_at(10, 0)), "Bună {{nume_agent");
  EXPECT_TRUE(template_issues("Bună {{nume_agent").empty());
}

TEST(Template, IntervalBlocks) {
  const std::string t = "{{#interval 09:00-17:00 lu-vi}}Deschis{{#altfel}}Închis{{/interval}}";
  // The window includes its start and excludes its end: 09:00 shows the first part, 17:00 already
  // the other.
  EXPECT_EQ(template_render(t, vars_at(9, 0, 0, 0)), "Deschis");
  EXPECT_EQ(template_render(t, vars_at(17, 0, 0, 0)), "Închis");
  EXPECT_EQ(template_render(t, vars_at(10, 0, 0, 5)), "Închis");
  EXPECT_TRUE(template_issues(t).empty());
  // Tag names are lower-cased; full day names of any language read.
  EXPECT_EQ(template_render("{{#INTERVAL 08:00-18:00 luni-vineri}}da{{/Interval}}", vars_at(12, 0, 0, 4)), "da");
  // Weekday 4 is Friday, so the block is hidden. That also proves both day names were read, since
  // days that can't be read would show the content.
  EXPECT_EQ(template_render("{{#interval 08:00-18:00 Sábado, sunday}}da{{/interval}}", vars_at(12, 0, 0, 4)), "");
}

// A window over midnight belongs to the day it starts on: the Friday one holds on Saturday at
// 05:59 but not on Friday at 05:00. Equal start and end mean the whole day. A day range may wrap
// around the week, so vi-lu covers Friday to Monday, while lu-lu is Monday alone.
TEST(Template, IntervalContains) {
  const struct {
    const char* spec;
    unsigned weekday;
    unsigned h, m;
    bool holds;
  } cases[] = {
      {"22:00-06:00 vi", 4, 23, 0, true},   {"22:00-06:00 vi", 5, 5, 59, true},
      {"22:00-06:00 vi", 4, 5, 0, false},   {"22:00-06:00 vi", 5, 22, 0, false},
      {"08:00-08:00 sa", 5, 0, 0, true},    {"08:00-08:00 sa", 5, 23, 59, true},
      {"08:00-08:00 sa", 6, 12, 0, false},  {"18:00-24:00", 2, 18, 0, true},
      {"18:00-24:00", 2, 23, 59, true},     {"18:00-24:00", 2, 17, 59, false},
      {"09:00-17:00 vi-lu", 0, 10, 0, true}, {"09:00-17:00 vi-lu", 1, 10, 0, false},
      {"09:00-17:00 lu-lu", 0, 10, 0, true}, {"09:00-17:00 lu-lu", 2, 10, 0, false},
  };
  for (const auto& c : cases) {
    auto spec = interval_spec_parse(c.spec);
    // This has to be an ASSERT: std::get below would throw if the parser had returned an error.
    ASSERT_TRUE(std::holds_alternative<IntervalSpec>(spec)) << c.spec;
    EXPECT_EQ(interval_contains(std::get<IntervalSpec>(spec), c.weekday, c.h * 60 + c.m), c.holds)
        << c.spec << " day " << c.weekday << " " << c.h << ":" << c.m;
  }
  // Days come out sorted and without repeats, and empty items between commas are skipped.
  EXPECT_EQ(std::get<IntervalSpec>(interval_spec_parse(" 07:00-19:00 du,lu , ,lu")),
            (IntervalSpec{{0, 6}, 420, 1140}));
}

// The first space ends the hours part, so "08:00 - 18:00" leaves just "08:00" to be read and is
// refused.
TEST(Template, BadIntervalsAreReportedAndShown) {
  const LanguageOverride en(1);
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{{#interval 08:00 - 18:00}}x{{/interval}}", "The interval “08:00” must be written as 08:00-18:00."},
      {"{{#interval 8-18}}x{{/interval}}", "The time “8” isn't valid (e.g. 08:00)."},
      {"{{#interval 08:00-1800}}x{{/interval}}", "The time “1800” isn't valid (e.g. 18:00)."},
      {"{{#interval 08:00-18:00 xy}}x{{/interval}}", "The days “xy” aren't valid (e.g. lu-vi, sa,du)."},
      {"{{#interval}}x{{/interval}}", "The interval “” must be written as 08:00-18:00."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(template_issues(c.text), (std::vector<TemplateIssue>{{0, c.message}})) << c.text;
    // The content shows at every time; an {{#altfel}} part is dropped.
    EXPECT_EQ(template_render(c.text, vars_at(3, 0, 0, 6)), "x") << c.text;
  }
  EXPECT_EQ(template_render("{{#interval 8-18}}a{{#altfel}}b{{/interval}}", vars_at(3, 0)), "a");
}

TEST(Template, BlockFaults) {
  const LanguageOverride en(1);
  // Positions add up from the tag lengths: 2 for the first, 2 + 11 + 3 = 16 for the second, 16 +
  // 13 + 1 = 30 for the third.
  EXPECT_EQ(template_issues("a {{#altfel}} b {{/interval}} {{#foo x}}"),
            (std::vector<TemplateIssue>{{2, "{{#altfel}} outside an {{#interval}} block."},
                                        {16, "“{{/interval}}” doesn't close any open block."},
                                        {30, "Unknown block: “foo” (available blocks: #interval, #redirectionat, #altfel)."}}));
  // The unknown tag comes back with its capital letter, although the issue names it in lower case.
  EXPECT_EQ(template_render("a {{#altfel}} b {{/interval}} {{#Foo x}}", vars_at(10, 0)),
            "a {{#altfel}} b {{/interval}} {{#Foo x}}");

  // A second else ends the block there; what follows belongs to the outer text.
  const std::string two = "{{#interval 09:00-10:00}}A{{#altfel}}B{{#altfel}}C";
  // The opening tag takes 25 characters, A one, the first else 11 and B one, which gives 38. The
  // second else also ends the block, so no issue about a missing closing tag follows.
  EXPECT_EQ(template_issues(two), (std::vector<TemplateIssue>{{38, "A block can have only one {{#altfel}}."}}));
  EXPECT_EQ(template_render(two, vars_at(9, 30)), "AC");
  EXPECT_EQ(template_render(two, vars_at(11, 0)), "BC");

  // An unclosed block runs to the end of the text.
  const std::string open = "x {{#redirectionat}}Redirecționat {{nume_agent}}";
  EXPECT_EQ(template_issues(open),
            (std::vector<TemplateIssue>{{2, "The {{#redirectionat}} block isn't closed with {{/redirectionat}}."}}));
  // Without a forwarding number the whole rest of the text is hidden, not just the opening tag.
  EXPECT_EQ(template_render(open, vars_at(10, 0)), "x ");
  PromptVars fwd = vars_at(10, 0);
  fwd.forwarded_from = "+40";
  EXPECT_EQ(template_render(open, fwd), "x Redirecționat Ana");
  EXPECT_EQ(template_render("{{#redirectionat}}R{{/redirectionat}}", vars_at(10, 0)), "");
}

TEST(Template, LinesAreTidied) {
  const PromptVars v = vars_at(10, 0);
  // The hidden block leaves two pairs of newlines touching; the four are cut to two, which is one
  // blank line.
  EXPECT_EQ(template_render("Unu\n\n{{#redirectionat}}R{{/redirectionat}}\n\nDoi", v), "Unu\n\nDoi");
  EXPECT_EQ(template_render("{{salut}}\n\n\n\nDoi", v), "Bună ziua\n\nDoi");
  // At the end of the text a run of newlines shrinks to a single one.
  EXPECT_EQ(template_render("{{salut}}\n\n\n", v), "Bună ziua\n");
  EXPECT_EQ(template_render("{{salut}}\n", v), "Bună ziua\n");
  EXPECT_EQ(template_render("{{salut}}{{#redirectionat}}\n\n{{/redirectionat}}", v), "Bună ziua");
  // The space between the two newlines is kept, so blanks at line ends aren't trimmed.
  EXPECT_EQ(template_render("{{salut}} \n \n", v), "Bună ziua \n ");
}

TEST(Template, MessagesInEachLanguage) {
  const char* expected[] = {"Ora „8” nu e validă (ex. 08:00).", "The time “8” isn't valid (e.g. 08:00).",
                            "L'orario «8» non è valido (es. 08:00).", "La hora «8» no es válida (p. ej. 08:00)."};
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    const LanguageOverride over(lang);
    // Using at(0) makes an empty list throw, where [0] would be undefined behaviour.
    EXPECT_EQ(template_issues("{{#interval 8-18}}{{/interval}}").at(0).message, expected[lang]);
  }
}

}  // namespace
}  // namespace corvane::engine
