/*
 * Turns a local moment, the greeting thresholds and the call's data into the words a prompt needs,
 * in four languages. An instant is first shifted into the zone and split into calendar fields; the
 * minute of the day then selects a period, from which greeting and time of day follow. A template
 * name is resolved to a variable and the variable to its text, through the same functions that
 * write the clock line and the call's clock record, so these agree for equal input.
 */
#include "engine/prompt_vars/prompt_vars.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>

#include "util/text.hpp"

namespace corvane::engine {
namespace {

using Row = std::array<std::string_view, 4>;  // ro, en, it, es

constexpr Row kMissing = {"necunoscut", "unknown", "sconosciuto", "desconocido"};
constexpr Row kYes = {"da", "yes", "sì", "sí"};
constexpr Row kNo = {"nu", "no", "no", "no"};
constexpr Row kGreetMorning = {"Bună dimineața", "Good morning", "Buongiorno", "Buenos días"};
constexpr Row kGreetDay = {"Bună ziua", "Good afternoon", "Buongiorno", "Buenas tardes"};
constexpr Row kGreetEvening = {"Bună seara", "Good evening", "Buonasera", "Buenas noches"};
constexpr Row kMomentMorning = {"dimineață", "morning", "mattina", "mañana"};
constexpr Row kMomentDay = {"zi", "day", "giorno", "tarde"};
constexpr Row kMomentEvening = {"seară", "evening", "sera", ""};
constexpr Row kMomentNight = {"noapte", "night", "notte", "noche"};

// The outer index is the language row, the inner one the weekday with Monday as 0, as
// local_moment_at sets it.
constexpr std::array<std::array<std::string_view, 7>, 4> kWeekdays = {{
    {"luni", "marți", "miercuri", "joi", "vineri", "sâmbătă", "duminică"},
    {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
    {"lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"},
    {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"},
}};

constexpr std::array<std::array<std::string_view, 12>, 4> kMonths = {{
    {"ianuarie", "februarie", "martie", "aprilie", "mai", "iunie", "iulie", "august", "septembrie", "octombrie",
     "noiembrie", "decembrie"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
    {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre",
     "novembre", "dicembre"},
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre",
     "diciembre"},
}};

// Row of the word tables: 1..3 as they are, everything else Romanian.
std::size_t row(const PromptVars& v) { return v.language >= 1 && v.language <= 3 ? v.language : 0; }

std::uint32_t minute_of_day(const PromptVars& v) { return v.now.hour * 60 + v.now.minute; }

enum class Period { morning, day, evening };

// The day splits at 05:00 and at the two thresholds. With 600 and 1080, 05:00 to 09:59 is morning,
// 10:00 to 17:59 day, and the rest evening, including the hours after midnight.
Period period_of(const PromptVars& v) {
  const std::uint32_t m = minute_of_day(v);
  if (m >= 300 && m < v.morning_until) return Period::morning;
  // A morning threshold before 05:00 leaves no morning at all; the maximum keeps the day from
  // starting in the night. With 240 the day begins at 300.
  const std::uint32_t d = std::max<std::uint32_t>(v.morning_until, 300);
  if (m >= d && m < v.day_until) return Period::day;
  return Period::evening;
}

// 0 "días", 1 "tardes", 2 "noches": Spanish keeps the morning until 14:00.
int spanish_day_part(const PromptVars& v) {
  const std::uint32_t m = minute_of_day(v);
  switch (period_of(v)) {
    case Period::morning:
      return 0;
    case Period::day:
      // 840 is 14:00: with a morning threshold of 10:00, noon is in the day period but still gives
      // 0.
      return m >= 840 ? 1 : 0;
    case Period::evening:
      break;
  }
  // Within the evening period, 18:30 (1110) still gives 1; from 21:00 (1260) and before 05:00
  // (300) it is 2.
  return m >= 300 && m < 1260 ? 1 : 2;
}

bool blank(const std::optional<std::string>& s) { return !s || util::trim(*s).empty(); }

// Takes minutes since midnight; 1440, which clock_time_parse accepts, becomes "24:00".
std::string two_digits(std::uint32_t minutes) { return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60); }

// A run of decimal digits, optionally led by one "+"; its value capped so
// that a long run cannot overflow.
std::optional<std::uint32_t> clock_number(std::string_view s) {
  // Only one sign is removed: "+7" is 7, while "+" alone and "++7" have no value.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The largest step is 100000 * 10 + 9, well within 32 bits, and a capped value still exceeds
    // the hour and minute limits of clock_time_parse, so it is refused there.
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 100000);
  }
  return value;
}

}  // namespace

