/*
 * Cleans, compares and checks phone numbers, and validates the schedules and forwarding rules of a
 * number before they are stored. Most functions start from number_normalize, which unifies
 * spelling without judging it; the stricter checks then accept or refuse the result. National
 * numbers are completed with the country code of a "home" number, which must itself be
 * international. Functions that interpret caller data answer with an empty optional when they
 * can't tell, while the validators return a translated error. The forwarding rules also need the
 * database, to look up their agents.
 */
#include "db/numbers_rules.hpp"

#include <algorithm>
#include <array>

#include "db/agents.hpp"
#include "util/text.hpp"

namespace corvane::db {

namespace texts {
CORVANE_TEXT(kDialledNumberInvalid, "db.numbers.dialled_invalid",
             "Numărul apelat poate conține doar cifre (cu „+” opțional), ex. +40213001122 sau 100; „*” = orice număr.",
             "The called number can only contain digits (with an optional “+”), e.g. +40213001122 or 100; “*” = any number.",
             "Il numero chiamato può contenere solo cifre (con «+» facoltativo), es. +40213001122 o 100; «*» = qualsiasi numero.",
             "El número llamado solo puede contener cifras (con «+» opcional), p. ej. +40213001122 o 100; «*» = cualquier número.");
CORVANE_TEXT(kScheduleDay, "db.numbers.schedule_day", "Ziua din program trebuie să fie între luni și duminică.",
             "The schedule day must be between Monday and Sunday.",
             "Il giorno degli orari deve essere tra lunedì e domenica.",
             "El día del horario debe estar entre lunes y domingo.");
CORVANE_TEXT(kScheduleInterval, "db.numbers.schedule_interval",
             "Fiecare interval din program trebuie să înceapă înainte să se termine.",
             "Each schedule interval must start before it ends.",
             "Ogni intervallo degli orari deve iniziare prima di finire.",
             "Cada intervalo del horario debe empezar antes de terminar.");
CORVANE_TEXT(kScheduleEmpty, "db.numbers.schedule_empty", "Adaugă cel puțin un interval sau alege „Non-stop”.",
             "Add at least one interval or choose “24/7”.", "Aggiungi almeno un intervallo o scegli «Sempre».",
             "Añade al menos un intervalo o elige «Siempre».");
CORVANE_TEXT(kForwardRuleNoFrom, "db.numbers.forward_no_from",
             "Completează numărul de pe care vin apelurile redirecționate (sau șterge regula).",
             "Enter the number the forwarded calls come from (or delete the rule).",
             "Inserisci il numero da cui arrivano le chiamate inoltrate (o elimina la regola).",
             "Introduce el número desde el que llegan las llamadas desviadas (o elimina la regla).");
// The placeholder shows the text as typed, since no normalised form exists at that point. The
// duplicate and missing-agent messages below show the international form instead.
CORVANE_TEXT(kForwardRuleFromInvalid, "db.numbers.forward_from_invalid",
             "„{}” nu e un număr de telefon valid. Scrie-l în format internațional (+…) sau național (0…).",
             "“{}” isn't a valid phone number. Write it in international (+…) or national (0…) format.",
             "«{}» non è un numero di telefono valido. Scrivilo in formato internazionale (+…) o nazionale (0…).",
             "«{}» no es un número de teléfono válido. Escríbelo en formato internacional (+…) o nacional (0…).");
CORVANE_TEXT(kForwardRuleDuplicate, "db.numbers.forward_duplicate", "{} apare în două reguli. Păstrează una singură.",
             "{} appears in two rules. Keep only one.", "{} compare in due regole. Tienine solo una.",
             "{} aparece en dos reglas. Deja solo una.");
CORVANE_TEXT(kForwardRuleNoAgent, "db.numbers.forward_no_agent",
             "Alege agentul pentru apelurile redirecționate de la {}.", "Choose the agent for calls forwarded from {}.",
             "Scegli l'agente per le chiamate inoltrate da {}.", "Elige el agente para las llamadas desviadas desde {}.");
CORVANE_TEXT(kForwardRuleAgentSubject, "db.numbers.forward_agent_subject", "Agentul din regulă",
             "The agent in the rule", "L'agente della regola", "El agente de la regla");
CORVANE_TEXT(kForwardUnknownAgentSubject, "db.numbers.forward_unknown_agent_subject",
             "Agentul pentru numerele necunoscute", "The agent for unknown numbers",
             "L'agente per i numeri sconosciuti", "El agente para los números desconocidos");
}  // namespace texts

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Looked up by number_country_code after the one-digit codes 1 and 7; whatever isn't listed is
// taken as a three-digit code. A two-digit code missing here would therefore swallow the first
// digit of the subscriber's number.
constexpr std::array<std::string_view, 44> kTwoDigitCodes = {
    "20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41", "43", "44", "45", "46",
    "47", "48", "49", "51", "52", "53", "54", "55", "56", "57", "58", "60", "61", "62", "63",
    "64", "65", "66", "81", "82", "84", "86", "90", "91", "92", "93", "94", "95", "98"};

// Searched as substrings of lowercased text, so entries must be lowercase; "Anonymous <100>" is
// caught too.
constexpr std::array<std::string_view, 5> kHiddenCallerMarkers = {"anonymous", "restricted", "unknown", "unavailable",
                                                                  "private"};

}  // namespace

