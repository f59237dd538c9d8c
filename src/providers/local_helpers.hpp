#pragma once
// Helpers over a local model server's model list.
#include "models/local_models/server_records.hpp"

namespace corvane {

// Whether a listed model embeds texts rather than chats: its name (ASCII
// lower-cased) holds "embed" or "minilm" or begins with "bge", or its family
// or one of its families holds "bert".
bool embedding_model_family(const local_models::OllamaModel& model);

}  // namespace corvane
