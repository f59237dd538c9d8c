/*
 * Drives the language model through one after-call run and gives back its final text or an error.
 * `after_call_model_run` collects the tools on offer, builds the model and starts the work as a
 * separate task under a deadline. That task builds the opening messages and then alternates model
 * answers with tool calls until an answer asks for no tool or the round limit is hit. The host and
 * the token counters are shared by reference with the task, so a task that has not delivered its
 * result is stopped and awaited before the function returns.
 */
#include "engine/after_call/runner.hpp"

#include <map>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "engine/after_call/offer.hpp"
#include "engine/after_call/text.hpp"
#include "engine/after_call/tools.hpp"
#include "engine/memory/after_call_facts.hpp"
#include "engine/text/tool_args.hpp"
#include "providers/factories.hpp"
#include "providers/hub.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kAfterCallTimeLimit, "engine/after_call.time_limit", "Rularea a depășit timpul maxim de {} minute.",
             "The run exceeded the maximum time of {} minutes.",
             "L'esecuzione ha superato il tempo massimo di {} minuti.",
             "La ejecución ha superado el tiempo máximo de {} minutos.");
// The slot takes the reasons the tools couldn't be offered, joined with spaces.
CORVANE_TEXT(kAfterCallNoToolOffered, "engine/after_call.no_tool_offered",
             "Niciun instrument disponibil, deci modelul nu a fost apelat. {}",
             "No tool available, so the model wasn't called. {}",
             "Nessuno strumento disponibile, quindi il modello non è stato chiamato. {}",
             "Ninguna herramienta disponible, así que no se ha llamado al modelo. {}");
// Returned as the run's answer, not as an error: a model that stays silent still ends the run
// normally.
CORVANE_TEXT(kAfterCallNoAnswer, "engine/after_call.no_answer", "Modelul nu a dat niciun răspuns.",
             "The model gave no answer.", "Il modello non ha dato nessuna risposta.",
             "El modelo no ha dado ninguna respuesta.");
CORVANE_TEXT(kAfterCallRoundsLimit, "engine/after_call.rounds_limit",
             "Modelul nu a dat un răspuns final în {} pași; rularea s-a oprit.",
             "The model didn't give a final answer within {} steps; the run stopped.",
             "Il modello non ha dato una risposta finale entro {} passaggi; l'esecuzione si è fermata.",
             "El modelo no ha dado una respuesta final en {} pasos; la ejecución se ha detenido.");
// This text and the two below are written for the model: they go back to it as the result of the
// refused call. It can then answer or try something else, and the run goes on.
CORVANE_TEXT(kAfterCallToolsLimit, "engine/after_call.tools_limit",
             "Limita de {} instrumente pe apel a fost atinsă: instrumentul nu a fost apelat. Dă acum răspunsul final.",
             "The limit of {} tools per call was reached: the tool wasn't called. Give your final answer now.",
             "È stato raggiunto il limite di {} strumenti per chiamata: lo strumento non è stato chiamato. Dai ora la "
             "risposta finale.",
             "Se ha alcanzado el límite de {} herramientas por llamada: la herramienta no se ha llamado. Da ahora la "
             "respuesta final.");
CORVANE_TEXT(kAfterCallToolNotAllowed, "engine/after_call.tool_not_allowed",
             "Instrumentul „{}” nu este permis după apel: nu a fost apelat.",
             "The tool “{}” isn't allowed after the call: it wasn't called.",
             "Lo strumento «{}» non è consentito dopo la chiamata: non è stato chiamato.",
             "La herramienta «{}» no está permitida después de la llamada: no se ha llamado.");
CORVANE_TEXT(kAfterCallToolArgsRejected, "engine/after_call.tool_args_rejected", "Instrumentul nu a fost apelat: {}",
             "The tool wasn't called: {}", "Lo strumento non è stato chiamato: {}",
             "La herramienta no se ha llamado: {}");

