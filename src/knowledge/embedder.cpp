/*
 * Builds an ordered list of embedders on request and picks one from it, keeping no state of its
 * own between calls. Embedding texts first resolves the current embedder: the service's preset one
 * if set, otherwise the stored choice looked up in the candidate list. A source that can't be read
 * or reached adds no entry instead of an error, so the caller sees a failure only when the list is
 * empty or the embedding itself fails. The public coroutines hold the service by shared pointer,
 * which keeps it alive while the helpers, borrowing it by reference, are suspended.
 */
#include "knowledge/embedder.hpp"

#include <algorithm>

#include "db/access.hpp"
#include "knowledge/service.hpp"
#include "local_models/embed.hpp"
#include "local_models/ollama.hpp"
#include "local_models/runtime.hpp"
#include "providers/local_helpers.hpp"
#include "runtime/runtime.hpp"

namespace corvane::knowledge {

namespace texts {
CORVANE_TEXT(kNoEmbedder, "knowledge.no_embedder",
             "Nu există un model pentru căutarea în documente. Descarcă „Multilingual E5 small” din Modele locale → "
             "Căutare documente (sau pornește Ollama cu un model de embeddings / adaugă o cheie API OpenAI; "
             "abonamentul ChatGPT nu oferă embeddings); documentul se indexează automat după aceea.",
             "There's no model for document search. Download “Multilingual E5 small” from Local models → Document "
             "search (or start Ollama with an embeddings model / add an OpenAI API key; the ChatGPT subscription "
             "doesn't offer embeddings); the document is indexed automatically afterwards.",
             "Non c'è un modello per la ricerca nei documenti. Scarica «Multilingual E5 small» da Modelli locali → "
             "Ricerca documenti (oppure avvia Ollama con un modello di embedding / aggiungi una chiave API OpenAI; "
             "l'abbonamento ChatGPT non offre embedding); dopo, il documento viene indicizzato automaticamente.",
             "No hay ningún modelo para la búsqueda en los documentos. Descarga «Multilingual E5 small» desde Modelos "
             "locales → Búsqueda en documentos (o inicia Ollama con un modelo de embeddings / añade una clave API de "
             "OpenAI; la suscripción de ChatGPT no ofrece embeddings); después, el documento se indexa "
             "automáticamente.");
}  // namespace texts

namespace {

namespace lm = local_models;

// Looks only for the ready marker in the model's folder; the model itself isn't loaded here.
bool local_ready(const KnowledgeService& svc) {
  if (!svc.sources.local) return false;
  return lm::ready_marker_read(lm::local_model_dir(*svc.sources.local, kLocalEmbeddingModelId)).has_value();
}

// Call only after local_ready has returned true, which also establishes that the local sources are
// set.
std::shared_ptr<EmbeddingModel> local_embedder(KnowledgeService& svc) {
  return std::shared_ptr<EmbeddingModel>(lm::local_embeddings_new(svc.rt, svc.sources.local));
}

boost::asio::awaitable<std::vector<std::shared_ptr<EmbeddingModel>>> ollama_candidates(KnowledgeService& svc) {
  std::vector<std::shared_ptr<EmbeddingModel>> out;
  if (!svc.sources.local) co_return out;
  const std::string base = lm::trim_trailing_slashes(knowledge_local_llm_endpoint(svc));
  if (base.empty()) co_return out;
  const ProviderHttp http = svc.sources.local->http();
  // The version check comes first, so a server that doesn't answer it is not asked for its models.
  if (!co_await lm::ollama_version_check(http, base)) co_return out;
  auto models = co_await lm::ollama_list_models(http, base);
  if (!models) co_return out;
  std::vector<lm::OllamaModel> embedding;
  for (auto& m : models.value())
    if (embedding_model_family(m)) embedding.push_back(m);
  // Stable, so the other models keep the server's order: "a", "bge-m3:latest", "b" becomes
  // "bge-m3:latest", "a", "b".
  std::stable_partition(embedding.begin(), embedding.end(),
                        [](const lm::OllamaModel& m) { return m.name.starts_with("bge-m3"); });
  for (auto& m : embedding) out.push_back(std::make_shared<lm::OllamaEmbeddings>(base, m.name, http));
  co_return out;
}

boost::asio::awaitable<std::optional<std::string>> openai_key(KnowledgeService& svc) {
  if (!svc.sources.vault) co_return std::nullopt;
  // The blocking task captures its own copy of the vault, so it doesn't reach into the service
  // from another thread.
  SecretVault vault = *svc.sources.vault;
  auto key = co_await svc.rt.spawn_blocking([vault] { return secret_get(vault, "provider:openai"); });
  // A failed read, a missing entry and an empty key all count as having no key.
  if (!key || !key.value() || key.value()->empty()) co_return std::nullopt;
  co_return *key.value();
}

// A failed database read looks the same as no choice, so the default order then decides.
std::optional<std::string> chosen_id(KnowledgeService& svc) {
  auto chosen = db::db_embedding_model_get(*svc.db);
  if (!chosen) return std::nullopt;
  return chosen.value();
}

}  // namespace

boost::asio::awaitable<std::vector<std::shared_ptr<EmbeddingModel>>> knowledge_embedder_candidates(
    std::shared_ptr<KnowledgeService> svc, std::optional<std::string> chosen) {
  std::vector<std::shared_ptr<EmbeddingModel>> out;
  if (local_ready(*svc)) {
    out.push_back(local_embedder(*svc));
    // Returning here spares both the Ollama requests and the vault read. With another id chosen
    // the list goes on, and the local model stays at its front as the fallback.
    if (!chosen || *chosen == kLocalEmbeddingModelId) co_return out;
  }
  auto ollama = co_await ollama_candidates(*svc);
  for (auto& e : ollama) out.push_back(std::move(e));
  if (auto key = co_await openai_key(*svc)) {
    out.push_back(std::make_shared<lm::OpenAiEmbeddings>(svc->sources.openai_base, *key, svc->sources.local
                                                                                             ? svc->sources.local->http()
                                                                                             : ProviderHttp{}));
  }
  co_return out;
}

boost::asio::awaitable<std::shared_ptr<EmbeddingModel>> knowledge_embedder(std::shared_ptr<KnowledgeService> svc) {
  // A preset wins over everything: neither the stored choice nor any candidate is looked at.
  if (auto preset = knowledge_preset_embedder(*svc)) co_return preset;
  const std::optional<std::string> chosen = chosen_id(*svc);
  auto candidates = co_await knowledge_embedder_candidates(svc, chosen);
  if (candidates.empty()) co_return nullptr;
  if (chosen) {
    for (auto& c : candidates)
      if (c->model_id() == *chosen) co_return c;
  }
  // Reached with no choice, or with a choice that isn't on offer now. The result's model id can
  // therefore differ from the chosen one, so take it from the embedder, not from the setting.
  co_return candidates.front();
}

boost::asio::awaitable<Result<Embeddings>> knowledge_embed_texts(std::shared_ptr<KnowledgeService> svc,
                                                                 std::vector<std::string> texts, bool passage) {
  // Resolved before the texts are looked at, so even an empty list of texts needs an embedder.
  auto embedder = co_await knowledge_embedder(svc);
  if (!embedder) co_return app_error_new(codes::provider, i18n::tr(texts::kNoEmbedder));
  co_return co_await embedder->embed(std::move(texts), passage);
}

}  // namespace corvane::knowledge
