/*
 * Maps the keys of config.json to the members of EmbeddingModelConfig and reads a text through
 * that table. The four keys marked Default may be absent; a new member needs an entry in the table
 * to be read at all. LocalEmbedder::load uses the result to build the encoder.
 */
#include "local_models/embed_config.hpp"

namespace corvane::local_models {

using json::Default;
using json::field;

// The twelve keys without Default are required; checked in this order.
CORVANE_JSON_FIELDS(EmbeddingModelConfig, "EmbeddingModelConfig",
                    field<&EmbeddingModelConfig::vocab_size>("vocab_size"),
                    field<&EmbeddingModelConfig::hidden_size>("hidden_size"),
                    field<&EmbeddingModelConfig::num_hidden_layers>("num_hidden_layers"),
                    field<&EmbeddingModelConfig::num_attention_heads>("num_attention_heads"),
                    field<&EmbeddingModelConfig::intermediate_size>("intermediate_size"),
                    field<&EmbeddingModelConfig::hidden_act>("hidden_act"),
                    field<&EmbeddingModelConfig::hidden_dropout_prob>("hidden_dropout_prob"),
                    field<&EmbeddingModelConfig::max_position_embeddings>("max_position_embeddings"),
                    field<&EmbeddingModelConfig::type_vocab_size>("type_vocab_size"),
                    field<&EmbeddingModelConfig::initializer_range>("initializer_range"),
                    field<&EmbeddingModelConfig::layer_norm_eps>("layer_norm_eps"),
                    field<&EmbeddingModelConfig::pad_token_id>("pad_token_id"),
                    field<&EmbeddingModelConfig::position_embedding_type>("position_embedding_type", Default),
                    field<&EmbeddingModelConfig::use_cache>("use_cache", Default),
                    field<&EmbeddingModelConfig::classifier_dropout>("classifier_dropout", Default),
                    field<&EmbeddingModelConfig::model_type>("model_type", Default))
CORVANE_JSON_REGISTER(EmbeddingModelConfig);

// Success means that the required keys were present and could be read as their types. Whether the
// sizes fit each other, or fit the weights, is not judged here. The caller wraps the error message
// in its own text, so the reader's message is returned unchanged.
Result<EmbeddingModelConfig> parse_embedding_config(std::string_view text) {
  return json::read_text<EmbeddingModelConfig>(text);
}

}  // namespace corvane::local_models
