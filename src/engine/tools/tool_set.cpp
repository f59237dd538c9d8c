/*
 * Builds the list of tools a language model may call during a conversation, with texts in one of
 * four languages, and tells the model what to say before using some of them. llm_tool_list_build
 * turns the session's switches into engine tools, adds the agent's enabled HTTP tools and returns
 * both in a SessionToolSet. MCP tools can join that set afterwards. tool_prompt_instructions has
 * to run last, because it finds each tool's preamble through the maps filled before it and
 * rewrites the descriptions in place. The tool name is the key that ties the list to those maps.
 */
#include "engine/tools/tool_set.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "engine/languages/catalogue.hpp"
#include "util/text.hpp"

namespace corvane::engine {
namespace {

using Texts = std::array<std::string_view, 4>;

// Picks the row for a language index and falls back to row 0, Romanian, for anything above 3, so
// the array is never read past its end. The view points into a string literal and therefore stays
// valid for the whole run.
std::string_view in(const Texts& texts, std::uint8_t lang) { return texts[lang <= 3 ? lang : 0]; }

// Rows in every Texts table stand in the order Romanian, English, Italian, Spanish, and the
// position is the language index. A change to one row has to be carried into the other three, or
// the model gets different rules depending on the language of the call.
constexpr Texts kCloseDescription = {
    "Închide apelul. Folosește-l doar când conversația s-a încheiat: ai rostit ultimul pas din scenariu (clientul a "
    "primit tot ce avea nevoie), clientul și-a luat la revedere sau refuză definitiv. Spune întâi, în aceeași "
    "replică, o formulă scurtă de încheiere.",
    "Ends the call. Use it only when the conversation is over: you have said the last step of your scenario (the "
    "caller got everything they needed), the caller said goodbye or definitively refuses. First say a short closing "
    "line in the same reply.",
    "Chiude la chiamata. Usalo solo quando la conversazione è finita: hai detto l'ultimo passo dello scenario (il "
    "chiamante ha avuto tutto ciò che gli serviva), il chiamante ti ha salutato o rifiuta definitivamente. Prima, "
    "nella stessa risposta, di' una breve frase di congedo.",
    "Cierra la llamada. Úsala solo cuando la conversación haya terminado: has dicho el último paso del guion (quien "
    "llama ha obtenido todo lo que necesitaba), quien llama se ha despedido o se niega de forma definitiva. Antes, "
    "en la misma respuesta, di una breve frase de despedida."};

constexpr Texts kTransferDescription = {
    "Transferă apelul către un operator uman. Folosește-l când clientul cere explicit un om sau când nu poți rezolva "
    "cererea. Anunță clientul înainte de transfer.",
    "Transfers the call to a human operator. Use it when the caller explicitly asks for a person or when you can't "
    "handle the request. Tell the caller before transferring.",
    "Trasferisce la chiamata a un operatore umano. Usalo quando il chiamante chiede esplicitamente una persona o "
    "quando non puoi gestire la richiesta. Avvisa il chiamante prima del trasferimento.",
    "Transfiere la llamada a un operador humano. Úsala cuando quien llama pida explícitamente una persona o cuando "
    "no puedas gestionar la solicitud. Avisa a quien llama antes de la transferencia."};

constexpr Texts kDocumentsDescription = {
    "Caută în documentele firmei (prețuri, program, politici, produse) informația necesară pentru a răspunde. "
    "Folosește-l înainte să spui că nu știi ceva.",
    "Searches the business's documents (prices, opening hours, policies, products) for the information needed to "
    "answer. Use it before saying you don't know something.",
    "Cerca nei documenti dell'azienda (prezzi, orari, regole, prodotti) le informazioni necessarie per rispondere. "
    "Usalo prima di dire che non sai qualcosa.",
    "Busca en los documentos de la empresa (precios, horarios, normas, productos) la información necesaria para "
    "responder. Úsala antes de decir que no sabes algo."};

// The last clause ties this tool to the optional county parameter: the model is told to rely on a
// certain result instead of asking the caller, so the county is filled in only when it was
// volunteered.
constexpr Texts kPlacesDescription = {
    "Recunoaște o localitate din România după numele auzit de la client (tolerant la greșelile transcrierii: "
    "„Brasău”, „Tg Mureș”) și află numele corect, tipul și județul. Folosește-l imediat ce clientul spune o "
    "localitate, înainte să întrebi ceva despre adresă; dacă rezultatul e sigur, nu mai cere județul.",
    "Recognises a locality in Romania from the name heard from the caller (tolerant of transcription mistakes: "
    "\"Brasău\", \"Tg Mureș\") and finds the correct name, type and county. Use it as soon as the caller names a "
    "locality, before asking anything about the address; if the result is certain, do not ask for the county.",
    "Riconosce una località della Romania dal nome sentito dal chiamante (tollera gli errori di trascrizione: "
    "«Brasău», «Tg Mureș») e trova il nome corretto, il tipo e il distretto (județ). Usalo appena il chiamante "
    "nomina una località, prima di chiedere altro sull'indirizzo; se il risultato è certo, non chiedere il "
    "distretto.",
    "Reconoce una localidad de Rumanía a partir del nombre oído a quien llama (tolera los errores de transcripción: "
    "«Brasău», «Tg Mureș») y encuentra el nombre correcto, el tipo y el distrito (județ). Úsala en cuanto quien "
    "llama nombre una localidad, antes de preguntar nada más sobre la dirección; si el resultado es seguro, no "
    "pidas el distrito."};

// Used as a format string at run time: the single {} in each row receives the joined language
// names. The compiler does not check it, so a row with a second {} or a stray brace would make fmt
// throw when the tool is built. A literal brace has to be doubled.
constexpr Texts kLanguageDescription = {
    "Schimbă limba în care decurge apelul: vocea, transcrierea și limba în care vorbești. Limbile disponibile: {}. "
    "Folosește-l când clientul vorbește într-una dintre ele, alta decât cea de acum, sau ți-o cere, și când revine "
    "la limba de dinainte. Pune în „raspuns” replica ta pentru client, scrisă deja în noua limbă: sistemul o "
    "rostește imediat cu vocea potrivită, deci nu scrie alt text în această replică. Pentru o limbă care nu e în "
    "listă, rezultatul îți spune că nu o vorbești și rămâi în limba de acum.",
    "Changes the language of the call: the voice, the transcription and the language you speak. Available "
    "languages: {}. Use it when the caller speaks one of them other than the current one, or asks for it, and when "
    "they go back to the previous one. Put your reply to the caller, already written in the new language, in "
    "\"raspuns\": the system speaks it right away with the right voice, so do not write any other text in this "
    "reply. For a language that is not on the list, the result tells you that you don't speak it and you stay in "
    "the current language.",
    "Cambia la lingua della chiamata: la voce, la trascrizione e la lingua in cui parli. Lingue disponibili: {}. "
    "Usalo quando il chiamante parla una di queste, diversa da quella attuale, o te la chiede, e quando torna alla "
    "lingua di prima. Metti in «raspuns» la tua risposta al chiamante, già scritta nella nuova lingua: il sistema la "
    "pronuncia subito con la voce giusta, quindi non scrivere altro testo in questa risposta. Per una lingua che non "
    "è nell'elenco, il risultato ti dice che non la parli e resti nella lingua attuale.",
    "Cambia el idioma de la llamada: la voz, la transcripción y el idioma en que hablas. Idiomas disponibles: {}. "
    "Úsala cuando quien llama hable uno de ellos distinto del actual, o te lo pida, y cuando vuelva al idioma "
    "anterior. Pon en «raspuns» tu respuesta para quien llama, ya escrita en el nuevo idioma: el sistema la dice "
    "enseguida con la voz adecuada, así que no escribas ningún otro texto en esta respuesta. Para un idioma que no "
    "está en la lista, el resultado te dice que no lo hablas y sigues en el idioma actual."};

constexpr Texts kCloseReason = {"De ce se încheie apelul, pe scurt.", "Why the call is ending, briefly.",
                                "Perché la chiamata termina, in breve.", "Por qué termina la llamada, en breve."};
constexpr Texts kTransferReason = {"Motivul transferului, pentru operator.",
                                   "The reason for the transfer, for the operator.",
                                   "Il motivo del trasferimento, per l'operatore.",
                                   "El motivo de la transferencia, para el operador."};
constexpr Texts kQuestion = {"Ce cauți, formulat ca o întrebare scurtă.",
                             "What you are looking for, phrased as a short question.",
                             "Cosa cerchi, formulato come una breve domanda.",
                             "Lo que buscas, formulado como una pregunta breve."};
// Asks for the name as heard, not as corrected by the model, because the lookup is described as
// tolerant of transcription mistakes and a guess made beforehand would hide what the caller said.
constexpr Texts kLocality = {
    "Localitatea exact cum ai auzit-o de la client, chiar dacă pare greșită (ex. „Brasău”).",
    "The locality exactly as you heard it from the caller, even if it seems wrong (e.g. \"Brasău\").",
    "La località esattamente come l'hai sentita dal chiamante, anche se sembra sbagliata (es. «Brasău»).",
    "La localidad exactamente como la has oído a quien llama, aunque parezca errónea (p. ej. «Brasău»)."};
constexpr Texts kCounty = {"Județul, doar dacă l-a spus clientul.", "The county, only if the caller said it.",
                           "Il distretto (județ), solo se l'ha detto il chiamante.",
                           "El distrito (județ), solo si lo ha dicho quien llama."};
// Also a run-time format string; its {} takes the comma-separated codes of the call's languages,
// so the model sees the values it may choose from.
constexpr Texts kLanguageCode = {"Codul ISO 639-1 al limbii noi ({}).", "The ISO 639-1 code of the new language ({}).",
                                 "Il codice ISO 639-1 della nuova lingua ({}).",
                                 "El código ISO 639-1 del nuevo idioma ({})."};
constexpr Texts kReply = {"Replica ta pentru client, în noua limbă (1–3 propoziții).",
                          "Your reply to the caller, in the new language (1–3 sentences).",
                          "La tua risposta al chiamante, nella nuova lingua (1–3 frasi).",
                          "Tu respuesta para quien llama, en el nuevo idioma (1–3 frases)."};

// The next three tables hold the sentence appended to a tool's description, one table for each
// preamble mode. Of these only kFlexible has a placeholder, which takes the quoted sample phrases.
constexpr Texts kSilent = {"Folosește-l fără să anunți nimic înainte.", "Use it without announcing anything first.",
                           "Usalo senza annunciare nulla prima.", "Úsala sin anunciar nada antes."};
constexpr Texts kExact = {"Nu spune nimic înainte de a-l folosi: anunțul îl face sistemul.",
                          "Do not say anything before using it: the system announces it.",
                          "Non dire nulla prima di usarlo: l'annuncio lo fa il sistema.",
                          "No digas nada antes de usarla: el anuncio lo hace el sistema."};
constexpr Texts kFlexible = {
    "Înainte de a-l folosi, spune o frază foarte scurtă, potrivită contextului, în stilul: {}.",
    "Before using it, say one very short sentence that fits the context, in the style of: {}.",
    "Prima di usarlo, di' una frase molto breve, adatta al contesto, nello stile di: {}.",
    "Antes de usarla, di una frase muy breve, adecuada al contexto, al estilo de: {}."};
// Opening and closing quotation marks by language index. It is indexed directly, without the
// fallback in `in`, so the index must already have passed through tool_text_language.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kQuotes = {
    {{"„", "”"}, {"\"", "\""}, {"«", "»"}, {"«", "»"}}};

// One string parameter of an engine tool. The name is only a view and must outlive the call to
// engine_tool, which string literals do; the description is owned because some are formatted on
// the spot.
struct Param {
  std::string_view name;
  std::string description;
};

// Wraps the parameters in a JSON schema of type "object", in which each one is a string. Names in
// `required` are not checked against `params`, so both lists must be kept in step by hand.
// `params` is taken by value, which lets the loop move the descriptions out.
LlmTool engine_tool(std::string_view name, std::string description, std::vector<Param> params,
                    std::vector<std::string_view> required) {
  json::Value properties = json::Value::object();
  for (auto& p : params) {
    json::Value prop = json::Value::object();
    prop["type"] = "string";
    prop["description"] = std::move(p.description);
    properties[std::string(p.name)] = std::move(prop);
  }
  // Starts as an explicit array, so a tool with no required parameters still carries an empty list
  // in its schema.
  json::Value req = json::Value::array();
  for (auto r : required) req.push_back(std::string(r));
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(req);
  return LlmTool{std::string(name), std::move(description), std::move(schema)};
}

}  // namespace