LocalMoment local_moment_at(std::int64_t ms, const AppTimeZone& zone) {
  // Adding the offset valid at this instant lets plain UTC arithmetic below yield the local date
  // and time.
  const std::int64_t shifted = ms + static_cast<std::int64_t>(zone.offset_minutes_at(ms)) * 60000;
  constexpr std::int64_t kDay = 86400000;
  std::int64_t days = shifted / kDay;
  std::int64_t rest = shifted % kDay;
  // Division truncates toward zero, so moments before 1970 need the day moved back: -1 ms gives
  // day 0 and rest -1, corrected to day -1 and 23:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  const date::sys_days sd{date::days(days)};
  const date::year_month_day ymd(sd);
  LocalMoment m;
  m.year = static_cast<int>(ymd.year());
  m.month = static_cast<unsigned>(ymd.month());
  m.day = static_cast<unsigned>(ymd.day());
  m.hour = static_cast<unsigned>(rest / 3600000);
  m.minute = static_cast<unsigned>(rest / 60000 % 60);
  // The ISO number runs from 1 for Monday to 7 for Sunday; less one, it indexes kWeekdays.
  m.weekday = date::weekday(sd).iso_encoding() - 1;
  m.zone = zone.name;
  return m;
}

std::uint8_t prompt_language_of(AgentLanguage language) {
  switch (language) {
    case AgentLanguage::ro_RO:
      return 0;
    case AgentLanguage::en_US:
      return 1;
    case AgentLanguage::it_IT:
      return 2;
    case AgentLanguage::es_ES:
      return 3;
    case AgentLanguage::auto_:
      break;
  }
  // 4 stands apart from the four languages, yet row() maps it to the Romanian texts.
  return 4;
}

