// corvane-dev knowledge-context DIR < agent.json
//   What a call start adds for the agent of the data folder DIR: the
//   documents its rules allow and the block appended to its prompt, in the
//   agent's language, printed as {"doc_ids":[…],"block":"…"}.
#include <cstdio>

#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "knowledge/prompt_block.hpp"
#include "base/data_dirs.hpp"
#include "store_verbs.hpp"

namespace corvane::dev {
namespace {

int context_verb(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev knowledge-context DIR < agent.json\n");
    return 2;
  }
  auto lock = open_data_folder_db(args[0]);
  if (!lock) return 1;
  auto agent = json::read_text<AgentInput>(read_stdin());
  if (!agent) return print_result(agent);
  auto context = knowledge::knowledge_pinned_context(*lock, data_dirs_prepare(args[0]).documents,
                                                     agent->knowledge_access,
                                                     knowledge::knowledge_language_index(agent->language));
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().text().c_str());
    return 1;
  }
  json::Value out = json::Value::object();
  out["doc_ids"] = context->doc_ids;
  out["block"] = context->block;
  std::printf("%s\n", json::dump(out).c_str());
  return 0;
}

const DevVerb reg{"knowledge-context", "knowledge-context DIR < agent.json: the documents and prompt block of a call start",
                  context_verb};

}  // namespace
}  // namespace corvane::dev
