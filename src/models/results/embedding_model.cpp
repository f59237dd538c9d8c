#include "models/results/embedding_model.hpp"

#include "runtime/runtime.hpp"

namespace corvane {

std::vector<std::string> e5_prefixed(std::vector<std::string> texts, bool passage) {
  const std::string_view prefix = passage ? "passage: " : "query: ";
  for (auto& t : texts) t.insert(0, prefix);
  return texts;
}

LocalEmbeddingModel::LocalEmbeddingModel(runtime::Runtime& rt, std::shared_ptr<const EmbeddingEncoder> encoder)
    : rt_(rt), encoder_(std::move(encoder)) {}

std::string LocalEmbeddingModel::model_id() const { return std::string(kLocalEmbeddingModelId); }
std::string LocalEmbeddingModel::model_label() const { return std::string(kLocalEmbeddingModelLabel); }

boost::asio::awaitable<Result<Embeddings>> LocalEmbeddingModel::embed(std::vector<std::string> texts, bool passage) {
  auto job = [encoder = encoder_, inputs = e5_prefixed(std::move(texts), passage)] { return encoder->encode(inputs); };
  // Built before the co_await: g++ 12 destroys owning temporaries of a
  // co_await expression twice.
  auto run = rt_.spawn_blocking(std::move(job));
  co_return co_await std::move(run);
}

}  // namespace corvane
