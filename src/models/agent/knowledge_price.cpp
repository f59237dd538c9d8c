/*
 * Describes knowledge access rules and price rates to the JSON reader and writer, and looks up the
 * rate for a model.
 */
#include "models/agent/knowledge_price.hpp"

namespace corvane {

using json::field;

// No field has a default, so a rule without allow is refused, not read as a denial.
CORVANE_JSON_FIELDS(KnowledgeRule, "KnowledgeRule",
                    field<&KnowledgeRule::kind>("kind"),
                    field<&KnowledgeRule::node_id>("node_id"),
                    field<&KnowledgeRule::allow>("allow"))
CORVANE_JSON_REGISTER(KnowledgeRule);

CORVANE_JSON_FIELDS(PriceRate, "PriceRate",
                    field<&PriceRate::provider>("provider"),
                    field<&PriceRate::model>("model"),
                    field<&PriceRate::stage>("stage"),
                    field<&PriceRate::unit>("unit"),
                    field<&PriceRate::usd>("usd"))
CORVANE_JSON_REGISTER(PriceRate);

// The result points into rates and is valid only until that vector changes.
const PriceRate* price_rate_find(const std::vector<PriceRate>& rates, std::string_view provider,
                                 std::string_view model, PipelineStage stage, PriceUnit unit) {
  const PriceRate* any_model = nullptr;
  for (const PriceRate& r : rates) {
    if (r.provider != provider || r.stage != stage || r.unit != unit) continue;
    if (r.model == model) return &r;
    // Remembered without stopping, since an exact rate may still follow: with "*" listed before
    // "m", a lookup of "m" returns the second entry.
    if (any_model == nullptr && (r.model.empty() || r.model == "*")) any_model = &r;
  }
  return any_model;
}

}  // namespace corvane
