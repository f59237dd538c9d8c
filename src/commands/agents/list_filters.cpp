/*
 * Tidies the lists of an agent with order-keeping filters that rebuild each vector from the
 * elements they accept.
 */
#include "commands/agents/list_filters.hpp"

namespace corvane {

void agent_texts_keep(std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (auto& text : texts) {
    // Blank is not empty here: a text of one space stays. {"a", "", "b", "a"} becomes {"a", "b"}.
    if (text.empty() || std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
    kept.push_back(std::move(text));
  }
  texts = std::move(kept);
}

void agent_fallbacks_keep(std::vector<StageConfig>& stages, const StageConfig& own) {
  std::vector<StageConfig> kept;
  for (auto& stage : stages) {
    // Trimming serves only this test; the kept stage retains its spaces, and equality below
    // compares them as sent.
    if (util::trim(stage.provider).empty() || util::trim(stage.model).empty()) continue;
    if (stage == own || std::find(kept.begin(), kept.end(), stage) != kept.end()) continue;
    kept.push_back(std::move(stage));
  }
  stages = std::move(kept);
}

void agent_mcp_links_keep(std::vector<AgentMcpServer>& links) {
  agent_records_by_text_keep(links, [](const AgentMcpServer& l) -> const std::string& { return l.server_id; });
}

}  // namespace corvane
