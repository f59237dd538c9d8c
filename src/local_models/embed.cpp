/*
 * Turns texts into vectors scaled to length 1, with a local encoder or over HTTP through Ollama
 * and OpenAI. The local jobs ask the runtime's embedder slot for a model, which is loaded when the
 * slot does not hold the wanted folder, and then add the E5 prefixes and encode in batches. The
 * slot is shared state under embedder_mu; a job keeps its own shared pointer, so encoding runs
 * without that lock. The remote classes send their batches one after another and compare the
 * number of vectors with the number of texts, so that results stay matched to inputs.
 */
#include "local_models/embed.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <fstream>
#include <sstream>

#include "i18n/text.hpp"
#include "local_models/embed_config.hpp"
#include "local_models/jobs.hpp"
#include "local_models/ollama.hpp"
#include "local_models/runtime.hpp"
#include "models/local_models/server_records.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_readers.hpp"
#include "runtime/runtime.hpp"

namespace corvane::local_models {

namespace texts {
// The wordings follow the key in a fixed order: Romanian, English, Italian, Spanish. A "{}" must
// stay in all four, since the detail is put there.
CORVANE_TEXT(kLocalEmbeddingsFailed, "local_embed.failed", "Modelul de embeddings local a eșuat: {}",
             "The local embeddings model failed: {}", "Il modello di embedding locale non è riuscito: {}",
             "El modelo de embeddings local ha fallado: {}");
CORVANE_TEXT(kEmbedderLocked, "local_embed.locked", "embeddings: model blocat", "embeddings: model locked",
             "embedding: modello bloccato", "embeddings: modelo bloqueado");
// Handed to run_blocking by both pool jobs below.
CORVANE_TEXT(kEmbedJobDead, "local_embed.job_dead", "embeddings: {}", "embeddings: {}", "embeddings: {}",
             "embeddings: {}");
CORVANE_TEXT(kOllamaBadEmbeddings, "local_embed.ollama_bad", "Ollama a trimis embeddings invalide.",
             "Ollama sent invalid embeddings.", "Ollama ha inviato embedding non validi.",
             "Ollama ha enviado embeddings no válidos.");
CORVANE_TEXT(kOllamaCount, "local_embed.ollama_count", "Ollama a întors alt număr de embeddings decât textele trimise.",
             "Ollama returned a different number of embeddings than the texts sent.",
             "Ollama ha restituito un numero di embedding diverso dai testi inviati.",
             "Ollama ha devuelto un número de embeddings distinto del de los textos enviados.");
CORVANE_TEXT(kOpenAiBadEmbeddings, "local_embed.openai_bad", "OpenAI a trimis embeddings invalide.",
             "OpenAI sent invalid embeddings.", "OpenAI ha inviato embedding non validi.",
             "OpenAI ha enviado embeddings no válidos.");
CORVANE_TEXT(kOpenAiCount, "local_embed.openai_count", "OpenAI a întors alt număr de embeddings decât textele trimise.",
             "OpenAI returned a different number of embeddings than the texts sent.",
             "OpenAI ha restituito un numero di embedding diverso dai testi inviati.",
             "OpenAI ha devuelto un número de embeddings distinto del de los textos enviados.");
}  // namespace texts

namespace {

// Limit for a single /api/embed request, not for a whole embed call: each batch starts with the
// full time again.
constexpr auto kOllamaEmbedLimit = std::chrono::seconds(120);

// Reads the file unchanged, without newline translation. An empty file gives an empty string, not
// an error, and is left to the parser that gets the text.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream carries no error code of its own, so errno supplies it; ENOENT stands in when errno
  // is zero, because a zero code would mean success.
  if (!in) return app_error_from_io(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return app_error_from_io(std::error_code(EIO, std::generic_category()));
  return s.str();
}

// Cuts the list into runs of at most `size` texts and keeps their order: 70 texts with size 32
// give 32, 32 and 6. An empty list gives no batches, so the callers send no request. `size` must
// be above zero, or the loop would not advance. The strings are moved out of the by-value
// parameter, not copied.
std::vector<std::vector<std::string>> batches_of(std::vector<std::string> texts, std::size_t size) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < texts.size(); i += size) {
    const std::size_t end = std::min(texts.size(), i + size);
    out.emplace_back(std::make_move_iterator(texts.begin() + std::ptrdiff_t(i)),
                     std::make_move_iterator(texts.begin() + std::ptrdiff_t(end)));
  }
  return out;
}

