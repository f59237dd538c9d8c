/*
 * Checks and tries out an edited agent's after-call setup without storing a run. The check asks
 * for the tool offer and derives a warning from it. The probe loads the call on a blocking worker,
 * builds a tool host, runs the model against it and then copies what the host gathered into a run
 * record. The order matters in the probe: the outcome line needs the cleaned answer or error, and
 * masking has to come after every field is filled. Problems before the run come back as errors,
 * while a failure of the run itself becomes part of the record.
 */
#include "engine/after_call/probe.hpp"

#include <limits>
#include <utility>

#include "db/calls.hpp"
#include "db/lock.hpp"
#include "db/turns.hpp"
#include "engine/after_call/history.hpp"
#include "engine/after_call/outcome.hpp"
#include "engine/after_call/runner.hpp"
#include "engine/after_call/stage.hpp"
#include "engine/after_call/store.hpp"
#include "engine/memory/after_call_facts.hpp"
#include "engine/memory/engine_lists.hpp"
#include "engine/redact.hpp"
#include "engine/session/reply.hpp"
#include "runtime/runtime.hpp"
#include "engine/after_call/tool_texts.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_JSON_FIELDS(AfterCallCheck, "AfterCallCheck", json::field<&AfterCallCheck::servers>("servers"),
                    json::field<&AfterCallCheck::usable>("usable"), json::field<&AfterCallCheck::warning>("warning"))
CORVANE_JSON_REGISTER(AfterCallCheck);

// The placeholder takes the servers' problem texts, joined into one string.
CORVANE_TEXT(kAfterCallWarnServers, "engine/after_call.warn_servers",
             "Instrucțiunea „După apel” pare să ceară un instrument, dar niciunul nu poate fi oferit modelului, deci "
             "rulările vor eșua până rezolvi: {}",
             "The “After the call” instruction seems to ask for a tool, but none can be offered to the model, so "
             "runs will fail until you fix this: {}",
             "L'istruzione «Dopo la chiamata» sembra chiedere uno strumento, ma nessuno può essere offerto al "
             "modello, quindi le esecuzioni falliranno finché non risolvi: {}",
             "La instrucción «Después de la llamada» parece pedir una herramienta, pero no se puede ofrecer ninguna "
             "al modelo, así que las ejecuciones fallarán hasta que lo resuelvas: {}");
// Chosen when the after-call list is empty but a server meant for the call itself has ticked
// tools, the case where the two lists are easily confused.
CORVANE_TEXT(kAfterCallWarnCallServers, "engine/after_call.warn_call_servers",
             "Instrucțiunea „După apel” pare să ceară un instrument, dar lista „Instrumente MCP permise după apel” e "
             "goală: serverele din tabul „Instrumente” sunt doar pentru timpul apelului. Adaugă serverul și cu „+ "
             "Server MCP” în „După apel”; altfel modelul doar va descrie ce ar face.",
             "The “After the call” instruction seems to ask for a tool, but the “MCP tools allowed after the call” "
             "list is empty: the servers in the “Tools” tab are only for during the call. Also add the server with "
             "“+ MCP server” in “After the call”; otherwise the model will only describe what it would do.",
             "L'istruzione «Dopo la chiamata» sembra chiedere uno strumento, ma l'elenco «Strumenti MCP consentiti "
             "dopo la chiamata» è vuoto: i server della scheda «Strumenti» valgono solo durante la chiamata. "
             "Aggiungi il server anche con «+ Server MCP» in «Dopo la chiamata»; altrimenti il modello descriverà "
             "solo cosa farebbe.",
             "La instrucción «Después de la llamada» parece pedir una herramienta, pero la lista «Herramientas MCP "
             "permitidas después de la llamada» está vacía: los servidores de la pestaña «Herramientas» solo sirven "
             "durante la llamada. Añade también el servidor con «+ Servidor MCP» en «Después de la llamada»; si no, "
             "el modelo solo describirá lo que haría.");
CORVANE_TEXT(kAfterCallWarnNoServer, "engine/after_call.warn_no_server",
             "Instrucțiunea „După apel” pare să ceară un instrument, dar nu e conectat niciunul: modelul doar va "
             "descrie ce ar face. Adaugă un server cu „+ Server MCP” în „După apel”.",
             "The “After the call” instruction seems to ask for a tool, but none is connected: the model will only "
             "describe what it would do. Add a server with “+ MCP server” in “After the call”.",
             "L'istruzione «Dopo la chiamata» sembra chiedere uno strumento, ma non ne è collegato nessuno: il "
             "modello descriverà solo cosa farebbe. Aggiungi un server con «+ Server MCP» in «Dopo la chiamata».",
             "La instrucción «Después de la llamada» parece pedir una herramienta, pero no hay ninguna conectada: el "
             "modelo solo describirá lo que haría. Añade un servidor con «+ Servidor MCP» en «Después de la "
             "llamada».");
