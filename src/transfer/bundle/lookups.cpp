#include "transfer/bundle/lookups.hpp"

#include <algorithm>

#include "base/path_inside.hpp"
#include "providers/ids.hpp"
#include "providers/texts.hpp"
#include "transfer/container.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kLabelTelnyxKey, "transfer.label.telnyx_key", "Cheia API Telnyx", "The Telnyx API key",
             "La chiave API Telnyx", "La clave API de Telnyx");
CORVANE_TEXT(kLabelZadarmaKey, "transfer.label.zadarma_key", "Cheia API Zadarma", "The Zadarma API key",
             "La chiave API Zadarma", "La clave API de Zadarma");
CORVANE_TEXT(kLabelTwilioToken, "transfer.label.twilio_token", "Tokenul Twilio (Auth Token)",
             "The Twilio token (Auth Token)", "Il token Twilio (Auth Token)", "El token de Twilio (Auth Token)");
CORVANE_TEXT(kLabelZadarmaSecret, "transfer.label.zadarma_secret", "Secretul API Zadarma", "The Zadarma API secret",
             "Il segreto API Zadarma", "El secreto API de Zadarma");
CORVANE_TEXT(kLabelAzureRegion, "transfer.label.azure_region", "Regiunea Azure Speech", "The Azure Speech region",
             "La regione Azure Speech", "La región de Azure Speech");
CORVANE_TEXT(kLabelProviderKey, "transfer.label.provider_key", "Cheia API {}", "The {} API key", "La chiave API {}",
             "La clave API de {}");
CORVANE_TEXT(kLabelSipPassword, "transfer.label.sip_password", "Parola conexiunii SIP „{}”",
             "The password of the SIP connection “{}”", "La password della connessione SIP «{}»",
             "La contraseña de la conexión SIP «{}»");
CORVANE_TEXT(kLabelWebhook, "transfer.label.webhook", "Autorizarea webhook-urilor agentului „{}”",
             "The webhook authorization of the agent “{}”", "L'autorizzazione dei webhook dell'agente «{}»",
             "La autorización de los webhooks del agente «{}»");
CORVANE_TEXT(kLabelToolHeader, "transfer.label.tool_header", "Un header secret al unui instrument (agentul „{}”)",
             "A secret header of a tool (agent “{}”)", "Un header segreto di uno strumento (agente «{}»)",
             "Un header secreto de una herramienta (agente «{}»)");
CORVANE_TEXT(kLabelMcpSecret, "transfer.label.mcp_secret", "Un secret al serverului MCP „{}”",
             "A secret of the MCP server “{}”", "Un segreto del server MCP «{}»", "Un secreto del servidor MCP «{}»");
CORVANE_TEXT(kLabelMcpServer, "transfer.label.mcp_server", "Server MCP", "MCP server", "Server MCP", "Servidor MCP");
}  // namespace texts

