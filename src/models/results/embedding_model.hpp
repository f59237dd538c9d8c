#pragma once
// How the knowledge base embeds texts, and the built-in local embedding
// model behind that interface.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane {

using Embeddings = std::vector<std::vector<float>>;

// The knowledge base's view of a model that turns texts into vectors, used
// when documents are indexed (passages) and when a search runs (queries).
class EmbeddingModel {
 public:
  virtual ~EmbeddingModel() = default;
  virtual std::string model_id() const = 0;
  virtual std::string model_label() const = 0;
  // One vector per text, in the order of the texts.
  virtual boost::asio::awaitable<Result<Embeddings>> embed(std::vector<std::string> texts, bool passage) = 0;
};

// The loaded local encoder: texts (already prefixed) in, vectors out.
// Blocking; runs on the blocking pool.
class EmbeddingEncoder {
 public:
  virtual ~EmbeddingEncoder() = default;
  virtual Result<Embeddings> encode(const std::vector<std::string>& texts) const = 0;
};

// What the setting `knowledge.embedding_model` holds for the built-in model,
// and its display name (the same in every interface language).
inline constexpr std::string_view kLocalEmbeddingModelId = "e5-multilingual-small";
inline constexpr std::string_view kLocalEmbeddingModelLabel = "Multilingual E5 small · local";

// The E5 models are trained with these prefixes on every input.
std::vector<std::string> e5_prefixed(std::vector<std::string> texts, bool passage);

class LocalEmbeddingModel final : public EmbeddingModel {
 public:
  // Gives the encoder to use for one call (loading it when needed); runs on
  // the blocking pool.
  using EncoderSource = std::function<Result<std::shared_ptr<const EmbeddingEncoder>>()>;

  LocalEmbeddingModel(runtime::Runtime& rt, std::shared_ptr<const EmbeddingEncoder> encoder);
  // The encoder is asked for on every call; an empty list asks nothing.
  LocalEmbeddingModel(runtime::Runtime& rt, EncoderSource source);
  std::string model_id() const override;
  std::string model_label() const override;
  boost::asio::awaitable<Result<Embeddings>> embed(std::vector<std::string> texts, bool passage) override;

 private:
  runtime::Runtime& rt_;
  EncoderSource source_;
};

}  // namespace corvane
