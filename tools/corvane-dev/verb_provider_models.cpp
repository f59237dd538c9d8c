// corvane-dev provider-models [--lang ro|en|it|es] ID STAGE
// Lists the models of a provider for one stage (stt, llm or tts) as the
// model picker gets them: keys from the vault of CORVANE_SECRET_STORE, base
// addresses from CORVANE_PROVIDER_BASES, the default local LLM address.
// Prints the JSON array, or the error record with exit status 1.
#include <cstdio>

#include "dev_verbs.hpp"
#include "i18n/language.hpp"
#include "json/record.hpp"
#include "models/settings.hpp"
#include "platform/secret_store.hpp"
#include "providers/defaults.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev provider-models [--lang ro|en|it|es] ID STAGE\n");
  return 2;
}

int fail(const AppError& e) {
  std::printf("%s\n", e.to_json().c_str());
  return 1;
}

int run(std::vector<std::string> args) {
  if (args.size() >= 2 && args[0] == "--lang") {
    auto lang = ui_language_from_code(args[1]);
    if (!lang) return usage();
    ui_language_set(*lang);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return usage();
  auto stage = json::read_text<PipelineStage>(json::to_text(args[1]));
  if (!stage) return usage();

  auto store = secret_store_from_env();
  if (!store) return fail(store.error());
  std::shared_ptr<ProviderHub> hub = provider_hub_new();
  ProviderContext ctx =
      provider_context_build(*hub, secret_vault_with_store(*store), std::string(kDefaultLocalLlmEndpoint));
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  auto models = rt.block_on(provider_models_for_stage(*hub, std::move(ctx), args[0], *stage));
  if (!models) return fail(models.error());
  std::printf("%s\n", json::to_text(*models).c_str());
  return 0;
}

const DevVerb reg{"provider-models", "models of a provider for one stage (stt, llm, tts)", run};

}  // namespace
}  // namespace corvane::dev
