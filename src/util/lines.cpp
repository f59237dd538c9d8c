/*
 * Finds one item per call to advance, which the iterator's constructor also makes, so begin
 * already stands on the first item. Nothing is copied: the text must outlive the iterators and
 * their views.
 */
#include "util/lines.hpp"

#include "util/text.hpp"

namespace corvane::util {

void LinesUnbulleted::iterator::advance() {
  while (!last_read_) {
    const std::size_t lf = text_.find('\n', next_);
    std::string_view line = text_.substr(next_, lf == std::string_view::npos ? std::string_view::npos : lf - next_);
    if (lf == std::string_view::npos) {
      last_read_ = true;
      next_ = text_.size();
    } else {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      next_ = lf + 1;
    }
    line = trim(line);
    for (;;) {
      if (line.starts_with('-')) {
        line.remove_prefix(1);
      } else if (line.starts_with("\u2022")) {
        // The bullet takes three bytes in UTF-8.
        line.remove_prefix(3);
      } else {
        break;
      }
    }
    line = trim(line);
    if (!line.empty()) {
      line_ = line;
      return;
    }
  }
  // Makes the iterator equal to the default-constructed end.
  done_ = true;
  line_ = {};
}

}  // namespace corvane::util
