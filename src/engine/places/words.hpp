#pragma once
// Name normalisations shared by all place code: cutting a text into words,
// the plain fold of a name, and the phonetic code and name key with which
// spoken names are compared to the names of the gazetteer.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine::places {

// One piece of a text cut at every character that is not a letter or digit
// (combining marks stay with their letter; the text is put in NFC first).
struct TextPiece {
  std::string text;          // as written
  bool after_punct = false;  // one of , . ; : ! ? stood between the previous piece and this one
  bool capitalised = false;  // the first character is an upper-case letter
};
std::vector<TextPiece> text_pieces(std::string_view text);

// The full lower-case form of a text; ş and ţ (cedilla) become ș and ț.
std::string place_lower(std::string_view text);

// The words of a text: lower-cased (ş, ţ written ș, ț), cut at every
// character that is not a letter or digit, empty pieces dropped.
std::vector<std::string> place_words(std::string_view text);

// Case- and diacritic-insensitive form (db::ro_fold); text that is not valid
// UTF-8 folds to itself lower-cased byte by byte.
std::string fold(std::string_view text);

// Î and î read as â, then folded, keeping only ASCII letters and digits:
// "Tîrgu-Mureș" and "Târgu Mureș" both give "targumures".
std::string plain_fold(std::string_view text);

// The phonetic code of one word: ASCII letters and digits, with 'y' for the
// sound of â and î, 'c' for the soft c (ce, ci), 'G' for the soft g (ge, gi,
// dj) and 'k' for the hard c; runs of one letter collapse to one.
std::string phonetic_code(std::string_view word);

// The phonetic codes of the words joined, runs of one byte collapsed.
std::string name_key(const std::vector<std::string>& words);

// One of the 44 words that name a kind of place or a position (de, valea,
// targu, ...) rather than a place; `folded` is compared as given.
bool is_generic_place_word(std::string_view folded);

// The number of white-space-separated words of a text.
std::size_t whitespace_word_count(std::string_view text);

// Upper-cases the first character of a word (full upper-case mapping).
std::string capitalise_first(std::string_view word);

}  // namespace corvane::engine::places
