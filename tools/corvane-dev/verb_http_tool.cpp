// corvane-dev http-tool [--lang ro|en|it|es] 'ARGS' < tool.json: runs one
//   agent HTTP tool (a ToolDef record on standard input, no agent id, so
//   masked secret headers are refused) with the model's arguments ARGS and
//   prints {"text":…,"ok":…}, what the model would read, in the language of
//   --lang (default ro).
#include <cstdio>
#include <optional>
#include <string>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "engine/tools/http_tool.hpp"
#include "json/record.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace corvane;

int usage() {
  std::fprintf(stderr, "usage: corvane-dev http-tool %s 'ARGS' < tool.json\n", dev::kLangUsage);
  return 2;
}

int http_tool_verb(const std::vector<std::string>& args) {
  std::uint8_t lang = 0;
  std::optional<std::string> arguments;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--lang" && i + 1 < args.size()) {
      auto chosen = dev::lang_option_set(args[++i]);
      if (!chosen) return usage();
      lang = *chosen;
    } else if (!arguments) {
      arguments = args[i];
    } else {
      return usage();
    }
  }
  if (!arguments) return usage();
  auto tool = json::read_text<ToolDef>(dev::read_stdin());
  if (!tool) {
    std::fprintf(stderr, "%s\n", tool.error().message.c_str());
    return 1;
  }
  runtime::Runtime rt;
  const HttpClient client = provider_http_client_new();
  const SecretVault vault = secret_vault_new();  // never read without an agent id
  const engine::ToolCallOutcome out =
      rt.block_on(engine::http_tool_run(rt, client, vault, tool.value(), *arguments, std::nullopt, lang));
  std::printf("{\"text\":%s,\"ok\":%s}\n", json::dump(json::Value(out.text)).c_str(), out.ok ? "true" : "false");
  return out.ok ? 0 : 1;
}

const dev::DevVerb reg{"http-tool", "run one agent HTTP tool with the model's arguments", http_tool_verb};

}  // namespace