// The error for a slot lock that could not be taken.
AppError locked() { return app_error_with_message(codes::internal, i18n::tr(texts::kEmbedderLocked)); }

}  // namespace

AppError local_embeddings_error(std::string_view detail) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kLocalEmbeddingsFailed, detail));
}

void unit_length(std::vector<float>& v) {
  // Summed in double: the square of a large float would overflow a float, and that of a tiny one
  // would vanish to zero. For (3, 4) the sum is 25 and the norm 5, which gives (0.6, 0.8).
  double sum = 0;
  for (float x : v) sum += double(x) * double(x);
  // Without this return a zero vector would be divided by zero and filled with NaN.
  if (sum <= 0) return;
  const double norm = std::sqrt(sum);
  for (float& x : v) x = float(double(x) / norm);
}

// ---------------------------------------------------------------- local

LocalEmbedder::LocalEmbedder(std::filesystem::path folder, Tokenizer tokenizer, std::unique_ptr<BertEncoder> encoder)
    : folder_(std::move(folder)), tokenizer_(std::move(tokenizer)), encoder_(std::move(encoder)) {}

// Goes from the cheap parts to the costly one: configuration, tokenizer, then weights, so a bad
// small file ends the load before the weights are opened. A failure to read config.json is passed
// on as the file error; the later failures are wrapped by local_embeddings_error.
Result<std::shared_ptr<const LocalEmbedder>> LocalEmbedder::load(const std::filesystem::path& folder) {
  CV_TRY(config_text, read_text_file(folder / "config.json"));
  auto config = parse_embedding_config(config_text);
  if (!config) return local_embeddings_error(config.error().message);
  auto tokenizer_text = read_text_file(folder / "tokenizer.json");
  if (!tokenizer_text) return local_embeddings_error(tokenizer_text.error().message);
  auto tokenizer = Tokenizer::from_json(*tokenizer_text);
  if (!tokenizer) return local_embeddings_error(tokenizer.error().message);
  // Padding and truncation are set before the embedder is built, because it is handed out as const
  // and `encode` relies on both being in place.
  const std::int32_t pad = tokenizer->token_to_id("<pad>").value_or(1);
  tokenizer->set_padding(TokenizerPadding{pad});
  tokenizer->set_truncation(TokenizerTruncation{kLocalMaxTokens});
  auto weights = SafeTensors::open(folder / "model.safetensors");
  if (!weights) return local_embeddings_error(weights.error().message);
  auto encoder = BertEncoder::load(*config, std::move(weights).value());
  if (!encoder) return local_embeddings_error(encoder.error().message);
  // The constructor is private, so std::make_shared could not call it; hence the plain `new`.
  return std::shared_ptr<const LocalEmbedder>(
      new LocalEmbedder(folder, std::move(tokenizer).value(), std::move(encoder).value()));
}

Result<Embeddings> LocalEmbedder::encode(const std::vector<std::string>& texts) const {
  Embeddings out;
  out.reserve(texts.size());
  // 40 texts run as 16, 16 and 8. A failure in any batch returns the error and drops the vectors
  // already made, so a caller gets vectors for the whole list or none.
  for (std::size_t i = 0; i < texts.size(); i += kLocalBatch) {
    const std::vector<std::string> batch(texts.begin() + std::ptrdiff_t(i),
                                         texts.begin() + std::ptrdiff_t(std::min(texts.size(), i + kLocalBatch)));
    auto encoded = tokenizer_.encode_batch(batch);
    if (!encoded) return local_embeddings_error(encoded.error().message);
    auto pooled = encoder_->mean_pooled(*encoded);
    if (!pooled) return local_embeddings_error(pooled.error().message);
    for (auto& v : *pooled) {
      unit_length(v);
      out.push_back(std::move(v));
    }
  }
  return out;
}

Result<Embeddings> e5_embed_batch(const LocalEmbedder& model, std::vector<std::string> texts, bool passage) {
  if (texts.empty()) return Embeddings{};
  return model.encode(e5_prefixed(std::move(texts), passage));
}

