/*
 * Derives what an import preview shows from a parsed bundle and its staged file list, without a
 * database. The counts, the telephony facts and the checks read the bundle through the same small
 * helpers, so a missing table counts as no rows and a setting of the wrong type is passed over
 * instead of failing. import_check_phrases decides which checks apply and keeps them unworded;
 * import_checks runs it and words the result, so both lists have the same entries in the same
 * order.
 */
#include "transfer/bundle/checks.hpp"

#include "transfer/bundle/lookups.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kCheckPort, "transfer.check.port",
             "Portul serverului local este {}: verifică să nu fie folosit de alt program pe acest calculator.",
             "The local server port is {}: check that no other program on this computer uses it.",
             "La porta del server locale è {}: controlla che non sia usata da un altro programma su questo computer.",
             "El puerto del servidor local es {}: comprueba que no lo use otro programa en este ordenador.");
CORVANE_TEXT(kCheckPublicUrl, "transfer.check.public_url",
             "URL-ul public manual ({}) duce la calculatorul pe care l-ai configurat. Dacă acest calculator preia "
             "apelurile, schimbă-l în Setări → Webhooks și API.",
             "The manual public URL ({}) points to the computer where you set it up. If this computer takes the "
             "calls, change it in Settings → Webhooks & API.",
             "L'URL pubblico manuale ({}) porta al computer su cui l'hai configurato. Se è questo computer a ricevere "
             "le chiamate, cambialo in Impostazioni → Webhook e API.",
             "La URL pública manual ({}) lleva al ordenador en el que la configuraste. Si es este ordenador el que "
             "recibe las llamadas, cámbiala en Ajustes → Webhooks y API.");
CORVANE_TEXT(kCheckLocalLlm, "transfer.check.local_llm",
             "LLM-ul local e la {}: verifică să fie accesibil de pe acest calculator.",
             "The local LLM is at {}: check that it's reachable from this computer.",
             "L'LLM locale è su {}: controlla che sia raggiungibile da questo computer.",
             "El LLM local está en {}: comprueba que sea accesible desde este ordenador.");
// The first {} takes the agent and the second the model, so a translation has to name them in that
// order; the MCP text below does the same with the server name and its command.
CORVANE_TEXT(kCheckLocalModel, "transfer.check.local_model",
             "Agentul „{}” folosește modelul local „{}” (Ollama / LM Studio): instalează-l și pe acest calculator.",
             "The agent “{}” uses the local model “{}” (Ollama / LM Studio): install it on this computer too.",
             "L'agente «{}» usa il modello locale «{}» (Ollama / LM Studio): installalo anche su questo computer.",
             "El agente «{}» usa el modelo local «{}» (Ollama / LM Studio): instálalo también en este ordenador.");
CORVANE_TEXT(kCheckMcpCommand, "transfer.check.mcp_command",
             "Serverul MCP „{}” pornește comanda locală „{}”: trebuie să existe și pe acest calculator.",
             "The MCP server “{}” runs the local command “{}”: it must exist on this computer too.",
             "Il server MCP «{}» avvia il comando locale «{}»: deve esistere anche su questo computer.",
             "El servidor MCP «{}» ejecuta el comando local «{}»: también debe existir en este ordenador.");
CORVANE_TEXT(kCheckStaysHere, "transfer.check.stays_here",
             "Microfonul, difuzorul și pornirea automată rămân cele ale acestui calculator (nu se copiază).",
             "The microphone, speaker and automatic startup stay as set on this computer (they aren't copied).",
             "Microfono, altoparlante e avvio automatico restano quelli di questo computer (non vengono copiati).",
             "El micrófono, el altavoz y el inicio automático siguen siendo los de este ordenador (no se copian).");
}  // namespace texts

namespace {

// A bundle that carries this port gets no port check, since nothing differs from the usual setup.
constexpr std::int64_t kDefaultServerPort = 8787;

// Points into the bundle, so the result lives no longer than the bundle does. Null means the
// bundle has no such table, while a table without rows gives an empty list.
const std::vector<BundleRow>* table_rows(const Bundle& b, std::string_view table) {
  auto it = b.tables.find(std::string(table));
  return it == b.tables.end() ? nullptr : &it->second;
}

std::uint32_t table_count(const Bundle& b, std::string_view table) {
  const auto* rows = table_rows(b, table);
  return rows ? static_cast<std::uint32_t>(rows->size()) : 0;
}

// A row that is not an object, or whose kind is missing or not a string, matches no kind.
bool kind_is(const BundleRow& row, std::string_view kind) {
  const auto* k = row.is_object() ? json::string_member(row, "kind") : nullptr;
  return k && *k == kind;
}

std::string text_of(const json::Value& v, std::string_view key) {
  const auto* s = json::string_member(v, key);
  return s ? *s : std::string();
}

}  // namespace