namespace {

std::string member_text(const BundleRow& row, const char* key) {
  if (!row.is_object()) return {};
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string_view> split_colons(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t c = key.find(':', start);
    parts.push_back(key.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  return parts;
}

}  // namespace

std::string secret_key_label(std::string_view key, const Bundle& bundle) {
  if (key == "provider:telnyx_api_key") return i18n::tr(texts::kLabelTelnyxKey);
  if (key == "provider:zadarma_api_key") return i18n::tr(texts::kLabelZadarmaKey);
  if (key == "provider:twilio_auth_token") return i18n::tr(texts::kLabelTwilioToken);
  if (key == "provider:zadarma_api_secret") return i18n::tr(texts::kLabelZadarmaSecret);
  if (key == "provider:azure_speech:region") return i18n::tr(texts::kLabelAzureRegion);
  constexpr std::string_view kProvider = "provider:";
  if (key.substr(0, kProvider.size()) == kProvider) {
    return i18n::tr(texts::kLabelProviderKey, provider_display_name(key.substr(kProvider.size())));
  }
  auto parts = split_colons(key);
  auto name = [&](std::string_view table) {
    return bundle_row_label(bundle.tables, table, parts[1]).value_or(std::string());
  };
  if (parts.size() == 3 && parts[0] == "sip" && parts[2] == "password") {
    return i18n::tr(texts::kLabelSipPassword,
                    bundle_row_label(bundle.tables, "sip_accounts", parts[1]).value_or(sip_default_label()));
  }
  if (parts.size() == 3 && parts[0] == "agent" && parts[2] == "webhook_auth") {
    return i18n::tr(texts::kLabelWebhook, name("agents"));
  }
  if (parts.size() >= 3 && parts[0] == "agent" && parts[2] == "tool") {
    return i18n::tr(texts::kLabelToolHeader, name("agents"));
  }
  if (parts.size() >= 2 && parts[0] == "mcp") return i18n::tr(texts::kLabelMcpSecret, name("mcp_servers"));
  return std::string(key);
}

std::vector<std::string> chatgpt_secret_keys_drop(std::vector<std::string> keys) {
  std::erase_if(keys, [](const std::string& k) {
    return std::find(CHATGPT_SECRET_KEYS.begin(), CHATGPT_SECRET_KEYS.end(), k) != CHATGPT_SECRET_KEYS.end();
  });
  return keys;
}

std::vector<std::pair<std::string, std::string>> agents_using_provider(const BundleTables& tables,
                                                                        std::string_view provider_id) {
  std::vector<std::pair<std::string, std::string>> out;
  auto agents = tables.find("agents");
  if (agents == tables.end()) return out;
  for (const auto& row : agents->second) {
    json::Value fallbacks;
    if (auto adv = json_text_value(member_text(row, "advanced"))) {
      if (const auto* f = json::member(*adv, "fallbacks")) fallbacks = *f;
    }
    for (const char* stage : {"stt", "llm", "tts"}) {
      json::Value primary = json_text_value(member_text(row, stage)).value_or(json::Value());
      const json::Value* fallback = json::member(fallbacks, stage);
      for (const json::Value* cfg : {static_cast<const json::Value*>(&primary), fallback}) {
        if (!cfg || !cfg->is_object()) continue;
        const auto* provider = json::string_member(*cfg, "provider");
        if (!provider || *provider != provider_id) continue;
        const auto* model = json::string_member(*cfg, "model");
        out.emplace_back(member_text(row, "name"), model ? *model : std::string());
      }
    }
  }
  return out;
}

std::optional<std::string> document_file_extension(std::string_view kind) {
  for (std::string_view k : {"pdf", "txt", "csv", "md", "docx"}) {
    if (kind == k) return std::string(k);
  }
  return std::nullopt;
}

Result<bool> table_exists(db::Connection& conn, std::string_view table) {
  CV_TRY(n, conn.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table));
  return n > 0;
}

json::Value settings_value_json(const Bundle& bundle, std::string_view key) {
  auto it = bundle.settings.find(std::string(key));
  if (it == bundle.settings.end()) return nullptr;
  return json_text_value(it->second).value_or(json::Value());
}

json::Value row_config_json(const BundleRow& row) {
  if (!row.is_object()) return nullptr;
  auto it = row.find("config");
  if (it == row.end() || !it->is_string()) return nullptr;
  return json_text_value(it->get_ref<const std::string&>()).value_or(json::Value());
}

std::string row_label(std::string_view table, const BundleRow& row) {
  if (table == "agents" || table == "documents") return member_text(row, "name");
  if (table == "sip_accounts") return member_text(row, "label");
  if (table == "numbers") {
    std::string e164 = member_text(row, "e164");
    std::string label = member_text(row, "label");
    return label.empty() ? e164 : e164 + " \u00b7 " + label;
  }
  if (table == "mcp_servers") {
    json::Value cfg = row_config_json(row);
    if (const auto* name = json::string_member(cfg, "name")) return *name;
    return i18n::tr(texts::kLabelMcpServer);
  }
  return member_text(row, "id");
}

std::optional<std::string> bundle_row_label(const BundleTables& tables, std::string_view table, std::string_view id) {
  auto it = tables.find(std::string(table));
  if (it == tables.end()) return std::nullopt;
  for (const auto& row : it->second) {
    if (row_id_text(row) == id) return row_label(table, row);
  }
  return std::nullopt;
}

std::string sip_default_label() { return "SIP"; }

std::string provider_display_name(std::string_view id) {
  if (const auto* p = provider_lookup(id)) return provider_label(*p);
  return std::string(id);
}

std::string row_id_text(const BundleRow& row) { return member_text(row, "id"); }

std::optional<std::filesystem::path> recording_entry_path(const std::filesystem::path& recordings,
                                                          std::string_view entry) {
  constexpr std::string_view kPrefix = "recordings/";
  if (entry.size() < kPrefix.size() || entry.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = entry.substr(kPrefix.size());
  // The rest must be a name the container itself would accept.
  if (!container_entry_name_valid("files/recordings/" + std::string(rest))) return std::nullopt;
  auto inside = path_inside(recordings, rest);
  if (!inside) return std::nullopt;
  return std::move(inside).value();
}

json::Value path_json_value(const std::filesystem::path& path) { return json::Value(util::utf8_lossy(path.native())); }

std::string json_value_text(const json::Value& value) { return json::dump(value); }

std::optional<json::Value> json_text_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return std::move(v).value();
}

}  // namespace corvane::transfer
