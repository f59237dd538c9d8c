/*
 * Builds new lists from texts, terms and flags without changing the input. The two fixed-length
 * collectors only pass their limit to string_list_collect_n, so the rules for trimming, dropping
 * and counting live there alone.
 */
#include "models/lists.hpp"

#include "models/results/text_helpers.hpp"
#include "util/text.hpp"

namespace corvane {

std::vector<std::string> lines_with_prefix(std::string_view prefix, std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // A CR goes only when an LF follows it: "a\r\nb\r" gives "a" and "b\r".
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string item(prefix);
    item += line;
    out.push_back(std::move(item));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

std::vector<std::string> string_list_collect_n(const std::vector<std::string>& texts, std::size_t n,
                                               std::size_t max_chars) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    // Tested before each text is taken, so n = 0 gives an empty list.
    if (out.size() >= n) break;
    // Trimming comes first so that leading white space doesn't use up the character limit; nothing
    // trims again after the cut.
    std::string cut = truncate_chars(util::trim(t), max_chars);
    if (!cut.empty()) out.push_back(std::move(cut));
  }
  return out;
}

std::vector<std::string> string_list_collect(const std::vector<std::string>& texts, std::size_t n) {
  return string_list_collect_n(texts, n, 120);
}

std::vector<std::string> string_list_collect_80(const std::vector<std::string>& texts, std::size_t n) {
  return string_list_collect_n(texts, n, 80);
}

std::vector<std::pair<std::string, float>> weighted_terms_collect(const std::vector<SttTerm>& terms) {
  std::vector<std::pair<std::string, float>> out;
  for (const auto& t : terms) {
    std::string_view text = util::trim(t.text);
    if (text.empty()) continue;
    // Only a missing boost becomes 1.0; an explicit 0 stays 0.
    out.emplace_back(std::string(text), t.boost.value_or(1.0f));
  }
  return out;
}

std::vector<PipelineStage> modalities_collect(bool stt, bool tts) {
  std::vector<PipelineStage> out;
  if (stt) out.push_back(PipelineStage::stt);
  if (tts) out.push_back(PipelineStage::tts);
  return out;
}

}  // namespace corvane
