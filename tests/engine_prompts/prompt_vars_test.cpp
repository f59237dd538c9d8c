// Prompt variables: the greeting and the part of the day by local time and
// language, the HH:MM reader, the values of the eleven variables, the date
// texts, the time line and the call's clock record.
#include <gtest/gtest.h>

#include "engine/prompt_vars/prompt_vars.hpp"
#include "json/record.hpp"
#include "prompts_fixture.hpp"

namespace corvane::engine {
namespace {

using testing::vars_at;

// Pins the wording a call's prompt takes from one PromptVars value: greeting, part of the day,
// dates, numbers, the finished time line and the clock record. Most tests start from vars_at,
// change a field or two and read the text again, so a value set early in a test still holds in its
// later checks. The language and the two day limits travel inside the value, and the text
// functions work from it alone. One test instead starts from UTC milliseconds and goes through
// timezone_resolve and local_moment_at to reach the same texts.
TEST(PromptVars, GreetingAndMomentByTime) {
  const struct {
    unsigned h, m;
    // 0 is Romanian, 1 English, 2 Italian and 3 Spanish; the row with 4 covers a number outside
    // that range.
    std::uint8_t lang;
    const char* greeting;
    const char* moment;
  } cases[] = {
      {4, 59, 0, "Bună seara", "noapte"},      {5, 0, 0, "Bună dimineața", "dimineață"},
      {10, 0, 0, "Bună ziua", "zi"},           {18, 0, 0, "Bună seara", "seară"},
      {22, 0, 0, "Bună seara", "noapte"},      {12, 0, 3, "Buenos días", "mañana"},
      {14, 0, 3, "Buenas tardes", "tarde"},    {20, 59, 3, "Buenas tardes", "tarde"},
      {21, 0, 3, "Buenas noches", "noche"},    {3, 0, 3, "Buenas noches", "noche"},
      {9, 0, 1, "Good morning", "morning"},    {12, 0, 2, "Buongiorno", "giorno"},
      {19, 0, 2, "Buonasera", "sera"},         {12, 0, 4, "Bună ziua", "zi"},  // 4 reads as Romanian
  };
  // Greeting and moment are checked apart because their limits differ: at 22:00 in Romanian the
  // greeting is still the evening one while the moment has turned to night. Spanish has limits of
  // its own, with the afternoon running from 14:00 up to 21:00.
  for (const auto& c : cases) {
    const PromptVars v = vars_at(c.h, c.m, c.lang);
    // The cast matters for the failure message: a stream prints std::uint8_t as a character, so
    // language 0 would come out as an unreadable byte.
    EXPECT_EQ(greeting_text(v), c.greeting) << c.h << ":" << c.m << " lang " << int(c.lang);
    EXPECT_EQ(day_moment_text(v), c.moment) << c.h << ":" << c.m << " lang " << int(c.lang);
  }
}

TEST(PromptVars, ThresholdsShapeThePeriods) {
  // A morning that ends before 05:00 is empty; the day then starts at 05:00.
  PromptVars v = vars_at(4, 30);
  // 240 minutes is 04:00, so 04:30 lies past the morning's end yet before 05:00 and still gets the
  // evening greeting.
  v.morning_until = 240;
  EXPECT_EQ(greeting_text(v), "Bună seara");
  v.now.hour = 5;
  v.now.minute = 0;
  EXPECT_EQ(greeting_text(v), "Bună ziua");
  // A day that ends before the morning does: no day period at all.
  v = vars_at(11, 0);
  // 11:00 is minute 660, past both 600 and 540, so the evening begins although the default day
  // would last until 18:00.
  v.morning_until = 600;
  v.day_until = 540;
  EXPECT_EQ(greeting_text(v), "Bună seara");
  EXPECT_EQ(day_moment_text(v), "seară");
  // Spanish keeps "Buenos días" in the day period until 14:00.
  v = vars_at(13, 0, 3);
  // 420 is 07:00, so 13:00 belongs to the day period and not to the morning.
  v.morning_until = 420;
  EXPECT_EQ(greeting_text(v), "Buenos días");
}

// Hours and minutes are read as numbers, not as fixed columns: "7:5" gives 7 * 60 + 5 = 425.
// Spaces around either part and a plus sign pass; a minus sign, a sign without digits or a space
// inside a number refuses the text. 24 is accepted with zero minutes, as the end of the day.
TEST(PromptVars, ClockTimeReader) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> minutes;
  } cases[] = {
      {"24:00", 1440}, {"24:30", std::nullopt}, {"10:60", std::nullopt}, {"7:5", 425},   {"007:05", 425},
      {" 10 : 00 ", 600}, {"+7:+05", 425},  {"-7:05", std::nullopt},  {"+:05", std::nullopt},
      {"25:00", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"10", std::nullopt},
      {"1 0:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_time_parse(c.text), c.minutes) << "'" << c.text << "'";
  // An unreadable limit falls back to a default instead of failing: 600 is 10:00 for the morning,
  // 1080 is 18:00 for the day.
  for (const char* bad : {"25:00", "abc", ""}) {
    EXPECT_EQ(morning_until_minutes(bad), 600u) << bad;
    EXPECT_EQ(day_until_minutes(bad), 1080u) << bad;
  }
}

// The lookup is exact. Spanish names lead to the same variables as the Romanian ones, but an
// accented spelling finds nothing, so lower-casing has to happen before this call.
TEST(PromptVars, VariableNamesAndAliases) {
  EXPECT_EQ(template_variable_alias("dia"), PromptVariable::zi);
  EXPECT_EQ(template_variable_alias("día"), std::nullopt);
  EXPECT_EQ(template_variable_alias("saludo"), PromptVariable::salut);
  EXPECT_EQ(template_variable_alias("nombre_agente"), PromptVariable::nume_agent);
  EXPECT_EQ(template_variable_alias("id_apel"), PromptVariable::id_apel);
  EXPECT_EQ(template_variable_alias("call_id"), std::nullopt);
  EXPECT_EQ(template_variable_alias("Salut"), std::nullopt);  // names arrive lower-cased
}

TEST(PromptVars, NumberValues) {
  PromptVars v = vars_at(10, 0);
  // Absent, empty and blank count alike as a missing number. The last one holds a no-break space,
  // which a trim that knows ASCII blanks alone would leave behind.
  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>(" \u00a0 ")}) {
    v.caller_number = blank;
    EXPECT_EQ(prompt_variable_value(PromptVariable::numar_apelant, v), "necunoscut");
  }
  v.caller_number = " +40 722 ";
  v.forwarded_from = " +40 722 ";
  // The caller's number comes back with its outer spaces, while the forwarding number is trimmed.
  EXPECT_EQ(prompt_variable_value(PromptVariable::numar_apelant, v), " +40 722 ");
  EXPECT_EQ(prompt_variable_value(PromptVariable::numar_redirectionat, v), "+40 722");
  EXPECT_EQ(prompt_variable_value(PromptVariable::apel_redirectionat, v), "da");
  v.forwarded_from.reset();
  const char* no[] = {"nu", "no", "no", "no"};
  const char* missing[] = {"necunoscut", "unknown", "sconosciuto", "desconocido"};
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    v.language = lang;
    EXPECT_EQ(prompt_variable_value(PromptVariable::apel_redirectionat, v), no[lang]);
    EXPECT_EQ(prompt_variable_value(PromptVariable::numar_redirectionat, v), missing[lang]);
    // vars_at sets no call id, so the word for a missing value appears here as well.
    EXPECT_EQ(prompt_variable_value(PromptVariable::id_apel, v), missing[lang]);
  }
  // An empty agent name stays empty; the word for a missing value isn't put in its place.
  v.agent_name = "";
  EXPECT_EQ(prompt_variable_value(PromptVariable::nume_agent, v), "");
}

