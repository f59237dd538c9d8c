#pragma once
// Texts to unit vectors, three ways behind `EmbeddingModel`: the local E5
// model (our tokenizer and the BERT encoder on ggml, loaded once into the
// runtime's embedder slot and run on the blocking pool), an Ollama
// embedding model (`/api/embed`, batches of 32) and OpenAI's
// text-embedding-3-small (`/embeddings`, batches of 64).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "local_models/bert.hpp"
#include "local_models/tokenizer.hpp"
#include "models/results/embedding_model.hpp"
#include "providers/transport_types.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::local_models {

class LocalModelsRuntime;

inline constexpr std::size_t kLocalBatch = 16;
inline constexpr std::size_t kOllamaBatch = 32;
inline constexpr std::size_t kOpenAiBatch = 64;
inline constexpr std::size_t kLocalMaxTokens = 512;
inline constexpr std::string_view kOpenAiEmbeddingModel = "text-embedding-3-small";

// `provider`: "The local embeddings model failed: {}" in the interface
// language (tensor library, tokenizer and reading failures alike).
AppError local_embeddings_error(std::string_view detail);

// Scales to Euclidean length 1; a vector of zeros (or an empty one) stays.
void unit_length(std::vector<float>& v);

// The loaded local model: the tokenizer (truncation at 512 tokens, padding
// to the longest text with "<pad>", id 1 when the vocabulary has none) and
// the encoder. Shared by the slot and the jobs using it; read-only.
class LocalEmbedder final : public EmbeddingEncoder {
 public:
  // Reads config.json, tokenizer.json and model.safetensors of the folder.
  static Result<std::shared_ptr<const LocalEmbedder>> load(const std::filesystem::path& folder);

  const std::filesystem::path& folder() const { return folder_; }
  const Tokenizer& tokenizer() const { return tokenizer_; }
  const BertEncoder& encoder() const { return *encoder_; }

  // Texts already prefixed, in batches of 16: tokenized, encoded, averaged
  // over the mask and scaled to unit length. Blocking.
  Result<Embeddings> encode(const std::vector<std::string>& texts) const override;

 private:
  LocalEmbedder(std::filesystem::path folder, Tokenizer tokenizer, std::unique_ptr<BertEncoder> encoder);
  std::filesystem::path folder_;
  Tokenizer tokenizer_;
  std::unique_ptr<BertEncoder> encoder_;
};

// The E5 computation: "passage: " or "query: " before each text, then
// `encode`. An empty list touches nothing.
Result<Embeddings> e5_embed_batch(const LocalEmbedder& model, std::vector<std::string> texts, bool passage);

// The runtime's one embedder, keyed by folder: the cached one when its
// folder is `folder`, else loaded (the slot's mutex held throughout, so
// concurrent jobs load once). A failed load leaves the slot as it was.
// Blocking.
Result<std::shared_ptr<const LocalEmbedder>> local_embedder_get(LocalModelsRuntime& rt,
                                                                const std::filesystem::path& folder);
// The folder of the cached embedder; none when empty or the lock is broken.
std::optional<std::filesystem::path> local_embedder_loaded_folder(LocalModelsRuntime& rt);
// Empties the slot (nothing when the lock is broken).
void local_embedder_unload(LocalModelsRuntime& rt);

// The jobs of the blocking pool: the vectors of `texts` with the model of
// `e5-multilingual-small`'s folder; and the check after a download (load,
// embed "test" as a query, empty the slot).
boost::asio::awaitable<Result<Embeddings>> embed_texts_job(runtime::Runtime& pool,
                                                          std::shared_ptr<LocalModelsRuntime> rt,
                                                          std::vector<std::string> texts, bool passage);
boost::asio::awaitable<Status> embedding_model_check_job(runtime::Runtime& pool, std::shared_ptr<LocalModelsRuntime> rt,
                                                         std::filesystem::path folder);

// The local back-end: the slot's model on every call.
std::unique_ptr<EmbeddingModel> local_embeddings_new(runtime::Runtime& pool, std::shared_ptr<LocalModelsRuntime> rt);

// `model_id` "ollama:NAME" and label "NAME · Ollama", NAME without a final
// ":latest"; "nomic-embed-text…" models get "search_document: " /
// "search_query: " before each text.
class OllamaEmbeddings final : public EmbeddingModel {
 public:
  OllamaEmbeddings(std::string base, std::string model, ProviderHttp http);
  std::string model_id() const override;
  std::string model_label() const override;
  boost::asio::awaitable<Result<Embeddings>> embed(std::vector<std::string> texts, bool passage) override;

 private:
  std::string base_;
  std::string model_;
  ProviderHttp http_;
};

// `model_id` "openai:text-embedding-3-small"; the key goes only into the
// Authorization header.
class OpenAiEmbeddings final : public EmbeddingModel {
 public:
  OpenAiEmbeddings(std::string base, std::string key, ProviderHttp http);
  std::string model_id() const override;
  std::string model_label() const override;
  boost::asio::awaitable<Result<Embeddings>> embed(std::vector<std::string> texts, bool passage) override;

 private:
  std::string base_;
  std::string key_;
  ProviderHttp http_;
};

// "ollama:NAME" → NAME less a final ":latest" (only when longer than 6).
std::string ollama_short_name(std::string_view model);

}  // namespace corvane::local_models