// Holding the lock through the load also makes a caller that wants another folder wait. When the
// folder differs, the old model is replaced only after the new one has loaded, so both can be in
// memory for a while; jobs still using the old one keep it alive through their own pointer.
Result<std::shared_ptr<const LocalEmbedder>> local_embedder_get(LocalModelsRuntime& rt,
                                                                const std::filesystem::path& folder) {
  auto guard = rt.embedder_mu.lock();
  if (!guard) return locked();
  if (rt.embedder && rt.embedder->folder() == folder) return rt.embedder;
  CV_TRY(loaded, LocalEmbedder::load(folder));
  rt.embedder = loaded;
  return loaded;
}

// Returns a copy of the path, which stays valid after the lock is released and the slot changes.
// The call waits while a load is running, since that holds the same mutex.
std::optional<std::filesystem::path> local_embedder_loaded_folder(LocalModelsRuntime& rt) {
  auto guard = rt.embedder_mu.lock();
  if (!guard || !rt.embedder) return std::nullopt;
  return rt.embedder->folder();
}

// Drops only the slot's reference. Memory is freed when the last job holding the model lets go of
// it.
void local_embedder_unload(LocalModelsRuntime& rt) {
  auto guard = rt.embedder_mu.lock();
  if (guard) rt.embedder.reset();
}

boost::asio::awaitable<Result<Embeddings>> embed_texts_job(runtime::Runtime& pool,
                                                          std::shared_ptr<LocalModelsRuntime> rt,
                                                          std::vector<std::string> texts, bool passage) {
  if (texts.empty()) co_return Embeddings{};
  // The job owns the runtime pointer and the texts, because it runs on the pool and must not
  // depend on the caller's variables. It is mutable so that the texts can be moved on into
  // e5_embed_batch.
  auto job = [rt = std::move(rt), texts = std::move(texts), passage]() mutable -> Result<Embeddings> {
    CV_TRY(model, local_embedder_get(*rt, local_model_dir(*rt, kLocalEmbeddingModelId)));
    return e5_embed_batch(*model, std::move(texts), passage);
  };
  auto run = run_blocking(pool, std::move(job), texts::kEmbedJobDead);
  co_return co_await std::move(run);
}

boost::asio::awaitable<Status> embedding_model_check_job(runtime::Runtime& pool, std::shared_ptr<LocalModelsRuntime> rt,
                                                         std::filesystem::path folder) {
  auto job = [rt = std::move(rt), folder = std::move(folder)]() -> Status {
    CV_TRY(model, local_embedder_get(*rt, folder));
    // Loading alone does not show that tokenizer and encoder work together, so one short text goes
    // through both. The vectors are discarded; only success or failure counts.
    CV_TRY(vectors, e5_embed_batch(*model, {"test"}, false));
    (void)vectors;
    // The check leaves no model in memory; the next embedding job loads it again.
    local_embedder_unload(*rt);
    return {};
  };
  auto run = run_blocking(pool, std::move(job), texts::kEmbedJobDead);
  co_return co_await std::move(run);
}

// The returned object gets a way to fetch the encoder, not the encoder itself. Each run of
// `source` works out the folder and asks the slot again, so a model unloaded in between is simply
// reloaded. The lambda's shared pointer keeps the runtime alive.
std::unique_ptr<EmbeddingModel> local_embeddings_new(runtime::Runtime& pool, std::shared_ptr<LocalModelsRuntime> rt) {
  auto source = [rt = std::move(rt)]() -> Result<std::shared_ptr<const EmbeddingEncoder>> {
    CV_TRY(model, local_embedder_get(*rt, local_model_dir(*rt, kLocalEmbeddingModelId)));
    return std::shared_ptr<const EmbeddingEncoder>(std::move(model));
  };
  return std::make_unique<LocalEmbeddingModel>(pool, LocalEmbeddingModel::EncoderSource(std::move(source)));
}

// ---------------------------------------------------------------- Ollama

std::string ollama_short_name(std::string_view model) {
  std::string name(model);
  // ":latest" has seven characters, so "nomic-embed-text:latest" becomes "nomic-embed-text", while
  // another tag such as ":v1.5" stays part of the name.
  if (name.size() > 6 && name.ends_with(":latest")) name.resize(name.size() - 7);
  return name;
}

OllamaEmbeddings::OllamaEmbeddings(std::string base, std::string model, ProviderHttp http)
    : base_(std::move(base)), model_(std::move(model)), http_(std::move(http)) {}

// Built from the short name, so a model given with or without ":latest" has one id. Requests still
// send the name as configured.
std::string OllamaEmbeddings::model_id() const { return "ollama:" + ollama_short_name(model_); }
std::string OllamaEmbeddings::model_label() const { return ollama_short_name(model_) + " · Ollama"; }

