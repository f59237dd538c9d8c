#include "engine/text/speech_text.hpp"

#include <unicode/uchar.h>

#include <system_error>

#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::engine {

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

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
  std::size_t start = 0;
  const std::string_view all(plain);
  for (;;) {
    const std::size_t lf = all.find('\n', start);
    std::string_view line = all.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim(line);
    for (;;) {
      if (!line.empty() && line.front() == '-') {
        line.remove_prefix(1);
      } else if (line.substr(0, 3) == "•") {
        line.remove_prefix(3);
      } else {
        break;
      }
    }
    line = util::trim(line);
    if (!line.empty()) {
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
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
  if (terms.empty()) return 0.0f;
  const std::string folded = util::fold(chunk);
  std::vector<std::string_view> tokens;
  std::size_t token_start = std::string::npos;
  for (std::size_t i = 0; i <= folded.size();) {
    bool inside = false;
    std::size_t size = 1;
    if (i < folded.size()) {
      const auto c = util::utf8_next(folded, i);
      inside = is_letter_or_digit(c.code);
      size = c.size;
    }
    if (inside && token_start == std::string::npos) token_start = i;
    if (!inside && token_start != std::string::npos) {
      tokens.emplace_back(folded.data() + token_start, i - token_start);
      token_start = std::string::npos;
    }
    i += size;
  }
  std::size_t found = 0;
  for (const auto& term : terms) {
    const bool digits = !term.empty() && term.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
      for (auto t : tokens)
        if (t == term) {
          ++found;
          break;
        }
      continue;
    }
    // The first five characters (the whole term when shorter).
    std::size_t end = 0;
    for (int n = 0; n < 5 && end < term.size(); ++n) end += util::utf8_next(term, end).size;
    const std::string_view head(term.data(), end);
    for (auto t : tokens)
      if (t.substr(0, head.size()) == head) {
        ++found;
        break;
      }
  }
  return static_cast<float>(found) / static_cast<float>(terms.size());
}

}  // namespace corvane::engine
