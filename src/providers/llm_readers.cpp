/*
 * Converts between lists around the language-model clients, each function building a new list in
 * input order. Elements of the wrong JSON type are passed over without an error, so a result can
 * be shorter than its input.
 */
#include "providers/llm_readers.hpp"

#include "util/text.hpp"

namespace corvane {

std::vector<ChatMessage> tool_results_to_messages(const std::vector<ExecutedToolCall>& calls) {
  std::vector<ChatMessage> out;
  out.reserve(calls.size());
  // The tool's name is not passed on; the call id alone ties the result to the model's call.
  for (const auto& c : calls) out.push_back(ChatMessage{ChatRole::tool, c.result, {}, c.call_id, std::nullopt});
  return out;
}

std::vector<EmbeddingEntry> embedding_vectors_read(const std::vector<json::Value>& data) {
  std::vector<EmbeddingEntry> out;
  for (const auto& element : data) {
    if (!element.is_object()) continue;
    auto index = element.find("index");
    // Accepts an integer stored as signed if it is not negative; -1, 1.5 and "1" drop the whole
    // element.
    if (index == element.end() || !(index->is_number_unsigned() || (index->is_number_integer() && *index >= 0))) {
      continue;
    }
    auto embedding = element.find("embedding");
    if (embedding == element.end() || !embedding->is_array()) continue;
    EmbeddingEntry entry;
    entry.index = index->get<std::uint64_t>();
    entry.vector.reserve(embedding->size());
    // Skipped members close the gap: [0.5, null, 2] becomes a vector of two numbers.
    for (const auto& n : *embedding)
      if (n.is_number()) entry.vector.push_back(n.get<float>());
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> reasoning_efforts_read(const std::vector<json::Value>& levels) {
  std::vector<std::string> out;
  for (const auto& level : levels) {
    if (level.is_string()) {
      out.push_back(level.get<std::string>());
    } else if (level.is_object()) {
      auto effort = level.find("effort");
      // An object without a string `effort` adds nothing, not an empty entry.
      if (effort != level.end() && effort->is_string()) out.push_back(effort->get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> json_strings_lowercased(const std::vector<json::Value>& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    if (v.is_string()) out.push_back(util::ascii_lower(v.get_ref<const std::string&>()));
  return out;
}

}  // namespace corvane