// Removes separators and turns a leading "00" into "+", so "0040 (21) 300-1122" becomes
// "+40213001122". Other characters, letters included, are kept on purpose: the checks that follow
// can then refuse them instead of accepting a number with parts silently missing.
std::string number_normalize(std::string_view text) {
  std::string_view t = util::trim(text);
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') continue;
    // The no-break space is two bytes in UTF-8, C2 A0, and both have to be skipped. The casts
    // matter because `char` may be signed, and then a plain comparison with 0xC2 would never be
    // true.
    if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xA0) {
      ++i;  // U+00A0 no-break space
      continue;
    }
    out.push_back(c);
  }
  // Done after the separators are gone, so "0 0 40…" is recognised as well.
  if (out.size() >= 2 && out[0] == '0' && out[1] == '0') out.replace(0, 2, "+");
  return out;
}

// A key for loose comparison: the plus, separators and leading zeros disappear, while `*` and `#`
// stay. "+40213001122" gives "40213001122" and "0213001122" gives "213001122". A text of zeros
// alone gives an empty key.
std::string number_digits_key(std::string_view text) {
  std::string key;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') {
      if (c == '0' && key.empty()) continue;
      key.push_back(c);
    }
  }
  return key;
}

bool numbers_match(std::string_view a, std::string_view b) {
  if (number_normalize(a) == number_normalize(b)) return true;
  const std::string ka = number_digits_key(a);
  const std::string kb = number_digits_key(b);
  // Two texts without usable characters would both have an empty key and count as equal; they
  // match only through the normalised comparison above.
  if (ka.empty() || kb.empty()) return false;
  if (ka == kb) return true;
  const std::string& shorter = ka.size() < kb.size() ? ka : kb;
  const std::string& longer = ka.size() < kb.size() ? kb : ka;
  // Lets a national spelling match the international one: "213001122" has 9 characters and ends
  // "40213001122". The minimum of 8 keeps short extensions out, so "100" doesn't match every
  // number ending in 100.
  return shorter.size() >= 8 && std::string_view(longer).ends_with(shorter);
}

bool number_is_e164(std::string_view s) {
  // The plus and 8 to 15 digits. The length test comes first, so reading s[0] and digits[0] is
  // always valid. Separators aren't removed here; callers normalise beforehand.
  if (s.size() < 9 || s.size() > 16 || s[0] != '+') return false;
  std::string_view digits = s.substr(1);
  return all_digits(digits) && digits[0] != '0';
}

// Returns a view into `text`, so the caller's string must outlive the result. "+12025550123" gives
// "1", "+40213001122" gives "40", and "+37322123456" gives "373" because "37" isn't in the table.
// The minimum length guarantees the three digits that the last case needs.
std::optional<std::string_view> number_country_code(std::string_view text) {
  if (text.size() < 5 || text[0] != '+') return std::nullopt;
  std::string_view digits = text.substr(1);
  if (!all_digits(digits)) return std::nullopt;
  if (digits[0] == '1' || digits[0] == '7') return digits.substr(0, 1);
  for (auto code : kTwoDigitCodes)
    if (digits.substr(0, 2) == code) return digits.substr(0, 2);
  return digits.substr(0, 3);
}

