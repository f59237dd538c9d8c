// corvane-dev llm [--lang ro|en|it|es] [--backup PROVIDER/MODEL]
//                 [--agent-lang ro|en|it|es] PROVIDER MODEL TEXT
//   Sends TEXT as the one user message to MODEL (may be empty) of PROVIDER
//   through the language-model factory and prints the answer one line per
//   item (see llm_print.hpp); exit status 1 after an error. With --backup or
//   --agent-lang (default ro) the answer goes through a fallback chain of
//   PROVIDER/MODEL and the backup (no local engine) and the answer relay,
//   and each switch of the chain is printed after the items (see
//   llm_chain_print.hpp).
// corvane-dev llm-models [--lang ro|en|it|es] PROVIDER
//   Prints the provider's own model list as a JSON array of model entries,
//   or the error record with exit status 1.
// Keys come from the vault of CORVANE_SECRET_STORE, base addresses from
// CORVANE_PROVIDER_BASES, the local server from the default address.
#include <cstdio>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "i18n/language.hpp"
#include "json/record.hpp"
#include "llm_chain_print.hpp"
#include "llm_print.hpp"
#include "provider_verbs.hpp"
#include "providers/factories.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {
namespace {

StageConfig stage_choice(std::string provider, std::string model) {
  StageKind kind = provider.starts_with("local_") ? StageKind::local : StageKind::cloud;
  return StageConfig{kind, std::move(provider), std::move(model), std::nullopt};
}

Result<std::shared_ptr<LanguageModel>> model_build(const DevProviders& p, const std::string& provider) {
  return llm_provider_build(*p.hub, p.ctx, stage_choice(provider, ""));
}

// The chain options of `llm`, taken off the front of the arguments (with
// --lang in any place among them); false for a bad value.
struct ChainOptions {
  bool chain = false;
  std::optional<StageConfig> backup;
  std::uint8_t agent_lang = 0;
};
bool take_options(std::vector<std::string>& args, ChainOptions& out) {
  while (args.size() >= 2 && args[0].starts_with("--")) {
    const std::string& value = args[1];
    if (args[0] == "--lang") {
      if (!lang_option_take(args)) return false;
      continue;
    }
    if (args[0] == "--backup") {
      const auto slash = value.find('/');
      if (slash == std::string::npos || slash == 0) return false;
      out.backup = stage_choice(value.substr(0, slash), value.substr(slash + 1));
    } else if (args[0] == "--agent-lang") {
      auto lang = ui_language_from_code(value);
      if (!lang) return false;
      out.agent_lang = *lang;
    } else {
      return false;
    }
    out.chain = true;
    args.erase(args.begin(), args.begin() + 2);
  }
  return true;
}

int llm(std::vector<std::string> args) {
  ChainOptions options;
  if (!take_options(args, options) || args.size() != 3) {
    std::fprintf(stderr,
                 "usage: corvane-dev llm %s [--backup PROVIDER/MODEL] [--agent-lang ro|en|it|es] PROVIDER MODEL "
                 "TEXT\n",
                 kLangUsage);
    return 2;
  }
  auto providers = providers_open();
  if (!providers) return llm_print_error(providers.error());

  ChatRequest request;
  request.model = args[1];
  request.messages.push_back(ChatMessage{ChatRole::user, args[2], {}, std::nullopt, std::nullopt});
  if (options.chain) {
    return llm_print_through_chain(providers->hub, providers->ctx, stage_choice(args[0], args[1]),
                                   std::move(options.backup), options.agent_lang, std::move(request));
  }

  auto model = model_build(*providers, args[0]);
  if (!model) return llm_print_error(model.error());
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  return rt.block_on([](std::shared_ptr<LanguageModel> m, ChatRequest r) -> Async<int> {
    auto ask = m->chat_stream(std::move(r));
    auto stream = co_await std::move(ask);
    if (!stream) co_return llm_print_error(stream.error());
    auto print = llm_print_stream(std::move(stream).value());
    co_return co_await std::move(print);
  }(std::move(model).value(), std::move(request)));
}

int llm_models(std::vector<std::string> args) {
  if (!lang_option_take(args) || args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev llm-models %s PROVIDER\n", kLangUsage);
    return 2;
  }
  // The runtime first: the providers' connections live on its loops and must
  // go before them (else the exit frees them after their loop).
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  auto providers = providers_open();
  if (!providers) return print_error_record(providers.error());
  auto model = model_build(*providers, args[0]);
  if (!model) return print_error_record(model.error());
  auto list = rt.block_on([](std::shared_ptr<LanguageModel> m) -> Async<Result<std::vector<ModelEntry>>> {
    auto ask = m->llm_models();
    co_return co_await std::move(ask);
  }(std::move(model).value()));
  if (!list) return print_error_record(list.error());
  std::printf("%s\n", json::to_text(*list).c_str());
  return 0;
}

const DevVerb reg_llm{"llm", "ask a language model one question (PROVIDER MODEL TEXT)", llm};
const DevVerb reg_models{"llm-models", "a provider's own language-model list", llm_models};

}  // namespace
}  // namespace corvane::dev