namespace {

constexpr std::size_t kWarningLimit = 16000;

// Fills only the role and the content. Tool calls, the call id and the provider state are added by
// the caller where the role needs them.
ChatMessage message_of(ChatRole role, std::string content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// What one streamed answer brought.
struct RoundRead {
  std::string text;
  // An ordered map, so the calls are later carried out by ascending index even if their starts
  // arrive in another order.
  std::map<std::uint32_t, ToolCall> calls;  // by the provider's index
  std::optional<json::Value> provider_value;
  // Absent when the provider reported no usage, which is different from a count of zero.
  std::optional<TokenUsage> usage;
  std::optional<AppError> error;
};

// Reads until the stream closes or yields an error; a `Finished` event alone doesn't end the loop.
// After an error the parts gathered so far stay in the result, and it is up to the caller to check
// `error` first.
boost::asio::awaitable<RoundRead> read_round(LlmEventStream stream) {
  RoundRead r;
  for (;;) {
    auto got = co_await stream.recv();
    if (!got) break;
    if (auto* error = std::get_if<AppError>(&*got)) {
      r.error = *error;
      break;
    }
    auto& event = std::get<LlmStreamEvent>(*got);
    if (auto* d = std::get_if<llm::TextDelta>(&event)) {
      r.text += d->text;
    } else if (auto* s = std::get_if<llm::ToolCallStart>(&event)) {
      // The arguments start empty and grow piece by piece: `{"a"` followed by `:1}` ends as
      // `{"a":1}`. They are parsed only after the stream is over.
      r.calls[s->index] = ToolCall{s->id, s->name, ""};
    } else if (auto* a = std::get_if<llm::ToolCallArgsDelta>(&event)) {
      // A piece whose index was never started has no call to belong to and is dropped.
      if (auto it = r.calls.find(a->index); it != r.calls.end()) it->second.arguments += a->text;
    } else if (auto* p = std::get_if<llm::ProviderTurnContent>(&event)) {
      // A later value replaces the earlier one; nothing is merged.
      r.provider_value = p->value;
    } else if (auto* f = std::get_if<llm::Finished>(&event)) {
      if (f->usage) {
        // Created at the first report and then added to, so usage spread over several events is
        // summed.
        if (!r.usage) r.usage = TokenUsage{};
        r.usage->input_tokens += f->usage->input_tokens;
        r.usage->output_tokens += f->usage->output_tokens;
      }
    }
  }
  co_return r;
}

// The pointer leads into `offer.tools` and holds only while that list is unchanged. Null means the
// model named a tool that wasn't offered.
const LlmTool* definition_of(const AfterCallOffer& offer, std::string_view name) {
  for (const LlmTool& t : offer.tools)
    if (t.name == name) return &t;
  return nullptr;
}

// The rounds after the opening; the run's answer or its error.
boost::asio::awaitable<Result<std::string>> model_rounds(AfterCallToolHost& host, const LanguageModel& model,
                                                         const StageConfig& stage, const AfterCallOffer& offer,
                                                         std::vector<ChatMessage> messages, AfterCallTokens& tokens) {
  // Both counters run over the whole run; the tool count isn't reset from one round to the next.
  std::uint32_t rounds_done = 0;
  std::uint32_t tool_calls = 0;
  for (;;) {
    // Tested before a request is made. With a limit of 3, rounds 0, 1 and 2 run, and if the last
    // still asks for tools the run ends here as an error.
    if (rounds_done == kAfterCallMaxRounds) {
      after_call_limit_set(host, RunLimit::rounds);
      co_return app_error_new(codes::provider, i18n::tr(kAfterCallRoundsLimit, kAfterCallMaxRounds));
    }
    const std::uint32_t idx = rounds_done++;
    ChatRequest request;
    request.model = stage.model;
    // A copy, since the request is moved away while the conversation goes on growing. Each round
    // sends the full exchange so far.
    request.messages = messages;
    request.tools = offer.tools;
    request.temperature = kAfterCallRoundTemperature;
    request.max_tokens = kAfterCallRoundMaxTokens;
    request.after_call = true;
    // Opens the round in the journal before the request goes out. Each return below that ends the
    // round closes it with `after_call_round_finish`, and a new one must do the same.
    co_await after_call_round_start(host, idx);

    auto stream = co_await model.chat_stream(std::move(request));
    if (!stream) {
      co_await after_call_round_finish(host, idx, RoundOutcome{"", std::nullopt, stream.error().message});
      co_return std::move(stream).error();
    }
    RoundRead r = co_await read_round(std::move(stream).value());
    // An answer that broke off is given up whole. Its tool calls may have incomplete arguments, so
    // none of them is carried out.
    if (r.error) {
      co_await after_call_round_finish(host, idx, RoundOutcome{"", std::nullopt, r.error->message});
      co_return *r.error;
    }
    RoundOutcome outcome;
    outcome.text = std::string(util::trim(r.text));
    if (r.usage) {
      // Added to the run's totals as the rounds go, so the caller still has the counts of the
      // completed rounds if the run later fails or runs out of time.
      tokens.input += r.usage->input_tokens;
      tokens.output += r.usage->output_tokens;
      outcome.usage = RoundUsage{r.usage->input_tokens, r.usage->output_tokens};
    }
    // Must come before the provider's value is moved into the assistant message below.
    ReasoningText reasoning = reasoning_text_extract(r.provider_value);
    outcome.reasoning = reasoning.reasoning;
    outcome.reasoning_hidden = reasoning.reasoning_hidden;
    // Copied here because `outcome` is moved in the next statement.
    const std::string trimmed = outcome.text;
    co_await after_call_round_finish(host, idx, std::move(outcome));

    // An answer without tool calls is the final one.
    if (r.calls.empty()) {
      if (trimmed.empty()) co_return i18n::tr(kAfterCallNoAnswer);
      // Whole: the stored form (after_call_clean_text, 16000 characters)
      // cuts it once; a cut here would be cut again, note and all.
      co_return trimmed;
    }

    // The assistant message with its calls has to stand before the tool results, as chat
    // interfaces match each result to a call made earlier in the conversation.
    ChatMessage assistant = message_of(ChatRole::assistant, trimmed);
    for (auto& [index, call] : r.calls) assistant.tool_calls.push_back(call);
    // The provider's own content goes back with the next request, marked with the provider it came
    // from. This is the last use of the value, so it can be moved.
    if (r.provider_value) assistant.provider_state = ProviderState{stage.provider, std::move(*r.provider_value)};
    messages.push_back(std::move(assistant));

    // Each call gets one tool message, refused or not; a call left without a result can make the
    // provider reject the next request.
    for (const auto& [index, call] : r.calls) {
      std::optional<McpToolRoute> route;
      if (auto it = offer.routes.find(call.name); it != offer.routes.end()) route = it->second;
      const LlmTool* def = definition_of(offer, call.name);
      std::string result;
      // With a limit of 3 the fourth call is refused, and so are the ones after it. The model
      // still gets another round, if one is left, to give its answer.
      if (tool_calls >= static_cast<std::uint32_t>(kAfterCallMaxTools)) {
        after_call_limit_set(host, RunLimit::tools);
        result = i18n::tr(kAfterCallToolsLimit, kAfterCallMaxTools);
        co_await after_call_step_refuse(host, route, call.name, call.arguments, result);
      } else {
        // Counted before the checks, so calls with an unknown tool or bad arguments use up the
        // limit too.
        ++tool_calls;
        // A call needs both a route to its server and a definition to check its arguments against.
        // The refusal is recorded without a route.
        if (!route || !def) {
          result = i18n::tr(kAfterCallToolNotAllowed, call.name);
          co_await after_call_step_refuse(host, std::nullopt, call.name, call.arguments, result);
        } else {
          // The result is either a problem in words or the parsed arguments. The problem goes back
          // to the model, which can correct the call in a later round.
          auto checked = tool_args_validate(def->parameters, call.arguments);
          if (auto* problem = std::get_if<std::string>(&checked)) {
            result = i18n::tr(kAfterCallToolArgsRejected, *problem);
            co_await after_call_step_refuse(host, route, call.name, call.arguments, result);
          } else {
            // The one place where a tool is really called; all the refusals above end before it.
            ToolCallOutcome done =
                co_await after_call_tool_call(host, *route, std::move(std::get<json::Value>(checked)));
            result = std::move(done.text);
          }
        }
      }
      ChatMessage answer = message_of(ChatRole::tool, std::move(result));
      // The id ties this result to its call, which matters when one answer holds several.
      answer.tool_call_id = call.id;
      messages.push_back(std::move(answer));
    }
  }
}

// Opening, then rounds.
boost::asio::awaitable<Result<std::string>> model_work(AfterCallToolHost& host,
                                                       std::shared_ptr<LanguageModel> model, StageConfig stage,
                                                       const AgentInput& agent, const AfterCallFacts& context,
                                                       std::vector<std::string> earlier_tools,
                                                       const AfterCallOffer& offer, AfterCallTokens& tokens) {
  // A reference into the agent held by `after_call_model_run`, one more reason why that function
  // may not return while this task is at work.
  const std::string& instruction = agent.after_call.instructions;
  auto opening = co_await after_call_opening_build(*model, stage, context, instruction, std::move(earlier_tools),
                                                   !offer.tools.empty(), tokens);
  if (!opening) co_return std::move(opening).error();
  // Recorded before the first round, so the prompts are kept even if the model then fails. It also
  // has to come before the two strings are moved into the messages.
  co_await after_call_record_prompt(host, stage, instruction, offer, opening.value().prompt_system,
                                    opening.value().prompt_user);
  std::vector<ChatMessage> messages;
  messages.push_back(message_of(ChatRole::system, std::move(opening.value().prompt_system)));
  messages.push_back(message_of(ChatRole::user, std::move(opening.value().prompt_user)));
  co_return co_await model_rounds(host, *model, stage, offer, std::move(messages), tokens);
}

// If the work throws, nothing is sent: the receiver ends without an item and the exception is
// found by joining the task.
boost::asio::awaitable<void> deliver(boost::asio::awaitable<Result<std::string>> work,
                                     runtime::OneshotSender<Result<std::string>> tx) {
  Result<std::string> value = co_await std::move(work);
  tx.send(std::move(value));
}

// Read outside the coroutine body: the task's language slot lives in a
// thread-local.
[[gnu::noinline]] runtime::SpawnOptions task_spawn_options() {
  // Hands the current language on to the new task, so that the texts it produces are in the same
  // language as the caller's.
  return runtime::SpawnOptions{runtime::current_language_override()};
}

}  // namespace

boost::asio::awaitable<Result<std::string>> after_call_model_run(AfterCallToolHost& host, AgentInput agent,
                                                                 StageConfig stage, AfterCallFacts context,
                                                                 std::vector<std::string> earlier_tools,
                                                                 AfterCallTokens& tokens) {
  // `offer`, `agent` and `context` live in this coroutine's frame and the task below only refers
  // to them.
  AfterCallOffer offer = co_await after_call_tool_offer(host.services, host.mcp, agent.after_call.mcp_servers);
  const std::vector<std::string> problems = after_call_offer_problems(offer);
  // Emptied first, so the list holds the problems of this offer alone.
  host.warnings.clear();
  for (const std::string& p : problems) host.warnings.push_back(after_call_clean_text(host, p, kWarningLimit));

  // Servers were chosen but none gave a tool, so the model could do nothing of what was asked and
  // isn't called. With no servers chosen the run goes on and the model answers without tools.
  if (!agent.after_call.mcp_servers.empty() && offer.tools.empty()) {
    co_await after_call_record_no_tools(host, agent.after_call.instructions);
    std::string joined;
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (i) joined += ' ';
      joined += problems[i];
    }
    co_return app_error_invalid_input(i18n::tr(kAfterCallNoToolOffered, joined));
  }