boost::asio::awaitable<Result<Embeddings>> OllamaEmbeddings::embed(std::vector<std::string> texts, bool passage) {
  Embeddings out;
  // A prefix match, so names with a tag are covered too. The texts are changed before batching,
  // which leaves the loop below the same for all models.
  if (model_.starts_with("nomic-embed-text")) {
    const std::string_view prefix = passage ? "search_document: " : "search_query: ";
    for (auto& t : texts) t.insert(0, prefix);
  }
  for (auto& batch : batches_of(std::move(texts), kOllamaBatch)) {
    const std::size_t count = batch.size();
    json::Value input = json::Value::array();
    for (auto& t : batch) input.push_back(std::move(t));
    json::Value body = json::Value::object();
    body["model"] = model_;
    body["input"] = std::move(input);
    // Asks Ollama to cut a text that exceeds the model's context instead of refusing the request.
    body["truncate"] = true;
    auto request = HttpRequest::post(base_ + "/api/embed").json(body).with_timeout(kOllamaEmbedLimit).answer_only();
    auto send = http_send_json(http_, std::move(request), "Ollama");
    auto answer = co_await std::move(send);
    if (!answer) {
      // A network failure is turned into the message that Ollama is not running at this address;
      // other errors pass through unchanged.
      if (answer.error().code == codes::network) co_return ollama_not_running_text(base_);
      co_return std::move(answer).error();
    }
    auto resp = json::read_value<Resp>(*answer);
    if (!resp || !answer->is_object()) co_return app_error_with_message(codes::provider, i18n::tr(texts::kOllamaBadEmbeddings));
    // Vectors are matched to texts by position alone, so 31 vectors for 32 texts would shift the
    // pairing for the rest of the list.
    if (resp->embeddings.size() != count) co_return app_error_with_message(codes::provider, i18n::tr(texts::kOllamaCount));
    for (auto& v : resp->embeddings) {
      unit_length(v);
      out.push_back(std::move(v));
    }
  }
  co_return out;
}

// ---------------------------------------------------------------- OpenAI

OpenAiEmbeddings::OpenAiEmbeddings(std::string base, std::string key, ProviderHttp http)
    : base_(std::move(base)), key_(std::move(key)), http_(std::move(http)) {
  while (base_.ends_with('/')) base_.pop_back();
}

std::string OpenAiEmbeddings::model_id() const { return "openai:" + std::string(kOpenAiEmbeddingModel); }
std::string OpenAiEmbeddings::model_label() const { return std::string(kOpenAiEmbeddingModel) + " · OpenAI"; }

boost::asio::awaitable<Result<Embeddings>> OpenAiEmbeddings::embed(std::vector<std::string> texts, bool passage) {
  (void)passage;  // OpenAI's model takes no prefix
  Embeddings out;
  for (auto& batch : batches_of(std::move(texts), kOpenAiBatch)) {
    const std::size_t count = batch.size();
    json::Value input = json::Value::array();
    for (auto& t : batch) input.push_back(std::move(t));
    json::Value body = json::Value::object();
    body["model"] = kOpenAiEmbeddingModel;
    body["input"] = std::move(input);
    // The constructor has stripped trailing slashes from base_, so exactly one slash separates it
    // from the path.
    auto request = HttpRequest::post(base_ + "/embeddings").bearer_auth(key_).json(body).answer_only();
    auto send = http_send_json(http_, std::move(request), "OpenAI");
    auto answer = co_await std::move(send);
    if (!answer) co_return std::move(answer).error();
    // `data` points into `answer`, which must stay alive until the entries have been read.
    const json::Value* data = answer->is_object() ? json::member(*answer, "data") : nullptr;
    if (!data || !data->is_array()) co_return app_error_with_message(codes::provider, i18n::tr(texts::kOpenAiBadEmbeddings));
    auto entries = embedding_vectors_read(data->get<std::vector<json::Value>>());
    // Entries are put in the order of their index, which counts within one request: 2, 0, 1
    // becomes 0, 1, 2. Sorting therefore has to happen per batch, before the vectors join `out`.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    if (entries.size() != count) co_return app_error_with_message(codes::provider, i18n::tr(texts::kOpenAiCount));
    for (auto& e : entries) {
      unit_length(e.vector);
      out.push_back(std::move(e.vector));
    }
  }
  co_return out;
}

}  // namespace corvane::local_models