// Scans the list itself and not the maps, since engine tools appear in neither http_tools nor
// mcp_tools. The comparison is case-sensitive.
bool SessionToolSet::offers(std::string_view name) const {
  for (const auto& t : tools)
    if (t.name == name) return true;
  return false;
}

// Applies the same fallback as `in`, but as a number, for places that need the index itself: the
// quotation marks and the joined language names. For example, 2 stays 2 and 7 becomes 0.
std::uint8_t tool_text_language(std::uint8_t language) { return language <= 3 ? language : 0; }

// Goes through the switches in a fixed sequence, so the same switches and language give the same
// order of tools. `text_language` decides only what language the descriptions are written in; the
// languages the model may switch to come from `switches.languages`.
std::vector<LlmTool> engine_tool_definitions(const ToolSwitches& switches, std::uint8_t text_language) {
  const std::uint8_t lang = tool_text_language(text_language);
  std::vector<LlmTool> out;
  // The reason is optional here, so the model can end the call without giving one. For a transfer
  // it is required, as its text is meant for the operator who takes over.
  if (switches.close)
    out.push_back(engine_tool(kToolClose, std::string(in(kCloseDescription, lang)),
                              {{"motiv", std::string(in(kCloseReason, lang))}}, {}));
  if (switches.transfer)
    out.push_back(engine_tool(kToolTransfer, std::string(in(kTransferDescription, lang)),
                              {{"motiv", std::string(in(kTransferReason, lang))}}, {"motiv"}));
  if (switches.documents)
    out.push_back(engine_tool(kToolDocuments, std::string(in(kDocumentsDescription, lang)),
                              {{"intrebare", std::string(in(kQuestion, lang))}}, {"intrebare"}));
  if (switches.places)
    out.push_back(engine_tool(kToolPlaces, std::string(in(kPlacesDescription, lang)),
                              {{"localitate", std::string(in(kLocality, lang))},
                               {"judet", std::string(in(kCounty, lang))}},
                              {"localitate"}));
  // With one language or none there is nothing to switch to, so the tool is left out.
  if (switches.languages.size() > 1) {
    std::string codes;
    for (std::uint8_t index : switches.languages) {
      // The separator goes before every code but the first, so two languages give one comma and
      // none trails at the end.
      if (!codes.empty()) codes += ", ";
      codes += language_index_code(index);
    }
    // Only the language code is required. The reply is optional in the schema, although the
    // description asks the model to put its answer there.
    out.push_back(engine_tool(
        kToolLanguage,
        fmt::format(fmt::runtime(in(kLanguageDescription, lang)), language_names_join(lang, switches.languages)),
        {{"limba", fmt::format(fmt::runtime(in(kLanguageCode, lang)), codes)},
         {"raspuns", std::string(in(kReply, lang))}},
        {"limba"}));
  }
  return out;
}