std::optional<std::string> number_to_e164(std::string_view text, std::string_view home) {
  std::string n = number_normalize(text);
  if (n.empty()) return std::nullopt;
  if (n[0] == '+') {
    if (number_is_e164(n)) return n;
    return std::nullopt;
  }
  if (!all_digits(n)) return std::nullopt;
  // Kept in a named variable because `cc` points into it. A home such as "100" or "*" has no
  // country code, so texts without a plus can't be completed and yield nothing.
  const std::string home_n = number_normalize(home);
  auto cc = number_country_code(home_n);
  if (!cc) return std::nullopt;
  std::string candidate;
  // National form: with home "+40213001100", "0213001122" loses its zero and becomes
  // "+40213001122". A leading "00" can't arrive here, since normalising has already made it a
  // plus.
  if (n[0] == '0') {
    candidate = "+" + std::string(*cc) + n.substr(1);
  } else {
    // Without a leading zero or plus, the text is accepted only if it starts with the home country
    // code and has at least 8 digits after it. "40213001122" passes for code 40, while a short
    // "4021" could be an extension and is refused.
    if (!std::string_view(n).starts_with(*cc) || n.size() < cc->size() + 8) return std::nullopt;
    candidate = "+" + n;
  }
  if (number_is_e164(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::string> forwarded_from_normalize(const std::optional<std::string>& raw, std::string_view own) {
  if (!raw) return std::nullopt;
  const std::string_view t = util::trim(*raw);
  if (t.empty()) return std::nullopt;
  const std::string lower = util::ascii_lower(t);
  for (auto marker : kHiddenCallerMarkers)
    if (lower.find(marker) != std::string::npos) return std::nullopt;
  // A full international number is demanded of `own` even when the caller's text already starts
  // with a plus, so a number dialled as "100" never yields a forwarding source.
  if (!number_is_e164(number_normalize(own))) return std::nullopt;
  const std::string n = number_normalize(t);
  const std::size_t first = n.find_first_not_of('+');
  const std::string_view rest = first == std::string::npos ? std::string_view{} : std::string_view(n).substr(first);
  // Leading pluses are set aside for this test. One or two remaining characters are too few for a
  // phone number, and a plus in the middle suggests two numbers run together.
  if (rest.size() <= 2 || rest.find('+') != std::string_view::npos) return std::nullopt;
  return number_to_e164(n, own);
}

// More lenient than forwarded_from_normalize: characters other than digits and plus are dropped,
// and a number that can't be made international is returned as its digits instead of being lost.
// "tel:+40213001122" gives "+40213001122", and the extension "100" stays "100".
std::optional<std::string> number_presented_normalize(const std::optional<std::string>& text, std::string_view home) {
  if (!text) return std::nullopt;
  std::string_view t = util::trim(*text);
  if (t.empty()) return std::nullopt;
  const std::string lower = util::ascii_lower(t);
  for (auto marker : kHiddenCallerMarkers)
    if (lower.find(marker) != std::string::npos) return std::nullopt;
  std::string d;
  for (char c : number_normalize(t)) {
    // Caps the kept text at 32 characters, however long the input is.
    if (d.size() == 32) break;
    if (is_digit(c) || c == '+') d.push_back(c);
  }
  // When `d` is empty or holds nothing but pluses, the start becomes d.size(), so the substr below
  // yields an empty view and the text is refused.
  const std::size_t plus = d.find_first_not_of('+') == std::string::npos ? d.size() : d.find_first_not_of('+');
  const std::string_view rest = std::string_view(d).substr(plus);
  if (rest.size() <= 2 || rest.find('+') != std::string_view::npos) return std::nullopt;
  if (auto e164 = number_to_e164(d, home)) return e164;
  return d;
}

Result<std::string> number_dialled_validate(std::string_view text) {
  std::string_view t = util::trim(text);
  if (t == "*") return std::string("*");
  std::string n = number_normalize(t);
  std::string_view body = n;
  if (body.starts_with('+')) body.remove_prefix(1);
  // The plus is left out of the count, so a bare "+" or "00" has an empty body and fails. No
  // country code is required: "100" and "+40213001122" both pass, and the normalised text is what
  // gets returned.
  const bool ok = !body.empty() && body.size() <= 32 &&
                  std::all_of(body.begin(), body.end(), [](char c) { return is_digit(c) || c == '*' || c == '#'; });
  if (!ok) return app_error_invalid_input(i18n::tr(texts::kDialledNumberInvalid));
  return n;
}

Status schedule_validate(const numbers::Schedule& schedule) {
  for (const auto& iv : schedule.intervals) {
    if (iv.day > 6) return app_error_invalid_input(i18n::tr(texts::kScheduleDay));
    // Times are minutes of one day, and 1440 is allowed as an end so an interval can run to
    // midnight. None can cross it: 22:00 to 06:00 would be 1320 to 360 and is refused, so it has
    // to be entered as 1320 to 1440 and 0 to 360 on the next day.
    if (iv.start_min >= iv.end_min || iv.end_min > 1440) return app_error_invalid_input(i18n::tr(texts::kScheduleInterval));
  }
  // An empty list is fine when the number is always on. Intervals that are present are checked
  // either way.
  if (!schedule.always_on && schedule.intervals.empty()) return app_error_invalid_input(i18n::tr(texts::kScheduleEmpty));
  return {};
}

// Agents already named in the stored rules pass without a lookup, so a user can still edit one
// rule while another refers to an agent that no longer exists. A newly chosen agent has to be
// found in the database.
bool forward_rule_agent_allowed(Connection& conn, const numbers::ForwardRules& stored, std::string_view agent_id) {
  for (const auto& rule : stored.rules)
    if (rule.agent_id == agent_id) return true;
  if (stored.unknown_agent_id && *stored.unknown_agent_id == agent_id) return true;
  return agents_get(conn, agent_id).ok();
}

// Builds a cleaned copy and stops at the first bad rule, so the caller gets either the complete
// set or an error. The order of the rules is kept.
Result<numbers::ForwardRules> forward_rules_validate(Connection& conn, const numbers::ForwardRules& rules,
                                                     const numbers::ForwardRules& stored, std::string_view home) {
  numbers::ForwardRules out;
  for (const auto& rule : rules.rules) {
    std::string_view from = util::trim(rule.from);
    if (from.empty()) return app_error_invalid_input(i18n::tr(texts::kForwardRuleNoFrom));
    auto e = number_to_e164(from, home);
    if (!e) return app_error_invalid_input(i18n::tr(texts::kForwardRuleFromInvalid, from));
    // Compared after conversion, so with a Romanian home "0213001122" and "+40213001122" count as
    // the same number and are reported as a duplicate.
    for (const auto& taken : out.rules)
      if (taken.from == *e) return app_error_invalid_input(i18n::tr(texts::kForwardRuleDuplicate, *e));
    std::string agent(util::trim(rule.agent_id));
    if (agent.empty()) return app_error_invalid_input(i18n::tr(texts::kForwardRuleNoAgent, *e));
    if (!forward_rule_agent_allowed(conn, stored, agent))
      return app_error_not_found(i18n::tr(texts::kForwardRuleAgentSubject));
    out.rules.push_back(numbers::ForwardRule{std::move(*e), std::move(agent)});
  }
  if (rules.unknown_agent_id) {
    std::string agent(util::trim(*rules.unknown_agent_id));
    // A blank id is treated as no choice and stored as absent, not as an error, unlike a blank
    // agent inside a rule.
    if (!agent.empty()) {
      if (!forward_rule_agent_allowed(conn, stored, agent))
        return app_error_not_found(i18n::tr(texts::kForwardUnknownAgentSubject));
      out.unknown_agent_id = std::move(agent);
    }
  }
  return out;
}

}  // namespace corvane::db
