// corvane-dev provider-models [--lang ro|en|it|es] ID STAGE
// Lists the models of a provider for one stage (stt, llm or tts) as the
// model picker gets them: keys from the vault of CORVANE_SECRET_STORE, base
// addresses from CORVANE_PROVIDER_BASES, the default local LLM address.
// Prints the JSON array, or the error record with exit status 1.
#include <cstdio>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "provider_verbs.hpp"
#include "providers/defaults.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev provider-models %s ID STAGE\n", kLangUsage);
  return 2;
}

int run(std::vector<std::string> args) {
  if (!lang_option_take(args) || args.size() != 2) return usage();
  auto stage = json::read_text<PipelineStage>(json::to_text(args[1]));
  if (!stage) return usage();

  auto providers = providers_open();
  if (!providers) return print_error_record(providers.error());
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  auto models =
      rt.block_on(provider_models_for_stage(*providers->hub, std::move(providers->ctx), args[0], *stage));
  if (!models) return print_error_record(models.error());
  std::printf("%s\n", json::to_text(*models).c_str());
  return 0;
}

const DevVerb reg{"provider-models", "models of a provider for one stage (stt, llm, tts)", run};

}  // namespace
}  // namespace corvane::dev
