/*
 * Works out which tools the model may use after a call, and why a server contributes none or only
 * some of them. For each linked server, in list order, it loads the stored configuration, applies
 * the on/off and selection checks, asks the server for a fresh tool list and matches that list
 * against the ticked names. Each accepted tool yields a definition for the model and a route back
 * to its server under the same name. Servers share one name space, so an earlier one in the list
 * keeps a name that a later one also uses. A server that fails does not stop the others; its
 * record carries the state and a localised problem text.
 */
#include "engine/after_call/offer.hpp"

#include <algorithm>
#include <utility>

#include "db/lock.hpp"
#include "db/mcp_servers.hpp"
#include "i18n/text.hpp"
#include "json/record.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "engine/after_call/tool_texts.hpp"
#include "util/small_text.hpp"

namespace corvane::engine {

// The quoted keys are the JSON form of the record and do not follow the member names: renaming a
// member leaves them as they are, while changing a key changes what readers of the JSON must look
// for.
CORVANE_JSON_FIELDS(AfterCallServerOffer, "AfterCallServerOffer",
                    json::field<&AfterCallServerOffer::server_id>("server_id"),
                    json::field<&AfterCallServerOffer::server_name>("server_name"),
                    json::field<&AfterCallServerOffer::state>("state"),
                    json::field<&AfterCallServerOffer::ticked>("ticked"),
                    json::field<&AfterCallServerOffer::offered>("offered"),
                    json::field<&AfterCallServerOffer::missing>("missing"),
                    json::field<&AfterCallServerOffer::problem>("problem"))
CORVANE_JSON_REGISTER(AfterCallServerOffer);

// Takes no argument, since the server's name is unknown once its stored record cannot be read.
CORVANE_TEXT(kOfferServerDeleted, "engine/after_call.offer_server_deleted",
             "Un server MCP din lista „după apel” a fost șters din aplicație: scoate-l din listă sau adaugă altul.",
             "An MCP server in the “after the call” list was deleted from the app: remove it from the list or add "
             "another one.",
             "Un server MCP dell'elenco «dopo la chiamata» è stato eliminato dall'app: toglilo dall'elenco o "
             "aggiungine un altro.",
             "Un servidor MCP de la lista «después de la llamada» se ha eliminado de la aplicación: quítalo de la "
             "lista o añade otro.");
CORVANE_TEXT(kOfferServerOff, "engine/after_call.offer_server_off",
             "Serverul MCP {} e oprit: pornește-l în Setări → Servere MCP (Stare: Activ).",
             "The MCP server {} is off: turn it on in Settings → MCP servers (Status: On).",
             "Il server MCP {} è spento: attivalo in Impostazioni → Server MCP (Stato: Attivo).",
             "El servidor MCP {} está apagado: actívalo en Ajustes → Servidores MCP (Estado: Activo).");
CORVANE_TEXT(kOfferLinkOff, "engine/after_call.offer_link_off", "Serverul MCP {} e dezactivat pentru acest agent.",
             "The MCP server {} is disabled for this agent.", "Il server MCP {} è disattivato per questo agente.",
             "El servidor MCP {} está desactivado para este agente.");
CORVANE_TEXT(kOfferNoneTicked, "engine/after_call.offer_none_ticked",
             "Niciun instrument bifat pentru {}: alege-le cu „Instrumente” în tabul „După apel”.",
             "No tool selected for {}: choose them with “Tools” in the “After the call” tab.",
             "Nessuno strumento selezionato per {}: sceglili con «Strumenti» nella scheda «Dopo la chiamata».",
             "Ninguna herramienta seleccionada para {}: elígelas con «Herramientas» en la pestaña «Después de la "
             "llamada».");
CORVANE_TEXT(kOfferEmptyList, "engine/after_call.offer_empty_list",
             "Serverul MCP {} nu are niciun instrument (lista trimisă de server e goală).",
             "The MCP server {} has no tools (the list sent by the server is empty).",
             "Il server MCP {} non ha nessuno strumento (l'elenco inviato dal server è vuoto).",
             "El servidor MCP {} no tiene ninguna herramienta (la lista enviada por el servidor está vacía).");
CORVANE_TEXT(kOfferNameConflict, "engine/after_call.offer_name_conflict",
             "Instrumentele bifate pe {} nu au putut fi oferite modelului (nume în conflict cu alt server).",
             "The tools selected on {} couldn't be offered to the model (names conflict with another server).",
             "Gli strumenti selezionati su {} non hanno potuto essere offerti al modello (nomi in conflitto con un "
             "altro server).",
             "Las herramientas seleccionadas en {} no se han podido ofrecer al modelo (nombres en conflicto con otro "
             "servidor).");
// In both missing-tool texts the first placeholder is the tool name or names and the second the
// server, in each language. A translation has to keep that order, because the arguments are passed
// by position.
CORVANE_TEXT(kMissingToolOne, "engine/after_call.missing_tool_one",
             "Instrumentul {} nu mai există pe serverul {} (scos sau redenumit): bifează-l din nou cu „Instrumente”.",
             "The tool {} no longer exists on the server {} (removed or renamed): select it again with “Tools”.",
             "Lo strumento {} non esiste più sul server {} (rimosso o rinominato): selezionalo di nuovo con "
             "«Strumenti».",
             "La herramienta {} ya no existe en el servidor {} (eliminada o renombrada): vuelve a seleccionarla con "
             "«Herramientas».");
CORVANE_TEXT(kMissingToolMany, "engine/after_call.missing_tool_many",
             "Instrumentele {} nu mai există pe serverul {} (scoase sau redenumite): bifează-le din nou cu "
             "„Instrumente”.",
             "The tools {} no longer exist on the server {} (removed or renamed): select them again with “Tools”.",
             "Gli strumenti {} non esistono più sul server {} (rimossi o rinominati): selezionali di nuovo con "
             "«Strumenti».",
             "Las herramientas {} ya no existen en el servidor {} (eliminadas o renombradas): vuelve a "
             "seleccionarlas con «Herramientas».");

// Quotes each name and joins them with commas, then picks the singular text for exactly one name.
// Missing "a" and "b" gives both quoted names in the plural text. Callers pass a non-empty list;
// an empty one would select the plural text with no names in it.
std::string missing_tools_text(std::string_view server_name, const std::vector<std::string>& missing) {
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) names += ", ";
    names += util::quote_localized(missing[i]);
  }
  return i18n::tr(missing.size() == 1 ? kMissingToolOne : kMissingToolMany, names,
                  util::quote_localized(server_name));
}

