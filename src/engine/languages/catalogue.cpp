/*
 * Maps the four call languages between index, code and enum, and builds from them the wording an
 * agent's prompt uses about languages. The index is the common key: it selects the code, the enum
 * value and the row of each translated text. The language spoken about and the language the prompt
 * is written in are separate arguments throughout. A prompt first receives a speaking instruction,
 * which prompt_language_swap can later find and replace because both build the same line.
 */
#include "engine/languages/catalogue.hpp"

#include <array>

#include <fmt/format.h>

#include "engine/languages/language_names.hpp"

namespace corvane::engine {
namespace {

// Positions are the language indexes, so this order must match the two switches below and the rows
// of the text tables.
constexpr std::array<std::string_view, 4> kCodes = {"ro", "en", "it", "es"};

// Out-of-range values fall back to row 0, Romanian: 2 stays 2, while 7 becomes 0. This keeps the
// table lookups in bounds.
std::size_t text_row(std::uint8_t text_language) { return text_language >= 1 && text_language <= 3 ? text_language : 0; }

}  // namespace

std::string_view language_index_code(std::uint8_t index) { return kCodes[index <= 3 ? index : 0]; }

// The match is exact and case-sensitive: "it" gives 2, while "IT" or "it-IT" gives nothing.
std::optional<std::uint8_t> language_code_index(std::string_view code) {
  for (std::uint8_t i = 0; i < 4; ++i)
    if (kCodes[i] == code) return i;
  return std::nullopt;
}

std::uint8_t agent_language_index(AgentLanguage language) {
  switch (language) {
    case AgentLanguage::en_US:
      return 1;
    case AgentLanguage::it_IT:
      return 2;
    case AgentLanguage::es_ES:
      return 3;
    default:
      return 0;
  }
}

// Undoes agent_language_index for 0 to 3; a larger index becomes ro_RO, so the result is always a
// usable language.
AgentLanguage agent_language_of_index(std::uint8_t index) {
  switch (index) {
    case 1:
      return AgentLanguage::en_US;
    case 2:
      return AgentLanguage::it_IT;
    case 3:
      return AgentLanguage::es_ES;
    default:
      return AgentLanguage::ro_RO;
  }
}

// The four known codes have a fixed sentence in their own language, whatever text_language is.
// Another code gets the generic sentence in the prompt's language, with the name looked up in that
// language. Each ends in a newline, which prompt_language_swap counts on to replace a whole line.
std::string language_speaking_instruction(std::string_view code, std::uint8_t text_language) {
  if (code == "ro") return "Vorbește în limba română, cu diacritice corecte.\n";
  if (code == "en") return "Speak in English.\n";
  if (code == "it") return "Parla in italiano.\n";
  if (code == "es") return "Habla en español de España y trata a quien llama de usted.\n";
  static constexpr std::array<std::string_view, 4> kGeneric = {"Vorbește în limba {}.\n", "Speak in {}.\n",
                                                               "Parla in {}.\n", "Habla en {}.\n"};
  const std::size_t row = text_row(text_language);
  // The pattern is picked at run time, so fmt cannot check it while compiling; each row must keep
  // exactly one placeholder.
  return fmt::format(fmt::runtime(kGeneric[row]), lang_text_pick(code, static_cast<std::uint8_t>(row)));
}

// Labels carry the code beside the name, giving the model the exact value to pass when it
// switches. For en_US the index is 1, the code "en", and the label ends in "(en)".
std::vector<std::string> language_labels(const std::vector<AgentLanguage>& languages, std::uint8_t lang) {
  const auto row = static_cast<std::uint8_t>(text_row(lang));
  std::vector<std::string> out;
  out.reserve(languages.size());
  for (AgentLanguage l : languages) {
    const std::string_view code = language_index_code(agent_language_index(l));
    out.push_back(fmt::format("{} ({})", lang_text_pick(code, row), code));
  }
  return out;
}

std::string language_names_join(std::uint8_t text_language, const std::vector<std::uint8_t>& indexes) {
  std::vector<AgentLanguage> languages;
  for (std::uint8_t index : indexes) languages.push_back(agent_language_of_index(index));
  std::string out;
  for (const auto& label : language_labels(languages, text_language)) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return out;
}

// The first index is taken as the base language, so the order of the list matters. An empty list
// gives no block, which also keeps front() valid. Each translation needs two placeholders in the
// same order: the joined labels, then the base language's name.
std::string languages_prompt_block(std::uint8_t text_language, const std::vector<std::uint8_t>& indexes) {
  if (indexes.empty()) return {};
  static constexpr std::array<std::string_view, 4> kBlock = {
      "Poți vorbi aceste limbi: {}. Când clientul vorbește într-una dintre ele, alta decât cea în care vorbești "
      "acum, sau îți cere una dintre ele, folosește schimba_limba cu codul limbii și pune în „raspuns” replica ta, "
      "scrisă deja în noua limbă (sistemul o rostește cu vocea potrivită); când revine la limba de dinainte, "
      "folosește-l din nou. Limba ta de bază e {}. Nu schimba limba pentru un cuvânt străin izolat (un nume, un "
      "salut) și nu răspunde într-o limbă nouă fără schimba_limba. Dacă clientul vorbește sau cere o limbă care nu e "
      "în listă, spune-i pe scurt, în limba în care vorbești acum, că nu vorbești acea limbă, și continuă.\n",
      "You can speak these languages: {}. When the caller speaks one of them other than the one you are speaking "
      "now, or asks for one of them, call schimba_limba with the language code and put your reply, already written "
      "in the new language, in \"raspuns\" (the system speaks it with the right voice); when they go back to the "
      "previous language, call it again. Your base language is {}. Do not switch for a single foreign word (a name, "
      "a greeting) and never answer in a new language without schimba_limba. If the caller speaks or asks for a "
      "language that is not on the list, briefly tell them, in the language you are speaking now, that you don't "
      "speak that language, and go on.\n",
      "Puoi parlare queste lingue: {}. Quando il chiamante parla una di queste, diversa da quella in cui parli ora, o "
      "te ne chiede una, usa schimba_limba con il codice della lingua e metti in «raspuns» la tua risposta, già "
      "scritta nella nuova lingua (il sistema la pronuncia con la voce giusta); quando torna alla lingua di prima, "
      "usalo di nuovo. La tua lingua di base è {}. Non cambiare lingua per una sola parola straniera (un nome, un "
      "saluto) e non rispondere mai in una nuova lingua senza schimba_limba. Se il chiamante parla o chiede una "
      "lingua che non è nell'elenco, digli brevemente, nella lingua in cui parli ora, che non parli quella lingua, e "
      "continua.\n",
      "Puedes hablar estos idiomas: {}. Cuando quien llama hable uno de ellos distinto del que hablas ahora, o te "
      "pida uno de ellos, usa schimba_limba con el código del idioma y pon en «raspuns» tu respuesta, ya escrita en "
      "el nuevo idioma (el sistema la dice con la voz adecuada); cuando vuelva al idioma anterior, úsala de nuevo. Tu "
      "idioma base es {}. No cambies de idioma por una sola palabra extranjera (un nombre, un saludo) y nunca "
      "respondas en un idioma nuevo sin schimba_limba. Si quien llama habla o pide un idioma que no está en la "
      "lista, dile brevemente, en el idioma en que hablas ahora, que no hablas ese idioma, y continúa.\n",
  };
  const auto row = static_cast<std::uint8_t>(text_row(text_language));
  return fmt::format(fmt::runtime(kBlock[row]), language_names_join(text_language, indexes),
                     lang_text_pick(language_index_code(indexes.front()), row));
}

// Pass the same text_language the prompt was built with: for a code outside the four it decides
// the wording searched for. From "ro" to "en", the Romanian sentence is replaced in place by
// "Speak in English." and the rest is untouched.
void prompt_language_swap(std::string& prompt, std::uint8_t text_language, std::string_view from,
                          std::string_view to) {
  const std::string old_line = language_speaking_instruction(from, text_language);
  const std::string new_line = language_speaking_instruction(to, text_language);
  // Searches from the end, so only the last occurrence changes and the same sentence earlier in
  // the prompt stays. Without a match the prompt is left as it was.
  const std::size_t at = prompt.rfind(old_line);
  if (at == std::string::npos) return;
  prompt.replace(at, old_line.size(), new_line);
}

// The base goes first, as languages_prompt_block expects, followed by the profiles in their stored
// order. A base code outside the four adds no entry.
std::vector<std::uint8_t> call_language_list(const CallLanguageSet& set) {
  std::vector<std::uint8_t> out;
  if (auto base = language_code_index(set.base_code)) out.push_back(*base);
  for (const auto& p : set.profiles) out.push_back(agent_language_index(p.language));
  return out;
}

// Looks only at the profiles, not at base_code, and returns the first match. The pointer refers
// into the set, so it holds only while the set lives and its profiles are not changed.
const LanguageProfile* language_profile_find(const CallLanguageSet& set, std::string_view code) {
  for (const auto& p : set.profiles)
    if (language_index_code(agent_language_index(p.language)) == code) return &p;
  return nullptr;
}

}  // namespace corvane::engine
