#pragma once
// The lines of a list-like text read lazily as views into it: split at each
// line feed (a carriage return right before it goes too), trimmed, the run of
// list marks at the start ("-" and "•" in any mix, stopped by anything else,
// white space included) removed, trimmed again; empty lines are skipped.
#include <cstddef>
#include <iterator>
#include <string_view>

namespace corvane::util {

class LinesUnbulleted {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    explicit iterator(std::string_view text) : text_(text), done_(false) { advance(); }
    reference operator*() const { return line_; }
    pointer operator->() const { return &line_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.done_ == b.done_ && (a.done_ || a.next_ == b.next_);
    }

   private:
    void advance();
    std::string_view text_;
    std::size_t next_ = 0;
    bool last_read_ = false;  // the text after the last line feed was taken
    std::string_view line_;
    bool done_ = true;
  };

  explicit LinesUnbulleted(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
};

inline LinesUnbulleted lines_unbulleted(std::string_view text) { return LinesUnbulleted(text); }

}  // namespace corvane::util
