#include "models/call/text_cut.hpp"

#include "util/text.hpp"

namespace corvane {

std::string_view first_chars(std::string_view s, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < limit && pos < s.size(); ++k) pos += util::utf8_next(s, pos).size;
  return s.substr(0, pos);
}

}  // namespace corvane
