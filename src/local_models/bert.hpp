#pragma once
// The BERT encoder of a local embedding model on ggml's CPU back-end: built
// from the model's configuration, its 32-bit weights left in the
// memory-mapped `model.safetensors` (names with or without "bert."). One
// call runs a padded batch and averages each text's hidden states over its
// attention mask. Read-only once built: several calls may run at once.
#include <cstddef>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "local_models/embed_config.hpp"
#include "local_models/safetensors.hpp"
#include "local_models/tokenizer.hpp"

namespace corvane::local_models {

class BertEncoder {
 public:
  static Result<std::unique_ptr<BertEncoder>> load(const EmbeddingModelConfig& config,
                                                  std::shared_ptr<const SafeTensors> weights);
  ~BertEncoder();
  BertEncoder(const BertEncoder&) = delete;
  BertEncoder& operator=(const BertEncoder&) = delete;

  // Rows of equal length (ids, mask); token type ids are all 0. One mean
  // vector per row (not scaled). Longer than the position table, or an id
  // outside the vocabulary, is an error.
  Result<std::vector<std::vector<float>>> mean_pooled(const std::vector<Encoding>& batch) const;

  std::size_t hidden_size() const;
  // Worker threads of one call (default: the machine's hardware threads).
  void set_threads(int threads);

  struct Impl;

 private:
  explicit BertEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::local_models