// Turns a listed tool into what the model sees. The definition carries `llm_name`, the same key
// the routes use, so a request from the model can be traced back to its server.
LlmTool after_call_tool_definition(const McpToolInfo& tool) {
  LlmTool def;
  def.name = tool.llm_name;
  def.description = tool.description;
  json::Value schema;
  if (!tool.schema_json.empty()) {
    auto parsed = json::parse(tool.schema_json);
    if (parsed && parsed.value().is_object()) schema = std::move(parsed).value();
  }
  // The parameters always end up as an object schema. An empty, unreadable or non-object schema
  // becomes {"type":"object"}, and an object without a type, such as {"properties":{}}, has it
  // added. An existing type is left alone.
  if (!schema.is_object()) schema = json::Value::object();
  if (!schema.contains("type")) schema["type"] = "object";
  def.parameters = std::move(schema);
  return def;
}

// Collects the texts in server order; the result is empty when no server reported a problem.
std::vector<std::string> after_call_offer_problems(const AfterCallOffer& offer) {
  std::vector<std::string> out;
  for (const AfterCallServerOffer& s : offer.servers)
    if (s.problem) out.push_back(*s.problem);
  return out;
}

// The arguments are taken by value because the coroutine is suspended between servers: `link`
// refers into its own copy of the list and stays valid across every await.
boost::asio::awaitable<AfterCallOffer> after_call_tool_offer(AfterCallServices services,
                                                             std::shared_ptr<McpToolCaller> mcp,
                                                             std::vector<AgentMcpServer> servers) {
  AfterCallOffer offer;
  for (const AgentMcpServer& link : servers) {
    AfterCallServerOffer rec;
    rec.server_id = link.server_id;
    // Counts the names ticked on the link, including those the server no longer lists.
    rec.ticked = static_cast<std::uint32_t>(link.allowed_tools.size());

    // The lock is held for this one lookup and released before the server is contacted, so a slow
    // server does not keep the database waiting.
    std::shared_ptr<db::DbLock> db = services.ctx->db();
    auto stored = co_await services.rt->spawn_blocking([db, id = link.server_id] {
      return db::with_db(*db, [&](db::Connection& conn) { return db::mcp_server_get(conn, id); });
    });
    if (!stored) {  // any failure reads as a deleted server
      rec.state = ServerOfferState::missing;
      rec.problem = i18n::tr(kOfferServerDeleted);
      offer.servers.push_back(std::move(rec));
      continue;
    }
    const McpServerConfig& config = stored.value().config;
    rec.server_name = config.name;
    const std::string quoted = util::quote_localized(config.name);
    // The first check that applies gives the text: a server that is off both in the app and for
    // this agent is reported as off in the app.
    if (!config.enabled) {
      rec.state = ServerOfferState::disabled;
      rec.problem = i18n::tr(kOfferServerOff, quoted);
    } else if (!link.enabled) {
      rec.state = ServerOfferState::disabled;
      rec.problem = i18n::tr(kOfferLinkOff, quoted);
    } else if (link.allowed_tools.empty()) {
      rec.state = ServerOfferState::none_ticked;
      rec.problem = i18n::tr(kOfferNoneTicked, quoted);
    }
    // Any problem found so far ends the work on this server before it is contacted.
    if (rec.problem) {
      offer.servers.push_back(std::move(rec));
      continue;
    }

    // Without an MCP client the listing counts as failed, so the server goes through the same
    // error path as one that did not answer.
    Result<std::vector<McpToolInfo>> listed =
        mcp ? co_await mcp->refresh_tools(link.server_id) : Result<std::vector<McpToolInfo>>(app_error_coming_soon("MCP"));
    if (!listed) {
      rec.state = ServerOfferState::error;
      rec.problem = mcp_server_error_text(config.name, listed.error());
      offer.servers.push_back(std::move(rec));
      continue;
    }
    const std::vector<McpToolInfo>& tools = listed.value();
    // Ticks are compared with the server's own tool names, not with the names given to the model.
    auto ticked = [&](std::string_view name) {
      return std::find(link.allowed_tools.begin(), link.allowed_tools.end(), name) != link.allowed_tools.end();
    };
    // Ticked names absent from the fresh list, in tick order; a renamed tool shows up here under
    // its old name.
    for (const std::string& name : link.allowed_tools) {
      const bool listed_here =
          std::any_of(tools.begin(), tools.end(), [&](const McpToolInfo& t) { return t.name == name; });
      if (!listed_here) rec.missing.push_back(name);
    }
    // Tools are offered in the order the server lists them, whatever the order of the ticks.
    for (const McpToolInfo& t : tools) {
      if (!ticked(t.name)) continue;
      // The routes hold names from the earlier servers as well as this one. If two servers both
      // yield "search", the first keeps it and the second is skipped with a log line; a second
      // route under that key would make the name ambiguous.
      if (offer.routes.contains(t.llm_name)) {
        log::info(kAfterCallLog, "după apel: instrumentul {} al serverului {} nu e oferit, numele e deja folosit",
                  t.llm_name, config.name);
        continue;
      }
      // The definition and its route are added together, so each offered tool can be resolved. The
      // route also carries the server's timeout for the later call.
      offer.tools.push_back(after_call_tool_definition(t));
      offer.routes.emplace(t.llm_name, McpToolRoute{link.server_id, config.name, t.name, config.timeout_ms});
      rec.offered.push_back(t.llm_name);
    }
    // With at least one tool offered, only missing names count as a problem. When none are
    // missing, the record keeps its initial state and has no problem text.
    if (!rec.offered.empty()) {
      if (!rec.missing.empty()) {
        rec.state = ServerOfferState::partial;
        rec.problem = missing_tools_text(config.name, rec.missing);
      }
    } else {
      rec.state = ServerOfferState::no_tools;
      // The causes are tested in order. With "a" ticked: an empty list gives the empty-list text,
      // a list holding only "b" gives the missing-tool text, and a list that does hold "a" means
      // its name was already taken. If one ticked tool is missing and another conflicts, the
      // missing one is reported.
      if (tools.empty()) rec.problem = i18n::tr(kOfferEmptyList, quoted);
      else if (!rec.missing.empty()) rec.problem = missing_tools_text(config.name, rec.missing);
      else rec.problem = i18n::tr(kOfferNameConflict, quoted);
    }
    offer.servers.push_back(std::move(rec));
  }
  co_return offer;
}

}  // namespace corvane::engine