TEST(PromptVars, MomentInTheApplicationZone) {
  const AppTimeZone zone = timezone_resolve("Europe/Bucharest", std::nullopt);
  // 2025-01-15 10:00 UTC is 12:00 in Bucharest (winter time, +2).
  PromptVars v;
  // The instant is in milliseconds since 1970 UTC; the zone alone decides the local hour and date.
  v.now = local_moment_at(1736935200000, zone);
  EXPECT_EQ(local_time_text(v), "12:00");
  EXPECT_EQ(v.now.weekday, 2u);  // Wednesday
  const char* dates[] = {"15 ianuarie 2025", "January 15, 2025", "15 gennaio 2025", "15 de enero de 2025"};
  const char* days[] = {"miercuri", "Wednesday", "mercoledì", "miércoles"};
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    // The moment is worked out once and only the language changes, so the four texts describe the
    // same day.
    v.language = lang;
    EXPECT_EQ(local_date_text(v), dates[lang]);
    EXPECT_EQ(weekday_text(v), days[lang]);
  }
  // Summer time: 2025-07-01 09:30 UTC is 12:30 (+3).
  EXPECT_EQ(local_moment_at(1751362200000, zone).hour, 12u);
  // Before 1970 the day still starts at local midnight.
  const LocalMoment old = local_moment_at(-1, timezone_resolve("UTC", std::nullopt));
  // One millisecond before 1970 has to round down to the previous day; cutting toward zero would
  // land on 1 January 1970.
  EXPECT_EQ(old.year, 1969);
  EXPECT_EQ(old.hour, 23u);
}