// Tables are counted by their rows in the manifest but recordings by the staged files, so a call
// whose recording was not carried adds to calls and not to recordings.
TransferCounts bundle_counts(const Bundle& bundle, const std::vector<StagedFile>& files) {
  TransferCounts c;
  c.agents = table_count(bundle, "agents");
  c.mcp_servers = table_count(bundle, "mcp_servers");
  c.numbers = table_count(bundle, "numbers");
  c.sip_accounts = table_count(bundle, "sip_accounts");
  c.documents = table_count(bundle, "documents");
  c.calls = table_count(bundle, "calls");
  for (const auto& f : files) {
    // The prefix is 11 characters long with its slash, so "recordings/a.wav" counts and
    // "documents/a.pdf" does not.
    if (f.name.size() > 10 && f.name.compare(0, 11, "recordings/") == 0) ++c.recordings;
  }
  c.secrets = bundle.secrets ? static_cast<std::uint32_t>(bundle.secrets->size()) : 0;
  return c;
}

// Twilio rows only raise a flag and every other kind is counted, rows without a kind included: one
// twilio, one telnyx and one zadarma row give twilio_sip true and sip_accounts 2.
ImportTelephony bundle_telephony(const Bundle& bundle) {
  ImportTelephony t;
  const json::Value sid = settings_value_json(bundle, "twilio.account_sid");
  t.twilio_account = sid.is_string() && !sid.get_ref<const std::string&>().empty();
  if (const auto* rows = table_rows(bundle, "sip_accounts")) {
    for (const auto& row : *rows) {
      if (kind_is(row, "twilio")) {
        t.twilio_sip = true;
      } else {
        ++t.sip_accounts;
      }
    }
  }
  // Only a JSON true turns this on; a missing setting, the text "true" or the number 1 leaves it
  // off.
  t.tunnel = settings_value_json(bundle, "twilio.tunnel_enabled") == json::Value(true);
  const json::Value url = settings_value_json(bundle, "public_url");
  if (url.is_string()) t.public_url = url.get<std::string>();
  t.numbers = table_count(bundle, "numbers");
  return t;
}

std::vector<i18n::Phrase> import_check_phrases(const Bundle& bundle) {
  std::vector<i18n::Phrase> out;
  const json::Value port = settings_value_json(bundle, "server_port");
  // A whole number can be held as signed or unsigned, so both forms are accepted and a negative
  // one is dropped. The port is compared as text: 9000 adds a check that names "9000", while 8787,
  // -1 and the string "9000" add none.
  if (port.is_number_integer() && (port.is_number_unsigned() || port.get<std::int64_t>() >= 0)) {
    const auto p = port.is_number_unsigned() ? std::to_string(port.get<std::uint64_t>())
                                             : std::to_string(port.get<std::int64_t>());
    if (p != std::to_string(kDefaultServerPort)) out.push_back(i18n::phrase(texts::kCheckPort, p));
  }
  const json::Value url = settings_value_json(bundle, "public_url");
  if (url.is_string()) out.push_back(i18n::phrase(texts::kCheckPublicUrl, url.get<std::string>()));
  const json::Value llm = settings_value_json(bundle, "local_llm_endpoint");
  if (llm.is_string()) {
    const auto& e = llm.get_ref<const std::string&>();
    bool loopback = false;
    for (std::string_view host : {"://127.0.0.1", "://localhost", "://[::1]"}) {
      if (e.find(host) != std::string::npos) loopback = true;
    }
    if (!loopback) out.push_back(i18n::phrase(texts::kCheckLocalLlm, e));
  }
  for (const auto& [agent, model] : agents_using_provider(bundle.tables, "local_openai")) {
    // An agent on the local provider with no model named has nothing to install, so it is passed
    // over.
    if (!model.empty()) out.push_back(i18n::phrase(texts::kCheckLocalModel, agent, model));
  }
  if (const auto* rows = table_rows(bundle, "mcp_servers")) {
    for (const auto& row : *rows) {
      const json::Value cfg = row_config_json(row);
      const auto* transport = json::string_member(cfg, "transport");
      // Only a server that starts a local program depends on what is installed here; other
      // transports get no check.
      if (transport && *transport == "stdio") {
        out.push_back(i18n::phrase(texts::kCheckMcpCommand, text_of(cfg, "name"), text_of(cfg, "command")));
      }
    }
  }
  out.push_back(i18n::phrase(texts::kCheckStaysHere));
  return out;
}

// The wording happens at the call, in the language set at that moment; a caller that must survive
// a language change keeps the phrases instead.
std::vector<std::string> import_checks(const Bundle& bundle) {
  std::vector<std::string> out;
  for (const auto& words : import_check_phrases(bundle)) out.push_back(i18n::phrase_text(words));
  return out;
}

}  // namespace corvane::transfer