// Leaves mcp_tools and preambles empty; they are filled by later steps. Descriptions carry no
// preamble instruction yet at this point.
SessionToolSet llm_tool_list_build(std::uint8_t text_language, const std::vector<ToolDef>& agent_tools,
                                   ToolSwitches switches) {
  SessionToolSet set;
  set.tools = engine_tool_definitions(switches, tool_text_language(text_language));
  // One allocation for the whole list: growing it step by step makes the
  // allocator tidy its small free blocks at every step.
  set.tools.reserve(set.tools.size() + agent_tools.size());
  for (const ToolDef& tool : agent_tools) {
    // Tools skipped here reach neither the list nor the map, so the two stay in agreement. The
    // space reserved above counts them too and is therefore an upper bound.
    if (!tool.enabled || tool.kind != ToolKind::http) continue;
    set.tools.push_back(LlmTool{tool.name, tool.description, tool_parameters_schema(tool)});
    // The map keeps its own copy of the definition, so the set does not depend on `agent_tools`
    // after the return. If two enabled tools share a name, the later definition is the one the map
    // holds.
    set.http_tools.insert_or_assign(tool.name, tool);
  }
  return set;
}

// Works in two passes: the first records a preamble by tool name, the second reads the records and
// extends the descriptions. Run it once per built set, because a second run would append the
// instruction again.
void tool_prompt_instructions(SessionToolSet& set, std::uint8_t text_language,
                              const std::vector<AgentMcpServer>& mcp_links, const ConversationTuning& tuning) {
  const std::uint8_t lang = tool_text_language(text_language);
  for (const LlmTool& tool : set.tools) {
    // HTTP tools are looked up first, so for a name present in both maps the HTTP definition
    // decides the preamble.
    if (auto it = set.http_tools.find(tool.name); it != set.http_tools.end()) {
      set.preambles.insert_or_assign(tool.name, it->second.preamble);
      continue;
    }
    std::optional<ToolPreamble> found;
    if (auto route = set.mcp_tools.find(tool.name); route != set.mcp_tools.end()) {
      // This default stands when no link matches the tool's server. Flexible with no phrases is
      // recorded but adds nothing to the description, as the second pass leaves such tools alone.
      found = ToolPreamble{PreambleMode::flexible, {}};
      for (const AgentMcpServer& link : mcp_links) {
        if (link.server_id == route->second.server_id) {
          found = link.preamble;
          break;
        }
      }
    } else if (tool.name == kToolPlaces) {
      found = tuning.places_preamble;
    } else if (tool.name == kToolDocuments) {
      found = tuning.search_preamble;
    }
    // Closing, transferring and changing the language set nothing in `found`, so they get no
    // record and the second pass passes over them.
    if (found) set.preambles.insert_or_assign(tool.name, std::move(*found));
  }
  for (LlmTool& tool : set.tools) {
    auto it = set.preambles.find(tool.name);
    if (it == set.preambles.end()) continue;
    const ToolPreamble& preamble = it->second;
    std::string instruction;
    switch (preamble.mode) {
      case PreambleMode::silent:
        instruction = in(kSilent, lang);
        break;
      // The configured phrases are not shown to the model in this mode. It is told to stay quiet
      // because the system makes the announcement, and speaking as well would announce the tool
      // twice.
      case PreambleMode::exact:
        instruction = in(kExact, lang);
        break;
      case PreambleMode::flexible: {
        // Without phrases there is no style to imitate; `instruction` stays empty and the
        // description is left as it was.
        if (preamble.phrases.empty()) break;
        const auto& [open, close] = kQuotes[lang];
        std::string list;
        // Quotes each phrase and joins them with commas. In English, the phrases One moment and
        // Let me check become "One moment", "Let me check".
        for (const std::string& phrase : preamble.phrases) {
          if (!list.empty()) list += ", ";
          list += open;
          list += phrase;
          list += close;
        }
        // The phrases go in as an argument and not as part of the format string, so braces inside
        // them are plain text.
        instruction = fmt::format(fmt::runtime(in(kFlexible, lang)), list);
        break;
      }
    }
    if (instruction.empty()) continue;
    // Trailing white space (Unicode) goes before the instruction is added.
    std::string_view kept = tool.description;
    // Removes one whole character per round from the end. UTF-8 continuation bytes have the form
    // 10xxxxxx, so the inner loop steps back over them to the lead byte: for a space encoded as E2
    // 80 83 it moves from 83 to E2, and all three bytes go together. Cutting single bytes could
    // split a letter such as ș.
    while (!kept.empty()) {
      std::size_t start = kept.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(kept[start]) & 0xC0) == 0x80) --start;
      const auto ch = util::utf8_next(kept, start);
      if (!util::is_white_space(ch.code)) break;
      kept.remove_suffix(kept.size() - start);
    }
    // `kept` is the description's own start: cut and append in place.
    tool.description.resize(kept.size());
    // Appending may move the string's buffer, so `kept` must not be read from here on. If the
    // description was empty or all white space, the result is one space and the instruction.
    tool.description += ' ';
    tool.description += instruction;
  }
}

}  // namespace corvane::engine
