// The sixteen template prompts: their shape, titles and placeholders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/agents/template_prompts.hpp"

namespace corvane {
namespace {

// One expected prompt. `lines` counts blank lines too, `titles` are stored without their leading
// "# ", and each entry of `placeholders` keeps its square brackets, because the helpers below
// return them in that form.
struct PromptCase {
  AgentTemplateId id;
  std::uint8_t language;
  std::size_t lines;
  std::vector<std::string> titles;
  std::vector<std::string> placeholders;  // in order of first occurrence
};

// Each template has four rows, one per language index: 0 Romanian, 1 English, 2 Italian, 3
// Spanish. The line count is the same in all four rows of a template (20, 16, 14 or 17), so a
// translation that gains or loses a line fails here. A wording change inside brackets has to be
// made in this table as well.
const std::vector<PromptCase>& cases() {
  using T = AgentTemplateId;
  static const std::vector<PromptCase> all = {
      {T::receptionist, 0, 20, {"Ce faci", "Despre firmă", "Reguli"},
       {"[numele firmei]", "[de luni până vineri, 09:00–18:00]", "[adresa]", "[descriere scurtă a serviciilor]"}},
      {T::receptionist, 1, 20, {"What you do", "About the business", "Rules"},
       {"[business name]", "[Monday to Friday, 09:00–18:00]", "[address]", "[short description of the services]"}},
      {T::receptionist, 2, 20, {"Cosa fai", "L'attività", "Regole"},
       {"[nome dell'attività]", "[dal lunedì al venerdì, 09:00–18:00]", "[indirizzo]",
        "[breve descrizione dei servizi]"}},
      {T::receptionist, 3, 20, {"Qué haces", "Sobre la empresa", "Reglas"},
       {"[nombre de la empresa]", "[de lunes a viernes, 09:00–18:00]", "[dirección]",
        "[breve descripción de los servicios]"}},
      {T::appointments, 0, 16, {"Pași", "Reguli"},
       {"[numele firmei]", "[ce face firma, pe scurt]", "[de luni până vineri, 09:00–18:00]"}},
      {T::appointments, 1, 16, {"Steps", "Rules"},
       {"[business name]", "[what the business does, briefly]", "[Monday to Friday, 09:00–18:00]"}},
      {T::appointments, 2, 16, {"Passi", "Regole"},
       {"[nome dell'attività]", "[cosa fa l'attività, in breve]", "[dal lunedì al venerdì, 09:00–18:00]"}},
      {T::appointments, 3, 16, {"Pasos", "Reglas"},
       {"[nombre de la empresa]", "[qué hace la empresa, en pocas palabras]", "[de lunes a viernes, 09:00–18:00]"}},
      {T::support, 0, 14, {"Cum lucrezi", "Reguli"}, {"[numele firmei]"}},
      {T::support, 1, 14, {"How you work", "Rules"}, {"[business name]"}},
      {T::support, 2, 14, {"Come lavori", "Regole"}, {"[nome dell'attività]"}},
      {T::support, 3, 14, {"Cómo trabajas", "Reglas"}, {"[nombre de la empresa]"}},
      {T::orders, 0, 17, {"Pași", "Reguli", "Oferta"},
       {"[numele firmei]", "[ce produse vindeți]", "[numerar la livrare sau card la livrare]",
        "[prin SMS sau telefonic]", "[lista produselor, cu prețuri]"}},
      {T::orders, 1, 17, {"Steps", "Rules", "Offer"},
       {"[business name]", "[what products you sell]", "[cash on delivery or card on delivery]",
        "[by text message or by phone]", "[list of products, with prices]"}},
      {T::orders, 2, 17, {"Passi", "Regole", "Offerta"},
       {"[nome dell'attività]", "[quali prodotti vendete]", "[contanti alla consegna o carta alla consegna]",
        "[via SMS o per telefono]", "[elenco dei prodotti, con i prezzi]"}},
      {T::orders, 3, 17, {"Pasos", "Reglas", "Oferta"},
       {"[nombre de la empresa]", "[qué productos vendéis]", "[en efectivo o con tarjeta en la entrega]",
        "[por SMS o por teléfono]", "[lista de productos, con precios]"}},
  };
  return all;
}

// Splits on '\n' and keeps empty pieces, so blank lines count. "a\n\nb" gives three entries, "a\n"
// gives "a" and an empty one, and an empty text gives one empty entry. The result therefore has at
// least one element, which the later use of `back()` relies on.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Distinct bracketed parts in the order they first appear.
std::vector<std::string> placeholders_of(std::string_view text) {
  std::vector<std::string> out;
  // The search goes on one character after the opening bracket, not after the closing one, so a
  // '[' nested inside a placeholder would start an entry of its own.
  for (std::size_t open = text.find('['); open != text.npos; open = text.find('[', open + 1)) {
    auto close = text.find(']', open);
    // With no ']' after this point, no later '[' can be closed either, so the scan ends.
    if (close == text.npos) break;
    std::string p(text.substr(open, close - open + 1));
    // A repeated placeholder such as the business name is kept once, at its first place. A sorted
    // set would lose the order that the table fixes.
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

TEST(TemplatePrompts, ShapeTitlesAndPlaceholders) {
  for (const PromptCase& c : cases()) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.id)) + "/" + std::to_string(c.language));
    std::string_view prompt = template_prompt(c.id, c.language);
    // The limits are in bytes, not letters. In UTF-8 "ă" takes two bytes and "–" three, so an
    // accented translation reaches 1300 with fewer characters than the English one.
    EXPECT_GE(prompt.size(), 1000u);
    EXPECT_LE(prompt.size(), 1300u);
    EXPECT_EQ(prompt.find('\r'), prompt.npos);
    // An assertion that stops the test, because `back()` on an empty view is undefined.
    ASSERT_FALSE(prompt.empty());
    EXPECT_NE(prompt.back(), '\n');
    auto lines = lines_of(prompt);
    EXPECT_EQ(lines.size(), c.lines);
    std::vector<std::string> titles;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.rfind("# ", 0) == 0) {
        titles.push_back(line.substr(2));
        EXPECT_TRUE(lines[i - 1].empty()) << "no blank line before " << line;
        continue;
      }
      if (line.empty()) continue;
      // A list item is "- " or a single digit from 1 to 5 followed by ". ". The size check keeps
      // the three index reads in range and asks for some text after the number, so "3. " alone
      // fails, and so does a sixth step "6. x".
      bool item = line.rfind("- ", 0) == 0 || (line.size() > 3 && line[0] >= '1' && line[0] <= '5' && line[1] == '.' &&
                                               line[2] == ' ');
      // The offer section is one placeholder line.
      if (!item) item = line.front() == '[' && i + 1 == lines.size();
      EXPECT_TRUE(item) << line;
    }
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(placeholders_of(prompt), c.placeholders);
    // The last line has to be the product list placeholder and nothing else, with no words around
    // it.
    if (c.id == AgentTemplateId::orders) EXPECT_EQ(lines.back(), c.placeholders.back());
  }
}

TEST(TemplatePrompts, LanguagesOutsideTheFourReadRomanian) {
  // 4 is the first index past the table and 200 lies far beyond it. Both are read as 0 rather than
  // refused, so a caller gets a usable prompt for any index of that kind.
  EXPECT_EQ(template_prompt(AgentTemplateId::support, 4), template_prompt(AgentTemplateId::support, 0));
  EXPECT_EQ(template_prompt(AgentTemplateId::orders, 200), template_prompt(AgentTemplateId::orders, 0));
}

}  // namespace
}  // namespace corvane
