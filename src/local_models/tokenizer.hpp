#pragma once
// Our reader of `tokenizer.json` for the SentencePiece Unigram models that
// BERT-family encoders such as E5 ship: added (special) tokens, the
// normalizers Sequence, Precompiled (SentencePiece's double-array character
// map) and Replace (Oniguruma patterns), the Metaspace pre-tokenizer, the
// Unigram model (Viterbi over a byte trie of the pieces, unknown pieces
// fused) and the TemplateProcessing post-processor; truncation and padding
// as the embedding engine sets them. Any other component refuses to load,
// naming it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvane::local_models {

// One encoded text: token ids and the attention mask (1 for a real token,
// 0 for padding), of equal length.
struct Encoding {
  std::vector<std::int32_t> ids;
  std::vector<std::uint8_t> mask;
  bool operator==(const Encoding&) const = default;
};

struct TokenizerPadding {
  std::int32_t pad_id = 0;  // padded to the longest text of a batch, on the right
};

struct TokenizerTruncation {
  std::size_t max_length = 512;  // special tokens included, cut on the right
};

class Tokenizer {
 public:
  // The whole text of `tokenizer.json`. The error's message names the
  // component that can't be read or isn't supported.
  static Result<Tokenizer> from_json(std::string_view text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // The id of a piece or added token, when the vocabulary has it.
  std::optional<std::int32_t> token_to_id(std::string_view token) const;
  std::size_t vocab_size() const;

  void set_padding(std::optional<TokenizerPadding> padding);
  void set_truncation(std::optional<TokenizerTruncation> truncation);

  // One text with the post-processor's special tokens, truncated when set
  // (never padded).
  Result<Encoding> encode(std::string_view text) const;
  // Every text in order, padded to the longest when padding is set.
  Result<std::vector<Encoding>> encode_batch(const std::vector<std::string>& texts) const;

  // The text after the normalizers (for tests and tools).
  Result<std::string> normalize(std::string_view text) const;

  struct Impl;

 private:
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::local_models
