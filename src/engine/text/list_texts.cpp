/*
 * Turns records into short texts for other modules. The passage texts are worded in the language
 * the caller passes, while step labels follow the interface language at the moment of the call, so
 * the two can differ within one run.
 */
#include "engine/text/list_texts.hpp"

#include <array>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane::engine {

CORVANE_TEXT(kStepRunning, "engine/text.step_running", "în curs", "in progress", "in corso", "en curso");
CORVANE_TEXT(kStepSucceeded, "engine/text.step_succeeded", "reușit", "succeeded", "riuscito", "correcto");
CORVANE_TEXT(kStepFailed, "engine/text.step_failed", "eșuat", "failed", "fallito", "fallido");
CORVANE_TEXT(kStepRefused, "engine/text.step_refused", "refuzat", "refused", "rifiutato", "rechazado");
CORVANE_TEXT(kStepUnknown, "engine/text.step_unknown", "rezultat necunoscut", "unknown result",
             "risultato sconosciuto", "resultado desconocido");
CORVANE_TEXT(kStepDry, "engine/text.step_dry", "neapelat (probă)", "not called (dry run)", "non chiamato (prova)",
             "no llamado (prueba)");

std::vector<std::string> knowledge_hit_texts(const std::vector<knowledge::SearchHit>& hits, std::size_t offset,
                                             std::uint8_t lang) {
  // Rows follow the language numbers, and any number above 3 falls back to row 0. The comma
  // belongs to the text, so a hit without a page leaves no stray separator.
  static constexpr std::array<std::string_view, 4> kPage = {", pagina {}", ", page {}", ", pagina {}", ", página {}"};
  const std::size_t row = lang >= 1 && lang <= 3 ? lang : 0;
  std::vector<std::string> out;
  out.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const knowledge::SearchHit& h = hits[i];
    const std::string heading = h.heading && !h.heading->empty() ? " › " + *h.heading : std::string();
    const std::string page = h.page ? fmt::format(fmt::runtime(kPage[row]), *h.page) : std::string();
    // Numbering continues from earlier hits: with offset 3 the first hit in English reads "[4]
    // guide.pdf › Prices, page 2:". The document name stands in for an empty path. Trimming comes
    // before the cut, so outer blanks don't use up the 1200 characters.
    out.push_back(fmt::format("[{}] {}{}{}:\n{}", offset + i + 1, h.path.empty() ? h.doc_name : h.path, heading, page,
                              util::text_truncate_kind(util::trim(h.text), 1200, lang)));
  }
  return out;
}

std::string step_status_label(StepStatus status) {
  switch (status) {
    case StepStatus::running:
      return i18n::tr(kStepRunning);
    case StepStatus::succeeded:
      return i18n::tr(kStepSucceeded);
    case StepStatus::failed:
      return i18n::tr(kStepFailed);
    case StepStatus::refused:
      return i18n::tr(kStepRefused);
    case StepStatus::unknown:
      return i18n::tr(kStepUnknown);
    case StepStatus::dry:
      break;
  }
  // The dry status leaves the switch by its break and gets its label here; without a default,
  // compilers can warn when a new status is left out.
  return i18n::tr(kStepDry);
}

std::vector<std::string> after_call_steps_brief(const std::vector<after_call::AfterCallStep>& steps, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < steps.size() && i < n; ++i)
    out.push_back(fmt::format("{} → {}", steps[i].tool, step_status_label(steps[i].status)));
  return out;
}

// Duplicates are kept and letters outside ASCII stay as they are; with neither argument given the
// list is empty.
std::vector<std::string> lowercase_names(const std::optional<std::string>& first,
                                         const std::optional<std::vector<std::string>>& more) {
  std::vector<std::string> out;
  if (first) out.push_back(util::ascii_lower(*first));
  if (more)
    for (const auto& n : *more) out.push_back(util::ascii_lower(n));
  return out;
}

}  // namespace corvane::engine
