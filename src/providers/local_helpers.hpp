#pragma once
// Helpers over a local model server's model list.
#include <string>
#include <vector>

#include "json/value.hpp"
#include "models/local_models/server_records.hpp"

namespace corvane {

// Whether a listed model embeds texts rather than chats: its name (ASCII
// lower-cased) holds "embed" or "minilm" or begins with "bge", or its family
// or one of its families holds "bert".
bool embedding_model_family(const local_models::OllamaModel& model);

// The chat models of an OpenAI-compatible model list's `data` array: the
// text `id` of each member that has one and doesn't contain "embed" (case
// as received), in order.
std::vector<std::string> ollama_models_collect(const json::Value& data);

}  // namespace corvane
