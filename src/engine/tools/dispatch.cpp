/*
 * Routes each tool call of the model by name to the code that answers it, and brings every outcome
 * back as a ToolCallOutcome. session_tool_dispatch tries the built-in names first, then the
 * agent's HTTP tools, then its MCP tools, so a built-in name wins over an agent's tool named the
 * same. Closing and transferring only fill the caller's pending slot, while the other branches
 * await their work and return its text. Texts are picked by a language number resolved once at the
 * start and handed down. The functions keep no state between calls: what they need comes in
 * through ToolReplyContext.
 */
#include "engine/tools/dispatch.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include "engine/places/answer.hpp"
#include "engine/places/gazetteer.hpp"
#include "engine/places/search.hpp"
#include "engine/text/list_texts.hpp"
#include "i18n/text.hpp"
#include "json/arg_text.hpp"
#include "base/log.hpp"
#include "models/mcp/result_text.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane::engine {
namespace {

using Texts = std::array<std::string_view, 4>;
// Each table below holds Romanian, English, Italian and Spanish in that order, and the language
// number is the index. A number above 3 reads the Romanian entry instead of running past the
// array: 2 gives Italian, 7 gives Romanian.
std::string_view in(const Texts& texts, std::uint8_t lang) { return texts[lang <= 3 ? lang : 0]; }

constexpr Texts kClosing = {"Apelul se va închide după mesajul de încheiere.",
                            "The call will end after the closing message.",
                            "La chiamata si chiuderà dopo il messaggio di chiusura.",
                            "La llamada se cerrará después del mensaje de cierre."};
constexpr Texts kNoTransfer = {"Transferul nu este configurat pentru acest agent.",
                               "Transfer isn't set up for this agent.",
                               "Il trasferimento non è configurato per questo agente.",
                               "La transferencia no está configurada para este agente."};
constexpr Texts kTransferStarted = {"Transferul către un operator a fost inițiat.",
                                    "The transfer to an operator has started.",
                                    "Il trasferimento a un operatore è stato avviato.",
                                    "Se ha iniciado la transferencia a un operador."};
constexpr Texts kNoLocality = {"Lipsește localitatea de căutat.", "The locality to look up is missing.",
                               "Manca la località da cercare.", "Falta la localidad que buscar."};
// Texts with a placeholder go through fmt::runtime, which skips the compile-time check of the
// format string. Each translation must therefore take no more arguments than its call passes; an
// extra {} in one language would throw only when that language is used.
constexpr Texts kLocalityFailed = {"Căutarea localității a eșuat: {}", "The locality lookup failed: {}",
                                   "La ricerca della località non è riuscita: {}",
                                   "La búsqueda de la localidad ha fallado: {}"};
constexpr Texts kNoSearch = {"Căutarea în documente nu este disponibilă.", "Document search isn't available.",
                             "La ricerca nei documenti non è disponibile.",
                             "La búsqueda en los documentos no está disponible."};
constexpr Texts kNoQuestion = {"Lipsește întrebarea pentru căutare.", "The search question is missing.",
                               "Manca la domanda da cercare.", "Falta la pregunta que buscar."};
constexpr Texts kSearchFailed = {"Căutarea a eșuat: {}", "The search failed: {}", "La ricerca non è riuscita: {}",
                                 "La búsqueda ha fallado: {}"};
constexpr Texts kNothingFound = {"Nu am găsit nimic relevant în documente.",
                                 "Nothing relevant was found in the documents.",
                                 "Non ho trovato nulla di pertinente nei documenti.",
                                 "No he encontrado nada pertinente en los documentos."};
constexpr Texts kUnknownTool = {"Instrumentul „{}” nu există.", "The tool \"{}\" doesn't exist.",
                                "Lo strumento «{}» non esiste.", "La herramienta «{}» no existe."};

// The MCP failure texts are worded in the call's language, as the built-in
// tools' texts beside them in the same conversation.
CORVANE_TEXT(kMcpArgsNotJson, "engine/tools.mcp_args_not_json", "Argumentele instrumentului nu sunt JSON valid.",
             "The tool's arguments aren't valid JSON.", "Gli argomenti dello strumento non sono JSON valido.",
             "Los argumentos de la herramienta no son JSON válido.");
CORVANE_TEXT(kMcpArgsNotObject, "engine/tools.mcp_args_not_object",
             "Argumentele instrumentului trebuie să fie un obiect JSON.", "The tool's arguments must be a JSON object.",
             "Gli argomenti dello strumento devono essere un oggetto JSON.",
             "Los argumentos de la herramienta deben ser un objeto JSON.");
// Unlike the tables above, the MCP texts with two placeholders always receive the server name
// first and the detail second, so a translation has to keep that order.
CORVANE_TEXT(kMcpConnectTimeout, "engine/tools.mcp_connect_timeout", "Serverul MCP „{}” nu s-a conectat în {} ms.",
             "The MCP server “{}” didn't connect within {} ms.", "Il server MCP «{}» non si è connesso entro {} ms.",
             "El servidor MCP «{}» no se ha conectado en {} ms.");
CORVANE_TEXT(kMcpUnavailableBecause, "engine/tools.mcp_unavailable", "Serverul MCP „{}” nu este disponibil: {}",
             "The MCP server “{}” isn't available: {}", "Il server MCP «{}» non è disponibile: {}",
             "El servidor MCP «{}» no está disponible: {}");
CORVANE_TEXT(kMcpCallTimeout, "engine/tools.mcp_call_timeout", "Serverul MCP „{}” nu a răspuns în {} ms.",
             "The MCP server “{}” didn't respond within {} ms.", "Il server MCP «{}» non ha risposto entro {} ms.",
             "El servidor MCP «{}» no ha respondido en {} ms.");
CORVANE_TEXT(kMcpServerError, "engine/tools.mcp_server_error", "Eroare de la serverul MCP „{}”: {}",
             "Error from the MCP server “{}”: {}", "Errore dal server MCP «{}»: {}", "Error del servidor MCP «{}»: {}");
CORVANE_TEXT(kMcpCallFailed, "engine/tools.mcp_call_failed", "Apelul către serverul MCP „{}” a eșuat: {}",
             "The call to the MCP server “{}” failed: {}", "La chiamata al server MCP «{}» non è riuscita: {}",
             "La llamada al servidor MCP «{}» ha fallado: {}");
CORVANE_TEXT(kMcpTransportClosed, "engine/tools.mcp_transport_closed", "conexiunea cu serverul s-a închis",
             "the connection to the server closed", "la connessione con il server si è chiusa",
             "la conexión con el servidor se ha cerrado");

// The text the model wrote under `key`, when it is a JSON string that is not
// blank.
std::optional<std::string> tool_arg_text(std::string_view arguments, std::string_view key) {
  return json::json_string_arg(arguments, key);
}

// Rethrowing is how the stored exception's type is recovered. The pointer must hold an exception,
// since rethrowing a null one is undefined. Anything not derived from std::exception has no
// message to read and gets the fixed English words.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Answers from the gazetteer. The search and the wording of its answer run together as one job, on
// the runtime's blocking pool when there is a runtime and directly in this coroutine otherwise.
boost::asio::awaitable<ToolCallOutcome> locality_lookup(const ToolReplyContext& ctx, const ToolCall& call,
                                                        std::uint8_t lang) {
  auto locality = tool_arg_text(call.arguments, "localitate");
  if (!locality) co_return ToolCallOutcome{std::string(in(kNoLocality, lang)), false};
  // The county is optional: without it the search gets an empty optional, while a missing locality
  // has already ended the call above.
  auto county = tool_arg_text(call.arguments, "judet");
  // Counted here, before the job starts, so the conversation is read only by this coroutine and
  // the job carries just the number.
  const std::uint32_t asked = ctx.conversation ? locality_asked_before(*ctx.conversation) : 0;
  // The job owns copies of both strings because it may run on another thread; the view made inside
  // it points into its own county copy and lives as long as the job does.
  auto job = [locality = *locality, county, asked] {
    const places::Gazetteer& g = places::gazetteer_lazy();
    std::optional<std::string_view> county_view;
    if (county) county_view = *county;
    return places::address_answer(g, places::locality_search(g, locality, county_view), asked);
  };
  // Both handlers below only store the exception, so the failure text is worded in one place after
  // the try block.
  std::exception_ptr failed;
  std::string answer;
  try {
    if (ctx.runtime) {
      answer = co_await ctx.runtime->spawn_blocking(std::move(job));
    } else {
      answer = job();
    }
  } catch (const boost::system::system_error& e) {
    // Caught like the others, a cancellation would become an ordinary failure text and the reply
    // would carry on; rethrown, it ends the coroutine. This is the one exception that the handlers
    // here let through.
    if (e.code() == boost::asio::error::operation_aborted) throw;  // the reply task is being stopped
    failed = std::current_exception();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed)
    co_return ToolCallOutcome{fmt::format(fmt::runtime(in(kLocalityFailed, lang)), exception_text(failed)), false};
  // The flag says that the lookup ran to its end, not that a place was found: an ambiguous or
  // not-found answer is returned with ok on as well.
  co_return ToolCallOutcome{std::move(answer), true};
}

boost::asio::awaitable<ToolCallOutcome> document_search(const ToolReplyContext& ctx, const ToolCall& call,
                                                        std::uint8_t lang) {
  // A missing, blank or non-string question becomes an empty string, which is checked only after
  // the searcher. With neither a searcher nor a question, the model reads that search isn't
  // available.
  const std::string question = tool_arg_text(call.arguments, "intrebare").value_or(std::string());
  // Holding its own shared_ptr keeps this searcher alive across the await below, even if the slot
  // is given a new one in the meantime.
  std::shared_ptr<DocumentSearcher> searcher = ctx.documents ? ctx.documents->get() : nullptr;
  if (!searcher) co_return ToolCallOutcome{std::string(in(kNoSearch, lang)), false};
  if (question.empty()) co_return ToolCallOutcome{std::string(in(kNoQuestion, lang)), false};
  // Asks for at most 4 hits, limited to the documents fixed for this call. An error of the search
  // gives a text with ok off, whereas an empty result is a success with its own text.
  auto hits = co_await searcher->search(question, ctx.knowledge_doc_ids, 4);
  if (!hits)
    co_return ToolCallOutcome{fmt::format(fmt::runtime(in(kSearchFailed, lang)), hits.error().message), false};
  co_return ToolCallOutcome{knowledge_hits_text(hits.value(), lang), true};
}

}  // namespace