// Reads hours and minutes into minutes since midnight, with white space allowed around both
// numbers: " 9 : 5" is 545. A missing colon or number gives no value, and so does "10:00:00",
// because the part after the first colon holds another one.
std::optional<std::uint32_t> clock_time_parse(std::string_view text) {
  text = util::trim(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = clock_number(util::trim(text.substr(0, colon)));
  auto minutes = clock_number(util::trim(text.substr(colon + 1)));
  if (!hours || !minutes || *hours > 24 || *minutes > 59) return std::nullopt;
  const std::uint32_t total = *hours * 60 + *minutes;
  // Hour 24 is allowed only as the end of the day: "24:00" is 1440, "24:01" is refused.
  if (total > 1440) return std::nullopt;
  return total;
}

// Text that is no clock time falls back to 10:00 here and to 18:00 below, so period_of has
// thresholds to work with even while the fields are empty.
std::uint32_t morning_until_minutes(std::string_view text) { return clock_time_parse(text).value_or(600); }
std::uint32_t day_until_minutes(std::string_view text) { return clock_time_parse(text).value_or(1080); }

std::string greeting_text(const PromptVars& v) {
  const std::size_t r = row(v);
  // Spanish is answered from its own table because its day parts do not follow the thresholds
  // alone; the switch below serves the other three rows.
  if (r == 3) {
    static constexpr std::array<std::string_view, 3> kSpanish = {"Buenos días", "Buenas tardes", "Buenas noches"};
    return std::string(kSpanish[static_cast<std::size_t>(spanish_day_part(v))]);
  }
  switch (period_of(v)) {
    case Period::morning:
      return std::string(kGreetMorning[r]);
    case Period::day:
      return std::string(kGreetDay[r]);
    case Period::evening:
      break;
  }
  return std::string(kGreetEvening[r]);
}

std::string day_moment_text(const PromptVars& v) {
  const std::size_t r = row(v);
  if (r == 3) {
    static constexpr std::array<std::string_view, 3> kSpanish = {"mañana", "tarde", "noche"};
    return std::string(kSpanish[static_cast<std::size_t>(spanish_day_part(v))]);
  }
  switch (period_of(v)) {
    case Period::morning:
      return std::string(kMomentMorning[r]);
    case Period::day:
      return std::string(kMomentDay[r]);
    case Period::evening:
      break;
  }
  const std::uint32_t m = minute_of_day(v);
  // Evening splits here as it does not in greeting_text: at 23:00 (1380) the Romanian moment is
  // "noapte" while the greeting stays "Bună seara". Night runs from 22:00 (1320) to 05:00 (300).
  return std::string(m >= 300 && m < 1320 ? kMomentEvening[r] : kMomentNight[r]);
}

std::string local_date_text(const PromptVars& v) {
  const std::size_t r = row(v);
  // Months count from 1, the table from 0: 1 + 11 = 12 gives index 0, and 12 gives 11. The
  // remainder keeps the index inside the table for other values too.
  const std::string_view month = kMonths[r][(v.now.month + 11) % 12];
  switch (r) {
    case 1:
      return fmt::format("{} {}, {}", month, v.now.day, v.now.year);
    case 3:
      return fmt::format("{} de {} de {}", v.now.day, month, v.now.year);
    default:
      return fmt::format("{} {} {}", v.now.day, month, v.now.year);
  }
}

std::string weekday_text(const PromptVars& v) { return std::string(kWeekdays[row(v)][v.now.weekday % 7]); }

std::string local_time_text(const PromptVars& v) { return fmt::format("{:02}:{:02}", v.now.hour, v.now.minute); }

std::string prompt_vars_build(const PromptVars& v) {
  static constexpr Row kLine = {
      "Data și ora locală: {0}, {1}, ora {2} ({3}); momentul zilei: {4} — salutul potrivit acum este „{5}”.\n",
      "Local date and time: {0}, {1}, {2} ({3}); time of day: {4} — the fitting greeting is \"{5}\".\n",
      "Data e ora locali: {0} {1}, ore {2} ({3}); momento della giornata: {4} — il saluto adatto ora è «{5}».\n",
      "Fecha y hora locales: {0}, {1}, a las {2} ({3}); momento del día: {4} — el saludo adecuado ahora es «{5}».\n",
  };
  // The four patterns share the numbered arguments, so the order here must match 0 to 5 in each of
  // them. The pattern depends on the language and is therefore checked only when it is formatted.
  return fmt::format(fmt::runtime(kLine[row(v)]), weekday_text(v), local_date_text(v), local_time_text(v), v.now.zone,
                     day_moment_text(v), greeting_text(v));
}

CallClock call_clock_build(const PromptVars& v, ClockSource source) {
  CallClock c;
  c.local_time = local_time_text(v);
  // The record carries the date as year-month-day with leading zeros, the same in every language,
  // unlike the worded date of local_date_text.
  c.local_date = fmt::format("{:04}-{:02}-{:02}", v.now.year, v.now.month, v.now.day);
  c.timezone = v.now.zone;
  c.source = source;
  c.morning_until = two_digits(v.morning_until);
  c.day_until = two_digits(v.day_until);
  c.greeting = greeting_text(v);
  c.moment = day_moment_text(v);
  return c;
}

ClockSource clock_source_of(TimezoneSource source) {
  switch (source) {
    case TimezoneSource::Auto:
      return ClockSource::auto_;
    case TimezoneSource::Chosen:
      return ClockSource::chosen;
    case TimezoneSource::Fallback:
      break;
  }
  return ClockSource::fallback;
}

// Names of all languages are accepted whatever the agent's language is. The comparison is exact,
// so "Ora" or a name with spaces around it is not found.
std::optional<PromptVariable> template_variable_alias(std::string_view name) {
  using V = PromptVariable;
  // The size must change with the entries: a surplus slot would hold an empty name, which an empty
  // lookup would then match.
  static constexpr std::array<std::pair<std::string_view, V>, 38> kNames = {{
      {"salut", V::salut},
      {"greeting", V::salut},
      {"saluto", V::salut},
      {"saludo", V::salut},
      {"ora", V::ora},
      {"time", V::ora},
      {"hora", V::ora},
      {"data", V::data},
      {"date", V::data},
      {"fecha", V::data},
      {"zi", V::zi},
      {"day", V::zi},
      {"giorno", V::zi},
      {"dia", V::zi},
      {"moment", V::moment},
      {"time_of_day", V::moment},
      {"momento", V::moment},
      {"numar_apelant", V::numar_apelant},
      {"caller_number", V::numar_apelant},
      {"numero_chiamante", V::numar_apelant},
      {"numero_llamante", V::numar_apelant},
      {"numar_apelat", V::numar_apelat},
      {"called_number", V::numar_apelat},
      {"numero_chiamato", V::numar_apelat},
      {"numero_llamado", V::numar_apelat},
      {"id_apel", V::id_apel},
      {"nume_agent", V::nume_agent},
      {"agent_name", V::nume_agent},
      {"nome_agente", V::nume_agent},
      {"nombre_agente", V::nume_agent},
      {"numar_redirectionat", V::numar_redirectionat},
      {"forwarded_number", V::numar_redirectionat},
      {"numero_inoltro", V::numar_redirectionat},
      {"numero_desvio", V::numar_redirectionat},
      {"apel_redirectionat", V::apel_redirectionat},
      {"forwarded_call", V::apel_redirectionat},
      {"chiamata_inoltrata", V::apel_redirectionat},
      {"llamada_desviada", V::apel_redirectionat},
  }};
  for (const auto& [n, v] : kNames)
    if (n == name) return v;
  return std::nullopt;
}

// A number that is absent or only white space means not forwarded, the same test by which
// numar_redirectionat gives the missing word.
bool call_was_forwarded(const PromptVars& v) { return !blank(v.forwarded_from); }

std::string prompt_variable_value(PromptVariable variable, const PromptVars& v) {
  const std::size_t r = row(v);
  auto or_missing = [&](const std::optional<std::string>& s) {
    // A value that is present is returned as written, with any outer white space; only the
    // forwarded number below is trimmed.
    return blank(s) ? std::string(kMissing[r]) : *s;
  };
  switch (variable) {
    case PromptVariable::salut:
      return greeting_text(v);
    case PromptVariable::ora:
      return local_time_text(v);
    case PromptVariable::data:
      return local_date_text(v);
    case PromptVariable::zi:
      return weekday_text(v);
    case PromptVariable::moment:
      return day_moment_text(v);
    case PromptVariable::numar_apelant:
      return or_missing(v.caller_number);
    case PromptVariable::numar_apelat:
      return or_missing(v.called_number);
    case PromptVariable::id_apel:
      return or_missing(v.call_id);
    case PromptVariable::nume_agent:
      // The name has no substitute: an empty one gives empty text, not the missing word.
      return v.agent_name;
    case PromptVariable::numar_redirectionat:
      return blank(v.forwarded_from) ? std::string(kMissing[r]) : std::string(util::trim(*v.forwarded_from));
    case PromptVariable::apel_redirectionat:
      return std::string(call_was_forwarded(v) ? kYes[r] : kNo[r]);
  }
  return {};
}

}  // namespace corvane::engine