CORVANE_TEXT(kAfterCallProbeNoInstruction, "engine/after_call.probe_no_instruction",
             "Scrie întâi instrucțiunea: ce trebuie să facă modelul după apel.",
             "Write the instruction first: what the model should do after the call.",
             "Scrivi prima l'istruzione: cosa deve fare il modello dopo la chiamata.",
             "Primero escribe la instrucción: qué debe hacer el modelo después de la llamada.");
CORVANE_TEXT(kAfterCallProbeNoTranscript, "engine/after_call.probe_no_transcript",
             "Apelul ales nu are transcriere salvată.", "The chosen call has no saved transcript.",
             "La chiamata scelta non ha una trascrizione salvata.",
             "La llamada elegida no tiene una transcripción guardada.");

namespace {

// Passed to after_call_clean_text for the answer and the error alike. The outcome line clips the
// same texts far shorter, at 150 or 140.
constexpr std::size_t kTextLimit = 16000;

// Warns only when no tool is usable, the after-call step is enabled and the instruction hints at a
// tool. With one usable tool and two broken servers there is no warning; the broken ones still
// show in their own records.
std::optional<std::string> check_warning(const AgentInput& agent, const AfterCallOffer& offer, std::uint32_t usable) {
  if (usable != 0 || !agent.after_call.enabled || !after_call_tool_hint(agent.after_call.instructions))
    return std::nullopt;
  // A filled list comes first, since its servers have concrete problems to show; two problems "A."
  // and "B." become "A. B." in the text.
  if (!agent.after_call.mcp_servers.empty()) {
    std::string joined;
    for (const std::string& p : after_call_offer_problems(offer)) {
      if (!joined.empty()) joined += ' ';
      joined += p;
    }
    return i18n::tr(kAfterCallWarnServers, joined);
  }
  // A link without ticked tools does not count here, so an agent that has only such links gets the
  // "no server" text.
  for (const AgentMcpServer& link : agent.mcp_servers)
    if (!link.allowed_tools.empty()) return i18n::tr(kAfterCallWarnCallServers);
  return i18n::tr(kAfterCallWarnNoServer);
}

// Carries everything the worker read back to the coroutine. When `has_turns` is false only `call`
// is filled; the other members keep their empty defaults.
struct ProbeCall {
  CallRecord call;
  AfterCallFacts facts;
  std::vector<after_call::AfterCallStep> earlier;
  std::vector<std::pair<std::string, std::string>> numbers;  // written form → mask
  bool has_turns = false;
};

}  // namespace

boost::asio::awaitable<AfterCallCheck> after_call_check(AfterCallServices services, AgentInput agent) {
  std::shared_ptr<McpToolCaller> mcp = session_mcp_caller();
  AfterCallOffer offer = co_await after_call_tool_offer(services, mcp, agent.after_call.mcp_servers);
  AfterCallCheck check;
  check.usable = static_cast<std::uint32_t>(offer.tools.size());
  check.warning = check_warning(agent, offer, check.usable);
  // Moved last, because check_warning above still reads the server records through the offer.
  check.servers = std::move(offer.servers);
  co_return check;
}