  const EngineContext& ctx = *host.services.ctx;
  const std::shared_ptr<ProviderHub> hub = ctx.providers();
  auto model =
      llm_provider_build(*hub, provider_context_build(*hub, ctx.vault(), ctx.settings().local_llm_endpoint), stage);
  // Returning here is simple because no task exists yet.
  if (!model) co_return std::move(model).error();

  // The model work runs as a task of its own so that the deadline can drop
  // it wherever it waits (a request or a tool call in flight); its result
  // comes through a one-shot receive whose deadline is its own cancellation.
  runtime::Runtime& rt = *host.services.rt;
  runtime::Clock& clock = rt.clock();
  // The time starts here: collecting the tools and building the model don't count towards it, the
  // opening and all the rounds do.
  const runtime::TimePoint deadline = clock.now() + kAfterCallRunLimit;
  auto [tx, rx] = runtime::oneshot<Result<std::string>>();
  auto task = rt.spawn(deliver(model_work(host, std::move(model).value(), stage, agent, context,
                                          std::move(earlier_tools), offer, tokens),
                               std::move(tx)),
                       task_spawn_options());
  // The exception is kept for later because C++ doesn't allow `co_await` inside a catch block, and
  // the task must be awaited before it is rethrown.
  std::exception_ptr abandoned;
  std::optional<runtime::Received<Result<std::string>>> got;
  try {
    auto wait = rx.recv_until(clock, deadline);
    got = co_await std::move(wait);
  } catch (...) {
    abandoned = std::current_exception();
  }
  // The item is sent only after the work has returned, so nothing uses the host or the counters
  // any more and there is no need to wait for the task.
  if (!abandoned && got->has_item()) co_return std::move(*got->item);

