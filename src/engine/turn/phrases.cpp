/*
 * Classifies a line of speech by looking its words or phrases up in fixed tables. The caller-side
 * tests mostly fold the text, split it with turn_phrases_collect and compare whole words, while
 * the tests on the agent's line also search the folded text for phrases. Since the tables are
 * compared with folded text, an entry with a capital or a diacritic would never match. The
 * functions share only these constant tables, so they can be called in any order.
 */
#include "engine/turn/phrases.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::engine {

namespace {

// All tables hold folded forms.
constexpr std::array<std::string_view, 40> kStopWords = {
    "nu",     "stai",   "stati",    "stop",   "gata",     "alo",      "poftim", "ce",     "cum",    "pardon",
    "scuze",  "scuzati", "asteptati", "asteapta", "opriti", "opreste", "hei",    "domnule", "doamna", "no",
    "wait",   "sorry",  "what",     "aspetti", "aspetta", "scusi",    "scusa",  "cosa",   "prego",  "basta",
    "senta",  "senti",  "espere",   "espera", "perdone",  "perdon",   "disculpe", "oiga", "que",    "como",
};

// "uh-huh" can stand here as one word because the splitter keeps hyphens inside a word.
constexpr std::array<std::string_view, 45> kBackchannelWords = {
    "da",     "aha",     "ahaa",    "aham",     "mhm",    "mhmm",    "mm",    "mmm",    "hm",
    "hmm",    "ihi",     "mda",     "ok",       "okay",   "okei",    "oke",   "bine",   "asa",
    "sigur",  "exact",   "inteleg", "perfect",  "corect", "yes",     "yeah",  "uh-huh", "right",
    "si",     "certo",   "esatto",  "giusto",   "capito", "bene",    "perfetto", "ecco", "infatti",
    "claro",  "vale",    "entiendo", "perfecto", "exacto", "bueno",  "cierto", "correcto", "aja",
};

// Single words only, since each word of the line is looked up by itself: "buna ziua" passes as
// "buna" and "ziua".
constexpr std::array<std::string_view, 24> kGreetingWords = {
    "hi",     "alo",    "allo",   "buna",    "ziua",   "mana",   "ciao",      "hola",      "diga",
    "oiga",   "dias",   "seara",  "salut",   "sarut",  "hello",  "salve",     "pronto",    "digame",
    "buenos", "buenas", "tardes", "dimineata", "buonasera", "buongiorno",
};

// "si" is here as the joining word in numbers such as "douazeci si cinci". turn_is_dictating
// treats it specially when it comes last.
constexpr std::array<std::string_view, 56> kNumberWords = {
    "zero",       "unu",          "una",         "doi",          "doua",          "trei",        "patru",
    "cinci",      "sase",         "sapte",       "opt",          "noua",          "zece",        "unsprezece",
    "doisprezece", "douasprezece", "treisprezece", "paisprezece", "cincisprezece", "saisprezece", "saptesprezece",
    "optsprezece", "nouasprezece", "douazeci",   "treizeci",     "patruzeci",     "cincizeci",   "saizeci",
    "saptezeci",  "optzeci",      "nouazeci",    "suta",         "sute",          "mie",         "mii",
    "si",         "uno",          "due",         "tre",          "quattro",       "cinque",      "sei",
    "sette",      "otto",         "nove",        "dieci",        "cero",          "dos",         "tres",
    "cuatro",     "cinco",        "seis",        "siete",        "ocho",          "nueve",       "diez",
};

// Each with one space before and after, so that they match whole words.
constexpr std::array<std::string_view, 22> kGoodbyePhrases = {
    " la revedere ",     " revedere ",          " o zi buna ",     " o seara buna ",  " noapte buna ",
    " pa ",              " pa pa ",             " bye ",           " goodbye ",       " have a nice day ",
    " arrivederci ",     " arrivederla ",       " buona giornata ", " buona serata ", " ciao ciao ",
    " adios ",           " hasta luego ",       " hasta pronto ",  " hasta manana ",  " que tenga un buen dia ",
    " que tenga buen dia ", " chao ",
};

// Searched as substrings of the folded line, so "spuneti" is also found inside "spuneti-mi". The
// array size must equal the number of entries: a missing one would be an empty string, which is
// found in every text.
constexpr std::array<std::string_view, 17> kDictationRequests = {
    "spuneti", "spune-mi", "dictati", "repetati", "confirmati", "tell me",  "give me",    "mi dica",  "mi dia",
    "mi ripeta", "mi conferma", "mi detta", "digame", "me dice", "me dicta", "me repite", "me confirma",
};

// Word beginnings, not whole words, so that inflected forms match: "cifr" covers "cifra" and
// "cifre", "indirizz" covers "indirizzo".
constexpr std::array<std::string_view, 15> kDictationObjects = {
    "numar", "telefon", "cod", "cnp", "iban", "cifr", "serie", "seria", "adres", "nr", "numer", "indirizz",
    "civico", "direcc", "dni",
};

constexpr std::array<std::string_view, 42> kQuestionWords = {
    "ce",     "cine",   "unde",   "cand",   "cum",    "cat",    "cata",    "cati",   "cate",    "care",   "incotro",
    "what",   "where",  "when",   "who",    "how",    "which",  "why",     "che",    "chi",     "dove",   "quando",
    "quanto", "quanta", "quanti", "quante", "quale",  "quali",  "perche",  "cosa",   "que",     "quien",  "quienes",
    "donde",  "cuando", "como",   "cuanto", "cuanta", "cuantos", "cuantas", "cual",  "cuales",
};

constexpr std::array<std::string_view, 3> kChoiceWords = {"or", "sau", "oppure"};

constexpr std::array<std::string_view, 13> kInvitations = {
    "spuneti-mi", "spune-mi", "spuneti",  "dictati",   "repetati",    "confirmati", "tell me",
    "let me know", "mi dica", "mi dia",   "mi ripeta", "mi conferma", "mi detta",
};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// Plain substring search with no regard for word borders; a table that needs them has to carry the
// spaces in its entries, as kGoodbyePhrases does.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& table) {
  return std::any_of(table.begin(), table.end(), [&](std::string_view p) { return text.find(p) != text.npos; });
}

