#include "engine/text/speech_text.hpp"

#include <unicode/uchar.h>

#include <system_error>

#include "util/fold.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/words.hpp"

namespace corvane::engine {

std::optional<std::string> speech_text_clean(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '#': case '*': case '>': case '_': case '`': case '|':
        break;
      default:
        plain += c;
    }
  }

  std::string joined;
  joined.reserve(plain.size());
  for (std::string_view line : util::lines_unbulleted(plain)) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }

  std::string out;
  out.reserve(joined.size());
  bool speakable = false;
  bool pending_space = false;
  for (std::size_t i = 0; i < joined.size();) {
    const auto c = util::utf8_next(joined, i);
    if (util::is_white_space(c.code)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(joined, i, c.size);
      if (!speakable && is_letter_or_digit(c.code)) speakable = true;
    }
    i += c.size;
  }
  if (!speakable) return std::nullopt;
  return out;
}

std::optional<std::filesystem::path> vad_model_locate(const std::optional<std::filesystem::path>& resource_dir) {
  constexpr const char* kFile = "silero_vad_v5.onnx";
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) {
    candidates.push_back(*resource_dir / "resources" / kFile);
    candidates.push_back(*resource_dir / kFile);
  }
#ifdef CORVANE_SPEECH_MODELS_DIR
  candidates.push_back(std::filesystem::path(CORVANE_SPEECH_MODELS_DIR) / kFile);
#endif
  for (const auto& p : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
  }
  return std::nullopt;
}

float knowledge_term_coverage(const std::vector<std::string>& terms, std::string_view chunk) {
  return util::WordMatcher(terms).fraction(util::words_spaced(util::fold(chunk)));
}

}  // namespace corvane::engine