boost::asio::awaitable<Result<after_call::AfterCallRunDetail>> after_call_probe(AfterCallServices services,
                                                                                AfterCallProbeRequest request) {
  // A reference into the by-value parameter, which lives in the coroutine frame and so stays valid
  // across every co_await below.
  const AgentInput& draft = request.draft;
  // Trimmed first, so an instruction made of spaces alone is refused too, before any database
  // work.
  if (util::trim(draft.after_call.instructions).empty())
    co_return app_error_invalid_input(i18n::tr(kAfterCallProbeNoInstruction));

  std::shared_ptr<db::DbLock> db = services.ctx->db();
  // Read once and used twice, for loading the numbers and for the masking at the end, so a setting
  // changed during the run cannot split the two.
  const bool mask = services.ctx->settings().mask_numbers;
  // The call and its turns, then (a second hold) what the run needs besides.
  auto loaded = co_await services.rt->spawn_blocking([db, id = request.call_id, mask]() -> Result<ProbeCall> {
    ProbeCall p;
    // Declared outside the first hold because the second one needs the turns to build the caller's
    // history.
    std::vector<CallTurn> turns;
    // An unknown call ends here: the store's error leaves the lambda, becomes the worker's result
    // and is returned by the coroutine.
    CV_CHECK(db::with_db(*db, [&](db::Connection& conn) -> Status {
      CV_TRY(call, db::calls_get_by_id(conn, id));
      CV_TRY(list, db::call_turns_list(conn, id));
      p.call = std::move(call);
      turns = std::move(list);
      return {};
    }));
    p.has_turns = !turns.empty();
    // Not an error at this point: the flag travels back with the call, the second hold is skipped
    // and the coroutine turns the flag into the user's message.
    if (!p.has_turns) return p;
    CV_CHECK(db::with_db(*db, [&](db::Connection& conn) -> Status {
      p.facts = caller_history_lines(conn, p.call, turns);
      // The dry run has no stored run number of its own, so the largest 32-bit value is passed
      // where one is asked for.
      CV_TRY(earlier, after_call_previous_steps(conn, id, std::numeric_limits<std::uint32_t>::max()));
      p.earlier = std::move(earlier);
      // Without masking the list stays empty and is not read later, as the redaction depends on
      // the same flag.
      if (mask) {
        CV_TRY(numbers, db::calls_numbers_by_id(conn, id, phone_number_text_forms));
        p.numbers = std::move(numbers);
      }
      return {};
    }));
    return p;
  });
  if (!loaded) co_return std::move(loaded).error();
  // Refers into `loaded`, which lives until the coroutine ends. `facts` is moved out further down,
  // while `call` and `numbers` are still needed for the record.
  ProbeCall& p = loaded.value();
  if (!p.has_turns) co_return app_error_invalid_input(i18n::tr(kAfterCallProbeNoTranscript));

  const StageConfig stage = after_call_llm_stage(draft);
  // Run 0 and dry, matching what is written into the record below; this host collects the steps,
  // rounds, prompts and warnings that are copied out after the run.
  AfterCallToolHost host = co_await after_call_host_new(services, request.call_id, 0, true, false, draft);
  // Taken after the load and the host setup, so the duration covers the model run alone.
  const std::int64_t started = after_call_now_ms(services);
  // Passed to the model run by reference and read whether it succeeds or fails, so a failed run
  // also reports its counts and cost.
  AfterCallTokens tokens;
  std::vector<std::string> earlier_lines = tool_results_summary(p.earlier);
  Result<std::string> answer =
      co_await after_call_model_run(host, draft, stage, std::move(p.facts), std::move(earlier_lines), tokens);
  const std::int64_t finished = after_call_now_ms(services);

  after_call::AfterCallRunDetail detail;
  after_call::AfterCallHistoryItem& item = detail.item;
  item.call_id = request.call_id;
  item.run = 0;
  item.dry = true;
  item.created_at = started;
  item.duration_ms = finished - started;
  item.provider = stage.provider;
  item.model = stage.model;
  item.cost_usd = after_call_cost(*services.ctx, stage, tokens.input, tokens.output);
  // The other party's number: the one dialled for an outbound call, the one calling in for the
  // rest.
  item.caller = p.call.direction == CallDirection::outbound ? p.call.to_number : p.call.from_number;
  item.call_source = p.call.source;
  item.call_started_at = p.call.started_at;
  item.call_duration_ms = p.call.duration_ms;
  // Exactly one of `answer` and `error` is set, and both go through the same cleaning and limit.
  // The failure is kept as data so the editor still gets the prompts and steps that led to it.
  if (answer) {
    item.status = RunStatus::done;
    detail.answer = after_call_clean_text(host, answer.value(), kTextLimit);
  } else {
    item.status = RunStatus::error;
    item.failed = true;
    detail.error = after_call_clean_text(host, answer.error().message, kTextLimit);
  }
  // Same rule as in the outcome line: of four steps with one refused, three count as called,
  // whatever their result.
  item.tools_called = static_cast<std::uint32_t>(std::count_if(
      host.steps.begin(), host.steps.end(),
      [](const after_call::AfterCallStep& s) { return s.status != StepStatus::refused; }));
  item.warnings = host.warnings;
  // Has to follow the block above, since it reads the cleaned answer or error from the record. The
  // fixed `true` selects the "Would have called" wording, and an empty list of offered names leads
  // to the "No tools connected" line if the run finished without calls.
  item.outcome = after_call_outcome_line(item.status, true, detail.answer, detail.error, host.steps,
                                         host.rounds.size(), host.offered_names);
  detail.probe = true;
  detail.instructions = host.instructions;
  detail.tools = host.tools;
  detail.prompt_system = host.prompt_system;
  detail.prompt_user = host.prompt_user;
  detail.rounds = host.rounds;
  detail.steps = host.steps;
  detail.limit_hit = host.limit_hit;
  detail.input_tokens = tokens.input;
  detail.output_tokens = tokens.output;
  detail.started_at = started;
  detail.finished_at = finished;
  // Kept as the last step, after the caller, outcome, prompts and steps are in place; a field
  // assigned later would keep its numbers as written.
  if (mask) after_call_redact_fields(p.numbers, detail);
  co_return detail;
}

}  // namespace corvane::engine
