// corvane-dev embed [--lang L] [--data-dir DIR] [--query] MODEL_ID TEXT...
// The vectors of the texts with one embedding back-end, as the knowledge
// base would compute them (passages unless --query):
//   e5-multilingual-small        the local model in DIR/models
//   ollama:NAME                  NAME on the Ollama server of DIR's
//                                `local_llm_endpoint`
//   openai:text-embedding-3-small  OpenAI with DIR's key (the `openai`
//                                base override applies)
// DIR defaults to the application's data folder. Prints
// {"model_id":…,"label":…,"vectors":[[…],…]} with the shortest float
// texts; a failure prints the error record, exit 1.
#include <cstdio>
#include <memory>
#include <string>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "provider_verbs.hpp"
#include "db/agents_secrets.hpp"
#include "json/number.hpp"
#include "util/app_folders.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/contexts/local_models_context.hpp"
#include "app/contexts/providers_context.hpp"
#include "local_models/embed.hpp"
#include "local_models/ollama.hpp"
#include "local_models/runtime.hpp"
#include "platform/secret_store.hpp"
#include "providers/hub.hpp"
#include "providers/mod.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {
namespace {

namespace lm = local_models;

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev embed %s [--data-dir DIR] [--query] MODEL_ID TEXT...\n"
               "       MODEL_ID: e5-multilingual-small | ollama:NAME | openai:text-embedding-3-small\n",
               kLangUsage);
  return 2;
}

std::string json_text(std::string_view s) {
  json::Value v = std::string(s);
  return json::dump(v);
}

Result<std::unique_ptr<EmbeddingModel>> backend_for(runtime::Runtime& rt, AppState& state, const std::string& id) {
  auto local = lm::local_models_runtime(local_models_context(state));
  if (id == kLocalEmbeddingModelId) return lm::local_embeddings_new(rt, local);
  if (id.starts_with("ollama:") && id.size() > 7) {
    const std::string endpoint = app_state_settings(state).local_llm_endpoint;
    auto base = rt.block_on(lm::ollama_request(local->http(), endpoint));
    if (!base) return lm::ollama_not_running_text(lm::trim_trailing_slashes(endpoint));
    return std::unique_ptr<EmbeddingModel>(std::make_unique<lm::OllamaEmbeddings>(*base, id.substr(7), local->http()));
  }
  if (id == "openai:" + std::string(lm::kOpenAiEmbeddingModel)) {
    ProviderContext ctx = provider_context_for_app(state);
    CV_TRY(target, provider_base_url(ctx, "openai"));
    return std::unique_ptr<EmbeddingModel>(
        std::make_unique<lm::OpenAiEmbeddings>(target.base_url, target.key.value_or(std::string()), ctx.http));
  }
  return app_error_invalid_input("unknown embedding model id: " + id);
}

int embed_verb(std::vector<std::string> args) {
  if (!lang_option_take(args)) return usage();
  std::optional<std::filesystem::path> dir;
  bool query = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--data-dir" && i + 1 < args.size()) {
      dir = args[++i];
    } else if (args[i] == "--query") {
      query = true;
    } else if (args[i] == "--lang" && i + 1 < args.size()) {
      if (!lang_option_set(args[++i])) return usage();
    } else {
      break;
    }
  }
  if (i >= args.size()) return usage();
  const std::string id = args[i++];
  std::vector<std::string> texts(args.begin() + std::ptrdiff_t(i), args.end());
  // The runtime first: the state's connections live on its loops and must go
  // before them.
  runtime::Runtime rt;
  auto state = data_folder_open(dir);
  if (!state) return print_error_record(state.error());

  int status = 0;
  {
    auto backend = backend_for(rt, **state, id);
    if (!backend) {
      status = print_error_record(backend.error());
    } else {
      auto vectors = rt.block_on((*backend)->embed(texts, !query));
      if (!vectors) {
        status = print_error_record(vectors.error());
      } else {
        std::string out = "{\"model_id\":" + json_text((*backend)->model_id()) +
                          ",\"label\":" + json_text((*backend)->model_label()) + ",\"vectors\":[";
        for (std::size_t v = 0; v < vectors->size(); ++v) {
          if (v) out += ',';
          out += '[';
          for (std::size_t k = 0; k < (*vectors)[v].size(); ++k) {
            if (k) out += ',';
            json::append_f32(out, (*vectors)[v][k]);
          }
          out += ']';
        }
        out += "]}";
        std::printf("%s\n", out.c_str());
      }
    }
  }
  rt.shutdown();
  return status;
}

const DevVerb reg{"embed", "[--lang L] [--data-dir DIR] [--query] MODEL_ID TEXT...: embedding vectors",
                  [](const std::vector<std::string>& args) { return embed_verb(args); }};

}  // namespace
}  // namespace corvane::dev
