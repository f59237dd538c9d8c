/*
 * Finds the voice-activity model on disk and scores how well a passage covers the query terms; the
 * two functions share nothing.
 */
#include "engine/text/speech_text.hpp"

#include <unicode/uchar.h>

#include <system_error>

#include "util/fold.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/words.hpp"

namespace corvane::engine {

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
    // With an error code, a path that can't be examined counts as absent instead of throwing, and
    // the next candidate is tried.
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
  }
  return std::nullopt;
}

// Terms "livrare" and "30" against "Livrarea în 31 zile" give 0.5: "livra" starts a token, but 30
// equals none.
float knowledge_term_coverage(const std::vector<std::string>& terms, std::string_view chunk) {
  return util::WordMatcher(terms).fraction(util::words_spaced(util::fold(chunk)));
}

}  // namespace corvane::engine