// Counts over the whole conversation, without regard to which place was asked or whether a later
// lookup succeeded: ambiguous, not found, then found gives 2.
std::uint32_t locality_asked_before(const std::vector<ChatMessage>& conversation) {
  std::uint32_t n = 0;
  for (const ChatMessage& m : conversation) {
    // Only tool messages count, so a user or the model quoting the same words doesn't raise the
    // number.
    if (m.role != ChatRole::tool) continue;
    // These prefixes have to match the start of the lookup's answers byte for byte, diacritics
    // included. Rewording those answers without changing them here would leave the count at 0.
    if (m.content.starts_with("REZULTAT: ambiguu") || m.content.starts_with("REZULTAT: negăsit")) ++n;
  }
  return n;
}

std::string knowledge_hits_text(const std::vector<knowledge::SearchHit>& hits, std::uint8_t text_language) {
  const std::uint8_t lang = text_language <= 3 ? text_language : 0;
  if (hits.empty()) return std::string(in(kNothingFound, lang));
  std::string out;
  for (const std::string& block : knowledge_hit_texts(hits, 0, lang)) {
    // The separator goes in front of every block after the first, so three blocks get two empty
    // lines and the text doesn't end with one.
    if (!out.empty()) out += "\n\n";
    out += block;
  }
  return out;
}

