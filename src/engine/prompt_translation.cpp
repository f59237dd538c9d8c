/*
 * Builds the two chat messages of a translation request and normalises a recognition vocabulary.
 * For a request, the target language picks both the instruction pattern and the form of the
 * language names, while the text to translate travels in a message of its own. The vocabulary
 * check builds a new list term by term and stops at the first fault; the caller's list is replaced
 * only when all of it has passed.
 */
#include "engine/prompt_translation.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "engine/languages/catalogue.hpp"
#include "engine/languages/language_names.hpp"
#include "i18n/text.hpp"
#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::engine {

// The instruction is for the model, in the target language (not an interface
// text): a table of its own. "{{{{…}}}}" writes the literal double braces.
constexpr std::array<std::string_view, 4> kTranslateSystem = {
             "Traduci din {} în {} instrucțiunile unui agent vocal care vorbește la telefon. Păstrează exact sensul, "
             "structura, rândurile, listele și tonul. Nu traduce și nu schimba nimic din ce e între acolade duble "
             "({{{{…}}}}); păstrează numele instrumentelor, numele proprii, numerele, adresele și linkurile cum sunt. "
             "Răspunde doar cu textul tradus, fără niciun comentariu.",
             "You translate the instructions of a phone voice agent from {} into {}. Keep the meaning, structure, "
             "line breaks, lists and tone exactly. Do not translate or change anything between double curly braces "
             "({{{{…}}}}); keep tool names, proper names, numbers, addresses and links as they are. Reply with the "
             "translated text only, without any comment.",
             "Traduci da {} in {} le istruzioni di un agente vocale che parla al telefono. Mantieni esattamente il "
             "senso, la struttura, le righe, gli elenchi e il tono. Non tradurre e non cambiare nulla di ciò che è "
             "tra doppie parentesi graffe ({{{{…}}}}); mantieni i nomi degli strumenti, i nomi propri, i numeri, gli "
             "indirizzi e i link come sono. Rispondi solo con il testo tradotto, senza alcun commento.",
             "Traduces del {} al {} las instrucciones de un agente de voz que habla por teléfono. Mantén exactamente "
             "el sentido, la estructura, las líneas, las listas y el tono. No traduzcas ni cambies nada de lo que "
             "está entre llaves dobles ({{{{…}}}}); mantén los nombres de las herramientas, los nombres propios, los "
             "números, las direcciones y los enlaces tal como están. En español, trata a quien llama de usted. "
             "Responde solo con el texto traducido, sin ningún comentario.",
};
// The four texts stand in the order Romanian, English, Italian, Spanish. The placeholders take the
// first 20 characters of the term, then the limit.
CORVANE_TEXT(kVocabTooLong, "engine/prompt_translation.vocab_too_long",
             "„{}…”: un cuvânt de recunoscut poate avea cel mult {} de caractere.",
             "“{}…”: a word to recognise can have at most {} characters.",
             "«{}…»: una parola da riconoscere può avere al massimo {} caratteri.",
             "«{}…»: una palabra que reconocer puede tener como máximo {} caracteres.");
CORVANE_TEXT(kVocabBoost, "engine/prompt_translation.vocab_boost",
             "Importanța lui „{}” trebuie să fie între 0,1 și 10.", "The importance of “{}” must be between 0.1 and 10.",
             "L'importanza di «{}» deve essere tra 0,1 e 10.", "La importancia de «{}» debe estar entre 0,1 y 10.");
CORVANE_TEXT(kVocabTooMany, "engine/prompt_translation.vocab_too_many",
             "Poți avea cel mult {} de cuvinte de recunoscut.", "You can have at most {} words to recognise.",
             "Puoi avere al massimo {} parole da riconoscere.", "Puedes tener como máximo {} palabras que reconocer.");

namespace {

// Applies to the terms left after blanks and duplicates are gone: 120 terms with 30 duplicates
// count as 90 and pass.
constexpr std::size_t kMaxTerms = 100;
constexpr std::size_t kMaxTermChars = 60;

// A space is written only when a further character follows it, so white space at the end leaves
// nothing; at the start `out` is still empty and none is noted. "  Ana   Pop " gives "Ana Pop".
std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  bool pending_space = false;
  while (i < text.size()) {
    auto ch = util::utf8_next(text, i);
    if (util::is_white_space(ch.code)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(i, ch.size));
    }
    i += ch.size;
  }
  return out;
}

// Steps by whole UTF-8 characters, so the cut never falls inside one, as a cut by bytes could. A
// text with fewer than `n` characters comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += util::utf8_next(text, i).size;
  return std::string(text.substr(0, i));
}

}  // namespace

std::vector<ChatMessage> prompt_translation_messages(std::string_view text, std::uint8_t source,
                                                     std::uint8_t target) {
  // `t` indexes a table of four patterns, so a target above 3 must be replaced before use; it
  // becomes 0, Romanian.
  std::uint8_t t = target <= 3 ? target : 0;
  std::string s_name = lang_text_pick(language_index_code(source), t);
  std::string t_name = lang_text_pick(language_index_code(t), t);
  ChatMessage system;
  system.role = ChatRole::system;
  // The pattern is chosen at run time, hence fmt::runtime. Formatting halves its quadruple braces
  // to the double ones the model should see; the user's text is not formatted, so its own braces
  // stay untouched.
  system.content = fmt::format(fmt::runtime(kTranslateSystem[t]), s_name, t_name);
  ChatMessage user;
  user.role = ChatRole::user;
  user.content = std::string(util::trim(text));
  return {std::move(system), std::move(user)};
}

Status stt_vocabulary_validate(std::vector<SttTerm>& vocabulary) {
  std::vector<SttTerm> result;
  std::set<std::string> keys;
  for (const auto& term : vocabulary) {
    std::string text = collapse_white_space(term.text);
    if (text.empty()) continue;
    std::string key = util::fold(text);
    // Duplicates leave before the checks below, so the first term keeps its boost and a later
    // equal one cannot cause an error, even with a boost out of range.
    if (!keys.insert(key).second) continue;
    if (util::utf8_length(text) > kMaxTermChars)
      return app_error_invalid_input(i18n::tr(kVocabTooLong, first_chars(text, 20), kMaxTermChars));
    std::optional<float> boost = term.boost;
    if (boost) {
      float b = *boost;
      // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
      if (!(b >= 0.1f && b <= 10.0f)) return app_error_invalid_input(i18n::tr(kVocabBoost, text));
      // A boost of 1.0 is stored as absent, so both ways of writing it give the same record; 1.5
      // stays as it is.
      if (std::fabs(b - 1.0f) < std::numeric_limits<float>::epsilon()) boost.reset();
    }
    result.push_back(SttTerm{std::move(text), boost});
  }
  if (result.size() > kMaxTerms) return app_error_invalid_input(i18n::tr(kVocabTooMany, kMaxTerms));
  // Reached only without a fault, so after an error the caller still holds its list unchanged.
  vocabulary = std::move(result);
  return {};
}

}  // namespace corvane::engine