  // Timed out, abandoned, or the work ended without a value: the work's task
  // is stopped and awaited, since it uses the host and the counters.
  task.abort();
  // If this coroutine was itself cancelled, its cancelled state would make the next `co_await`
  // throw at once. Resetting it lets the join below really wait.
  if (abandoned) co_await boost::asio::this_coro::reset_cancellation_state();
  std::exception_ptr failed;
  // Joining a stopped or failed task may throw. The exception is held back, since what led here
  // decides which error counts.
  try {
    auto join = task.join();
    co_await std::move(join);
  } catch (...) {
    failed = std::current_exception();
  }
  // The order matters: the exception from the wait comes first, then the deadline, then the work's
  // own failure. After a timeout whatever the join threw is dropped, as it may only be the effect
  // of the abort.
  if (abandoned) std::rethrow_exception(abandoned);
  if (got->status == runtime::RecvStatus::timed_out) {
    after_call_limit_set(host, RunLimit::time);
    co_return app_error_new(codes::timeout, i18n::tr(kAfterCallTimeLimit, kAfterCallMaxMinutes));
  }
  // The work threw before it could send; its exception reaches the caller unchanged.
  if (failed) std::rethrow_exception(failed);
  co_return app_error_new(codes::internal, "after-call model work ended without a result");
}

}  // namespace corvane::engine