boost::asio::awaitable<Result<std::vector<McpToolInfo>>> McpToolCaller::refresh_tools(std::string server_id) {
  (void)server_id;
  co_return app_error_coming_soon("MCP");
}

// Zero doesn't mean unlimited: 0 becomes 1000, 30000 stays as it is, and 300000 becomes 120000.
std::uint32_t mcp_tool_timeout_ms(std::uint32_t timeout_ms) {
  return std::clamp<std::uint32_t>(timeout_ms, 1000, 120000);
}

// Checks the arguments, fixes one deadline, then connects and calls, going round a second time
// only when the transport closed. Each other ending returns at once with its own text.
boost::asio::awaitable<ToolCallOutcome> mcp_tool_run(McpToolCaller* caller, runtime::Clock& clock,
                                                     const McpToolRoute& route, std::string_view arguments,
                                                     std::uint8_t text_language) {
  const std::uint8_t lang = tool_text_language(text_language);
  const std::string& server = route.server_name;
  // Fills the two-placeholder texts with the server name and a detail. The detail is text, which
  // is why the time limit is also kept as a string.
  auto failed = [&](const i18n::Text& text, std::string_view detail) {
    return ToolCallOutcome{i18n::tr_in(lang, text, server, detail), false};
  };
  // Blank arguments count as a call without any and send an empty object. Text that isn't JSON and
  // JSON that isn't an object, such as a list, get separate answers so the model can tell what to
  // correct.
  json::Value args = json::Value::object();
  if (!util::trim(arguments).empty()) {
    auto parsed = json::parse(arguments);
    if (!parsed) co_return ToolCallOutcome{i18n::tr_in(lang, kMcpArgsNotJson), false};
    if (!parsed.value().is_object()) co_return ToolCallOutcome{i18n::tr_in(lang, kMcpArgsNotObject), false};
    args = std::move(parsed).value();
  }
  const std::uint32_t limit_ms = mcp_tool_timeout_ms(route.timeout_ms);
  const std::string limit_text = std::to_string(limit_ms);
  // Taken once, before the loop, so connecting, calling and a second attempt all spend the same
  // time. With a limit of 5000 ms, a connection made after 3000 ms leaves 2000 ms for the call.
  const runtime::TimePoint deadline = clock.now() + std::chrono::milliseconds(limit_ms);
  // Arguments are checked before this, so malformed ones are reported even when there is no client
  // at all.
  if (!caller)  // no MCP client installed
    co_return failed(kMcpUnavailableBecause, i18n::tr_in(lang, corvane::texts::kComingSoon, "MCP"));

  const std::string closed_text = i18n::tr_in(lang, kMcpTransportClosed);
  // Two rounds at most. Only a closed transport on round 0 reaches the next one; a timeout, a
  // server error or another failure isn't tried again, as the call might then run twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Asked again on every round rather than kept from the last one, because connect is what
    // replaces a client whose transport has closed.
    McpToolCaller::Connected connected = co_await caller->connect(route.server_id, deadline, lang);
    if (connected.kind == McpToolCaller::Connected::Kind::timed_out) co_return failed(kMcpConnectTimeout, limit_text);
    // A result marked ready but without a client is handled as a failure too, so the pointer can
    // be used below without another check.
    if (connected.kind == McpToolCaller::Connected::Kind::failed || !connected.client)
      co_return failed(kMcpUnavailableBecause, connected.error);

    // The arguments are passed as a copy, not moved, because a second round needs them intact.
    McpAttempt result = co_await connected.client->call_tool(route.tool_name, args, deadline, lang);
    switch (result.kind) {
      case McpAttempt::Kind::timed_out:
        // Gone out to the server, the call may have run unanswered: a model
        // told only that the time ran out would ask for it again.
        if (result.may_have_run)
          co_return ToolCallOutcome{http_may_have_run_text(lang, i18n::tr_in(lang, kMcpCallTimeout, server, limit_text)),
                                    false};
        co_return failed(kMcpCallTimeout, limit_text);
      case McpAttempt::Kind::server_error:
        // The server's message can be of any length, so it is cut at 500 before it enters the
        // conversation.
        co_return failed(kMcpServerError, util::truncate_with_ellipsis(result.text, 500));
      case McpAttempt::Kind::closed:
        if (attempt == 0) {
          log::write(log::Level::info, "mcp",
                     fmt::format("mcp {}: transport închis, reconectez", route.server_id));
          continue;
        }
        // Closed again within the same deadline: the call failed.
        co_return failed(kMcpCallFailed, result.text.empty() ? closed_text : result.text);
      case McpAttempt::Kind::other:
        co_return failed(kMcpCallFailed, result.text);
      // The call was answered, yet the tool itself may report an error: its text is wrapped the
      // same way and only the flag changes.
      case McpAttempt::Kind::done:
        co_return ToolCallOutcome{
            mcp_result_for_llm(server, result.text),
            !result.is_error};
    }
  }
  // Every kind has a case that returns on the second round, so this is normally not reached; it
  // gives the coroutine a result on the path after the loop.
  co_return failed(kMcpCallFailed, closed_text);
}

