// Translating an agent's main instructions into another agent language with
// the agent's own language model. Nothing is stored.
#include "engine/prompt_translation.hpp"
#include "engine/session/chain.hpp"
#include "engine/session/prompt.hpp"
#include "i18n/text.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/providers_context.hpp"
#include "providers/defaults_explain.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kTranslateEmpty, "agents/translate.empty",
             "Instrucțiunile principale ale agentului sunt goale: nu e nimic de tradus.",
             "The agent's main instructions are empty: there is nothing to translate.",
             "Le istruzioni principali dell'agente sono vuote: non c'è niente da tradurre.",
             "Las instrucciones principales del agente están vacías: no hay nada que traducir.");
CORVANE_TEXT(kTranslateUnusable, "agents/translate.unusable",
             "Modelul de limbaj al agentului nu se poate folosi acum: {}",
             "The agent's language model can't be used right now: {}",
             "Il modello linguistico dell'agente non si può usare ora: {}",
             "El modelo de lenguaje del agente no se puede usar ahora: {}");
CORVANE_TEXT(kTranslateNothing, "agents/translate.nothing", "Modelul nu a întors nicio traducere.",
             "The model returned no translation.", "Il modello non ha restituito alcuna traduzione.",
             "El modelo no ha devuelto ninguna traducción.");
}  // namespace texts

namespace {

// Sent as the request's max_tokens, so it bounds the length of the translated text, not that of
// the instructions going in.
constexpr std::uint32_t kTranslateMaxTokens = 8000;

// Turns auto_ into ro_RO so that both ends of a translation name a real language. An auto_ agent
// translated to English is therefore handled as ro_RO to English.
AgentLanguage as_spoken(AgentLanguage language) {
  return language == AgentLanguage::auto_ ? AgentLanguage::ro_RO : language;
}

// Trims the instructions, judges whether the language-model stage can run, builds its chain, then
// streams one chat request and joins the text pieces. `app` and `agent` are taken by value because
// the coroutine frame must own them across the suspensions; `rt` is a reference and has to outlive
// the whole operation.
Async<Result<std::string>> agent_translate_prompt(runtime::Runtime& rt, App app, AgentInput agent,
                                                  AgentLanguage target) {
  const std::string prompt(util::trim(agent.prompt));
  // Instructions made only of whitespace end here, before any blocking work or model request is
  // started.
  if (prompt.empty()) co_return app_error_invalid_input(i18n::tr(texts::kTranslateEmpty));
  const AgentLanguage source = as_spoken(agent.language);
  target = as_spoken(target);

  // The lambda holds `app` by reference. That works because this frame stays suspended at the
  // co_await below until the job has delivered its result.
  auto snapshot = rt.spawn_blocking([&app] { return stage_check_snapshot(*app.state); });
  ProviderContext ctx = co_await std::move(snapshot);
  auto gather = stage_readiness_check(rt, app.state->dirs.models, ctx);
  ReadinessContext rc = co_await std::move(gather);
  // Only the language-model stage and its backup take part, judged as the
  // chain below is built.
  StageFallbacks fallbacks;
  // Only the llm backup is copied; the other stages' backups stay at their defaults and take no
  // part in the judgement or the chain.
  fallbacks.llm = agent.fallbacks.llm;
  const StageChainJudgement judged = stage_chain_judge(rc, PipelineStage::llm, agent.llm, fallbacks, false, source);
  // A problem with the main model alone does not stop the translation. The error is returned only
  // when the judgement has a problem and no backup; with both set, the chain is still built.
  if (judged.problem && !judged.backup) {
    co_return app_error_with_message(codes::provider,
                                     i18n::tr(texts::kTranslateUnusable,
                                              stage_problem_text(PipelineStage::llm, agent.llm, *judged.problem)));
  }

  engine::LlmChainSpec spec{agent.llm, fallbacks, false, engine::prompt_text_language(source)};
  // Captures `ctx`, `spec`, `agent` and `source` by reference, so those locals must stay alive and
  // unchanged until the job is awaited. A failed build goes through stage_error_explain, and the
  // caller gets that result instead of the raw builder error.
  auto build = rt.spawn_blocking([&]() -> Result<std::shared_ptr<engine::LlmChain>> {
    auto built = engine::llm_chain_builder()(*app.state->providers, ctx, spec);
    if (built) return built;
    return stage_error_explain(ctx, app.state->dirs.models, PipelineStage::llm, agent.llm, source,
                               std::move(built).error());
  });
  Result<std::shared_ptr<engine::LlmChain>> chain = co_await std::move(build);
  if (!chain) co_return std::move(chain).error();

  ChatRequest request;
  request.model = agent.llm.model;
  request.messages = engine::prompt_translation_messages(prompt, engine::prompt_text_language(source),
                                                         engine::prompt_text_language(target));
  // Zero temperature keeps the sampling as little random as the model allows, which suits a
  // translation better than varied wording.
  request.temperature = 0.0f;
  request.max_tokens = kTranslateMaxTokens;
  auto start = chain.value()->stream(std::move(request));
  Result<LlmEventStream> opened = co_await std::move(start);
  if (!opened) co_return std::move(opened).error();
  LlmEventStream stream = std::move(opened).value();
  std::string answer;
  // The loop runs until recv yields nothing. Text pieces are appended in arrival order, so "Bun"
  // and "ă ziua" become "Bună ziua"; other stream events are passed over.
  while (auto item = co_await stream.recv()) {
    // An error in mid-stream ends the command with that error, and the text gathered so far is
    // dropped, so a partial translation is not returned after a failure.
    if (auto* err = std::get_if<AppError>(&*item)) co_return std::move(*err);
    if (auto* d = std::get_if<llm::TextDelta>(&std::get<LlmStreamEvent>(*item))) answer += d->text;
  }
  // Trimming comes before the empty test so that an answer of blanks or line breaks counts as no
  // translation.
  std::string trimmed(util::trim(answer));
  if (trimmed.empty()) co_return app_error_with_message(codes::provider, i18n::tr(texts::kTranslateNothing));
  co_return trimmed;
}

// Registered when the program's static objects are built. The lambda captures nothing, so its
// coroutine depends only on its own parameters, which are moved into the inner operation and
// awaited there.
const commands::AsyncCommandRegistration reg_translate{
    "agent_translate_prompt",
    [](App app, runtime::Runtime& rt, AgentInput agent, AgentLanguage language) -> Async<Result<std::string>> {
      auto op = agent_translate_prompt(rt, std::move(app), std::move(agent), language);
      co_return co_await std::move(op);
    }};

}  // namespace
}  // namespace corvane