bool letter_or_digit(char32_t c) {
  auto u = static_cast<UChar32>(c);
  return u_isalpha(u) || u_isdigit(u);
}

std::vector<std::string> words_of(std::string_view text) { return turn_phrases_collect(util::fold(text)); }

// One to four words, each accepted by `ok`.
template <class Ok>
bool short_line_of(std::string_view text, Ok ok) {
  auto words = words_of(text);
  // The empty check matters because all_of is true for an empty range, so silence or bare
  // punctuation would otherwise count as an acknowledgement.
  if (words.empty() || words.size() > 4) return false;
  return std::all_of(words.begin(), words.end(), ok);
}

}  // namespace

// Expects text that is already folded, and returns copies, so the input may be a temporary.
// "spune-mi, da" gives "spune-mi" and "da".
std::vector<std::string> turn_phrases_collect(std::string_view folded) {
  std::vector<std::string> words;
  std::string word;
  // Ends the current run. One made only of hyphens, such as a dash between words, yields no word.
  auto flush = [&] {
    std::size_t b = word.find_first_not_of('-');
    if (b != std::string::npos) {
      std::size_t e = word.find_last_not_of('-');
      words.push_back(word.substr(b, e - b + 1));
    }
    word.clear();
  };
  std::size_t i = 0;
  while (i < folded.size()) {
    auto ch = util::utf8_next(folded, i);
    if (ch.code == U'-' || (ch.valid && letter_or_digit(ch.code))) {
      word.append(folded, i, ch.size);
    } else {
      flush();
    }
    i += ch.size;
  }
  // The last word has no separator after it and would be lost without this call.
  flush();
  return words;
}

// Looks no further than the second word: "da, stai" counts, but "bine, da, stai" does not.
bool turn_has_stop_word(std::string_view text) {
  auto words = words_of(text);
  for (std::size_t i = 0; i < words.size() && i < 2; ++i)
    if (in(kStopWords, words[i])) return true;
  return false;
}

bool turn_is_backchannel(std::string_view text) {
  return short_line_of(text, [](const std::string& w) { return in(kBackchannelWords, w); });
}

bool turn_is_ack_or_greeting(std::string_view text) {
  return short_line_of(text,
                       [](const std::string& w) { return in(kBackchannelWords, w) || in(kGreetingWords, w); });
}

