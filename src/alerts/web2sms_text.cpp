/*
 * Shortens text by stepping over whole UTF-8 characters, so that a cut doesn't split one.
 */
#include "alerts/web2sms_text.hpp"

#include "util/text.hpp"

namespace corvane::alerts {

std::string text_cut(std::string_view text, std::size_t max_chars) {
  std::string_view t = util::trim(text);
  std::size_t i = 0;
  for (std::size_t count = 0; i < t.size() && count < max_chars; ++count) {
    i += util::utf8_next(t, i).size;
  }
  // Exactly max_chars characters also end here, uncut and without the ellipsis.
  if (i >= t.size()) return std::string(t);
  std::string out(t.substr(0, i));
  out += "…";
  return out;
}

}  // namespace corvane::alerts
