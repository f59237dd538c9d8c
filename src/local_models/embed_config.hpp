#pragma once
// `config.json` of a local embedding model: the BERT configuration that
// says how large the encoder is and which activation it uses. Sixteen keys
// are read, every other key is skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "base/result.hpp"

namespace corvane::local_models {

enum class HiddenAct { gelu, geluapproximate, relu };
CORVANE_JSON_ENUM(HiddenAct, "gelu", "geluapproximate", "relu")

enum class PositionEmbeddingType { absolute };
CORVANE_JSON_ENUM(PositionEmbeddingType, "absolute")

struct EmbeddingModelConfig {
  std::uint64_t vocab_size = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t num_hidden_layers = 0;
  std::uint64_t num_attention_heads = 0;
  std::uint64_t intermediate_size = 0;
  HiddenAct hidden_act = HiddenAct::gelu;
  double hidden_dropout_prob = 0;
  std::uint64_t max_position_embeddings = 0;
  std::uint64_t type_vocab_size = 0;
  double initializer_range = 0;
  double layer_norm_eps = 0;
  std::uint64_t pad_token_id = 0;
  PositionEmbeddingType position_embedding_type = PositionEmbeddingType::absolute;
  bool use_cache = false;
  std::optional<double> classifier_dropout;
  std::optional<std::string> model_type;
  bool operator==(const EmbeddingModelConfig&) const = default;
};
CORVANE_JSON_RECORD(EmbeddingModelConfig);

// The whole text of `config.json`: one object, white space after it only.
// The error is the reader's text with the line and column of the fault.
Result<EmbeddingModelConfig> parse_embedding_config(std::string_view text);

}  // namespace corvane::local_models
