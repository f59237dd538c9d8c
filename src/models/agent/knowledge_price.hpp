#pragma once
// An agent's access rule on one node of the knowledge tree, and the user's
// price table with the lookup the cost calculations use.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {

struct KnowledgeRule {
  KnowledgeNodeKind kind = KnowledgeNodeKind::folder;
  std::string node_id;
  bool allow = false;
  friend bool operator==(const KnowledgeRule&, const KnowledgeRule&) = default;
};
CORVANE_JSON_RECORD(KnowledgeRule);

struct PriceRate {
  std::string provider;
  std::string model;  // "" or "*": every model of the provider
  PipelineStage stage = PipelineStage::stt;
  PriceUnit unit = PriceUnit::minute;
  double usd = 0.0;
  friend bool operator==(const PriceRate&, const PriceRate&) = default;
};
CORVANE_JSON_RECORD(PriceRate);

// The first rate in list order for exactly this model, else the first
// provider-wide rate ("" or "*"), else none.
const PriceRate* price_rate_find(const std::vector<PriceRate>& rates, std::string_view provider,
                                 std::string_view model, PipelineStage stage, PriceUnit unit);

}  // namespace corvane
