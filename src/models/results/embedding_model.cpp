/*
 * Runs the local embedding model on the blocking pool. Both constructors end in a source that
 * yields an encoder, so embed has a single path: prefix the texts, hand a job to the runtime, and
 * await its result.
 */
#include "models/results/embedding_model.hpp"

#include <exception>

#include "runtime/runtime.hpp"

namespace corvane {

// A stored passage and a search text get different prefixes, so "tea" becomes "passage: tea" or
// "query: tea". Passing the wrong flag raises no error but gives vectors for the other role.
std::vector<std::string> e5_prefixed(std::vector<std::string> texts, bool passage) {
  const std::string_view prefix = passage ? "passage: " : "query: ";
  for (auto& t : texts) t.insert(0, prefix);
  return texts;
}

LocalEmbeddingModel::LocalEmbeddingModel(runtime::Runtime& rt, std::shared_ptr<const EmbeddingEncoder> encoder)
    : rt_(rt), source_([encoder = std::move(encoder)]() -> Result<std::shared_ptr<const EmbeddingEncoder>> { return encoder; }) {}

LocalEmbeddingModel::LocalEmbeddingModel(runtime::Runtime& rt, EncoderSource source)
    : rt_(rt), source_(std::move(source)) {}

std::string LocalEmbeddingModel::model_id() const { return std::string(kLocalEmbeddingModelId); }
std::string LocalEmbeddingModel::model_label() const { return std::string(kLocalEmbeddingModelLabel); }

boost::asio::awaitable<Result<Embeddings>> LocalEmbeddingModel::embed(std::vector<std::string> texts, bool passage) {
  if (texts.empty()) co_return Embeddings{};
  // The job owns copies of the source and the prefixed texts, so it does not reach back into this
  // object while it runs on another thread.
  auto job = [source = source_, inputs = e5_prefixed(std::move(texts), passage)]() -> Result<Embeddings> {
    // A job that dies hands back its reason rather than no answer.
    try {
      CV_TRY(encoder, source());
      return encoder->encode(inputs);
    } catch (const std::exception& e) {
      return app_error_with_message(codes::internal, std::string("embeddings: ") + e.what());
    }
  };
  // Built before the co_await: g++ 12 destroys owning temporaries of a
  // co_await expression twice.
  auto run = rt_.spawn_blocking(std::move(job));
  co_return co_await std::move(run);
}

}  // namespace corvane