TEST(PromptVars, TimeLineInEachLanguage) {
  // Weekday 5 makes the fixture's date 13 + 5 = 18, a Saturday. At 03:00 the line must pair the
  // night moment with the evening greeting.
  PromptVars v = vars_at(3, 0, 0, 5);
  EXPECT_EQ(prompt_vars_build(v),
            "Data și ora locală: sâmbătă, 18 ianuarie 2025, ora 03:00 (Europe/Bucharest); momentul zilei: noapte — "
            "salutul potrivit acum este „Bună seara”.\n");
  v.language = 1;
  EXPECT_EQ(prompt_vars_build(v),
            "Local date and time: Saturday, January 18, 2025, 03:00 (Europe/Bucharest); time of day: night — the "
            "fitting greeting is \"Good evening\".\n");
  v.language = 2;
  EXPECT_EQ(prompt_vars_build(v),
            "Data e ora locali: sabato 18 gennaio 2025, ore 03:00 (Europe/Bucharest); momento della giornata: notte — "
            "il saluto adatto ora è «Buonasera».\n");
  v.language = 3;
  EXPECT_EQ(prompt_vars_build(v),
            "Fecha y hora locales: sábado, 18 de enero de 2025, a las 03:00 (Europe/Bucharest); momento del día: "
            "noche — el saludo adecuado ahora es «Buenas noches».\n");
}

TEST(PromptVars, CallClockRecord) {
  PromptVars v = vars_at(9, 5);
  // 1440 has to be written as "24:00", not wrapped to "00:00". It also lies past day_until, and
  // 09:05 still counts as morning.
  v.morning_until = 1440;
  v.day_until = 1080;
  // The comparison is on the text, so the order of the keys is part of what is checked.
  EXPECT_EQ(json::to_text(call_clock_build(v, ClockSource::chosen)),
            R"({"local_time":"09:05","local_date":"2025-01-13","timezone":"Europe/Bucharest","source":"chosen",)"
            R"("morning_until":"24:00","day_until":"18:00","greeting":"Bună dimineața","moment":"dimineață"})");
  EXPECT_EQ(clock_source_of(TimezoneSource::Fallback), ClockSource::fallback);
}

}  // namespace
}  // namespace corvane::engine
