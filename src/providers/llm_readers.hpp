#pragma once
// Small conversions that sit with the language-model clients: tool results
// back into the conversation, and lenient readers of the lists that come in
// provider answers (embedding vectors, reasoning levels, voice tags). Each
// reads its input, builds a new list and never fails.
#include <cstdint>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "providers/chat_records.hpp"

namespace corvane {

// One tool call the reply loop ran in this turn: the model's call id, the
// tool's name and the text given back to the model.
struct ExecutedToolCall {
  std::string call_id;
  std::string name;
  std::string result;
  friend bool operator==(const ExecutedToolCall&, const ExecutedToolCall&) = default;
};

// One tool message per executed call, in order: role tool, the result as
// content, the call id.
std::vector<ChatMessage> tool_results_to_messages(const std::vector<ExecutedToolCall>& calls);

// One vector of an embeddings answer, at the index the answer gave it.
struct EmbeddingEntry {
  std::uint64_t index = 0;
  std::vector<float> vector;
  friend bool operator==(const EmbeddingEntry&, const EmbeddingEntry&) = default;
};

// The elements of an embeddings answer's `data`, in the answer's order: an
// element needs a non-negative integer `index` and an array `embedding`,
// whose numbers become the vector (other members are left out).
std::vector<EmbeddingEntry> embedding_vectors_read(const std::vector<json::Value>& data);

// A model's `supported_reasoning_levels`: strings as they are, objects by
// their string `effort`; anything else is skipped.
std::vector<std::string> reasoning_efforts_read(const std::vector<json::Value>& levels);

// The string elements with A-Z lower-cased; anything else is skipped.
std::vector<std::string> json_strings_lowercased(const std::vector<json::Value>& values);

}  // namespace corvane