// Judges by how the line ends. A final digit is enough, as in "07 23,"; a final number word must
// stand alone or follow another one, so "doi trei" counts and "am doi" does not.
bool turn_is_dictating(std::string_view text) {
  std::string_view t = util::trim(text);
  if (t.empty() || t.back() == '?') return false;
  // Finds the end of the last letter or digit, so that trailing commas or dots do not hide it. It
  // stays npos when the line has neither.
  std::size_t last_end = std::string_view::npos;
  char32_t last = 0;
  for (std::size_t i = 0; i < t.size();) {
    auto ch = util::utf8_next(t, i);
    if (ch.valid && letter_or_digit(ch.code)) {
      last = ch.code;
      last_end = i + ch.size;
    }
    i += ch.size;
  }
  if (last_end == std::string_view::npos) return false;
  if (last >= U'0' && last <= U'9') return true;
  auto words = words_of(t.substr(0, last_end));
  if (words.empty()) return false;
  const std::string& l = words.back();
  // A final "si" is refused because it is also a plain yes in Italian and Spanish once folded.
  if (l == "si" || !in(kNumberWords, l)) return false;
  if (words.size() == 1) return true;
  return in(kNumberWords, words[words.size() - 2]);
}

bool turn_says_goodbye(std::string_view text) {
  // Puts one space around every word, which drops punctuation and makes the padded phrases match
  // whole words: "Pa!" becomes " pa " and matches, while "papa" does not.
  std::string line = " ";
  for (const auto& w : words_of(text)) {
    line += w;
    line += ' ';
  }
  return contains_any(line, kGoodbyePhrases);
}

// Judges only the last sentence of the line. Asking for something to dictate is tested first and
// wins over the yes/no reading.
ReplyExpectation reply_expectation(std::string_view agent_line) {
  std::string_view line = util::trim(agent_line);
  if (line.empty()) return ReplyExpectation::none;

  // The characters with their byte offsets, to walk back from the end.
  struct Char {
    char32_t code;
    std::size_t at;
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < line.size();) {
    auto ch = util::utf8_next(line, i);
    chars.push_back({ch.code, i});
    i += ch.size;
  }
  std::size_t k = chars.size();
  // Marks that may close a line. They are skipped first, so that the final "?" is not taken for
  // the end of an earlier sentence.
  auto closing = [](char32_t c) {
    return c == U' ' || util::is_white_space(c) || c == U'"' || c == U'!' || c == U'.' || c == U'?' ||
           c == U'\u201D' || c == U'\u2026';
  };
  while (k > 0 && closing(chars[k - 1].code)) --k;
  std::size_t start = 0;
  while (k > 0) {
    char32_t c = chars[k - 1].code;
    if (c == U'!' || c == U'.' || c == U'?') {
      // The three end marks are one byte each, so adding 1 lands on the next character. In "Bine.
      // Care e numarul?" the dot is at byte 4 and the sentence starts at 5.
      start = chars[k - 1].at + 1;
      break;
    }
    --k;
  }
  std::string_view sentence = line.substr(start);
  std::string folded = util::fold(sentence);
  auto words = turn_phrases_collect(folded);

  // `sentence` still has its closing marks, which is why the question mark can be found here.
  bool request = sentence.find('?') != std::string_view::npos || contains_any(folded, kDictationRequests);
  if (!request) return ReplyExpectation::none;
  for (const auto& w : words)
    for (auto prefix : kDictationObjects)
      if (w.size() >= prefix.size() && w.compare(0, prefix.size(), prefix) == 0) return ReplyExpectation::dictation;
  bool asks = util::trim(sentence).ends_with('?');
  // A question word or an "or" calls for more than yes or no: "Doriti o programare?" gives
  // short_answer, "Doriti azi sau maine?" gives none.
  bool open_or_choice = std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return in(kChoiceWords, w) || in(kQuestionWords, w);
  });
  return asks && !open_or_choice ? ReplyExpectation::short_answer : ReplyExpectation::none;
}

// Unlike reply_expectation, this reads the whole line, so a question followed by another sentence
// still counts.
bool reply_invites_answer(std::string_view agent_line) {
  if (agent_line.find('?') != std::string_view::npos) return true;
  return contains_any(util::fold(agent_line), kInvitations);
}

}  // namespace corvane::engine
