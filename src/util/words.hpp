#pragma once
// The words of a text read lazily as views into it, without copying: the
// maximal runs of letters and digits (Unicode Alphabetic, or general
// category Nd, Nl or No), every other character a separator. The text is
// read as UTF-8; a byte that is not valid UTF-8 separates like punctuation.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

// A letter or digit by the rule above.
bool is_letter_or_digit(char32_t c);

class WordsAlnum {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    iterator(std::string_view text, std::size_t at) : text_(text), next_(at) { advance(); }
    reference operator*() const { return word_; }
    pointer operator->() const { return &word_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& a, const iterator& b) { return a.done_ == b.done_ && (a.done_ || a.next_ == b.next_); }

   private:
    void advance();
    std::string_view text_;
    std::size_t next_ = 0;
    std::string_view word_;
    bool done_ = true;
  };

  explicit WordsAlnum(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
};

inline WordsAlnum words_alnum(std::string_view text) { return WordsAlnum(text); }

// The words of a text joined with one space around each: " w1 w2 … wn "
// (" " for a text without words).
std::string words_spaced(std::string_view text);

// The share of search terms found among the words of a text (in the form
// of words_spaced): a term of ASCII digits only must equal a word, any other
// term's first five characters (the whole term when shorter) must begin
// one. Terms are matched as given; 0 without terms. Built once per set of
// terms, used on many texts.
class WordMatcher {
 public:
  explicit WordMatcher(const std::vector<std::string>& terms);
  float fraction(std::string_view spaced) const;

 private:
  std::vector<std::string> needles_;
};

}  // namespace corvane::util