// The order of the checks is the priority between tools. A branch that doesn't apply falls through
// to the next, and a name nobody claims gets the unknown-tool text, which the model can react to.
boost::asio::awaitable<ToolCallOutcome> session_tool_dispatch(const ToolReplyContext& ctx, const ToolCall& call,
                                                              PendingCallAction& pending) {
  const std::uint8_t lang = tool_text_language(ctx.text_language);
  const std::string& name = call.name;
  if (name == kToolClose) {
    // Nothing is closed here. The whole slot is replaced, so the number and reason of an earlier
    // transfer in the same answer are dropped.
    pending = PendingCallAction{PendingCallAction::Kind::close, {}, std::nullopt};
    co_return ToolCallOutcome{std::string(in(kClosing, lang)), true};
  }
  if (name == kToolTransfer) {
    // Returning before the slot is written leaves an earlier pending action as it was.
    if (!ctx.transfer_number) co_return ToolCallOutcome{std::string(in(kNoTransfer, lang)), false};
    // The reason is optional: a transfer without a usable "motiv" is still recorded, with no
    // reason.
    pending = PendingCallAction{PendingCallAction::Kind::transfer, *ctx.transfer_number,
                                tool_arg_text(call.arguments, "motiv")};
    co_return ToolCallOutcome{std::string(in(kTransferStarted, lang)), true};
  }
  // The lookup runs only if the agent's tool set offers it. Otherwise the name goes on to the
  // agent's own tools and may end as unknown.
  if (name == kToolPlaces && ctx.tools && ctx.tools->offers(name)) co_return co_await locality_lookup(ctx, call, lang);
  if (name == kToolDocuments) co_return co_await document_search(ctx, call, lang);
  if (ctx.tools) {
    if (auto it = ctx.tools->http_tools.find(name); it != ctx.tools->http_tools.end()) {
      // An HTTP tool can't run without the runtime, the client and the vault, so lacking one of
      // them it is answered like an unknown name. The MCP table isn't tried after that.
      if (!ctx.runtime || !ctx.http || !ctx.vault)
        co_return ToolCallOutcome{fmt::format(fmt::runtime(in(kUnknownTool, lang)), name), false};
      co_return co_await http_tool_run(*ctx.runtime, *ctx.http, *ctx.vault, it->second, call.arguments, ctx.agent_id,
                                       lang);
    }
    if (auto it = ctx.tools->mcp_tools.find(name); it != ctx.tools->mcp_tools.end()) {
      // The deadline needs a clock even without a runtime, hence the system clock as fallback. The
      // MCP caller may be null, which mcp_tool_run answers with a text.
      runtime::Clock& clock = ctx.runtime ? ctx.runtime->clock() : runtime::system_clock();
      co_return co_await mcp_tool_run(ctx.mcp.get(), clock, it->second, call.arguments, lang);
    }
  }
  co_return ToolCallOutcome{fmt::format(fmt::runtime(in(kUnknownTool, lang)), name), false};
}

}  // namespace corvane::engine
