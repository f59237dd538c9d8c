/*
 * Validates MCP server settings, keeps their secrets in the vault and builds the configuration
 * used to connect. When saving, mcp_server_persist runs validation, the command confirmation
 * check, the exchange of secrets for masks, the database write and a read-back, in that order, so
 * the row gets masks where secrets were typed. When connecting, mcp_resolve_secrets goes the other
 * way and swaps masks for vault values. Both directions, and deletion, depend on the same key
 * functions built from server id and entry name. A masked value therefore means "unchanged, look
 * in the vault" throughout.
 */
#include "mcp/store.hpp"

#include <algorithm>
#include <set>

#include <boost/url/parse.hpp>

#include "db/mcp_servers.hpp"
#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "i18n/text.hpp"
#include "json/record.hpp"
#include "models/mcp/digest.hpp"
#include "util/ids.hpp"
#include "util/http_token.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

CORVANE_TEXT(kNameRequired, "mcp.store.name_required", "Serverul MCP trebuie să aibă un nume.",
             "The MCP server needs a name.", "Il server MCP deve avere un nome.", "El servidor MCP debe tener un nombre.");
CORVANE_TEXT(kNameTooLong, "mcp.store.name_too_long", "Numele serverului poate avea cel mult 60 de caractere.",
             "The server name can be at most 60 characters long.", "Il nome del server può avere al massimo 60 caratteri.",
             "El nombre del servidor puede tener como máximo 60 caracteres.");
CORVANE_TEXT(kCommandRequired, "mcp.store.command_required", "Completează comanda care pornește serverul (ex. npx).",
             "Enter the command that starts the server (e.g. npx).", "Inserisci il comando che avvia il server (es. npx).",
             "Escribe el comando que inicia el servidor (p. ej. npx).");
CORVANE_TEXT(kBadAddress, "mcp.store.bad_address", "Adresa serverului MCP trebuie să înceapă cu http:// sau https://.",
             "The MCP server address must start with http:// or https://.",
             "L'indirizzo del server MCP deve iniziare con http:// o https://.",
             "La dirección del servidor MCP debe empezar por http:// o https://.");
CORVANE_TEXT(kTokenRequired, "mcp.store.token_required", "Completează token-ul Bearer.", "Enter the Bearer token.",
             "Inserisci il token Bearer.", "Escribe el token Bearer.");
CORVANE_TEXT(kOauthSoon, "mcp.store.oauth_soon",
             "Autentificarea OAuth pentru MCP va fi disponibilă în curând. Folosește un token Bearer sau headere.",
             "OAuth authentication for MCP is coming soon. Use a Bearer token or headers.",
             "L'autenticazione OAuth per MCP sarà disponibile a breve. Usa un token Bearer o degli header.",
             "La autenticación OAuth para MCP estará disponible pronto. Usa un token Bearer o headers.");
CORVANE_TEXT(kConfirmCommand, "mcp.store.confirm_command", "Confirmă rularea comenzii pe acest calculator: {}",
             "Confirm running the command on this computer: {}",
             "Conferma l'esecuzione del comando su questo computer: {}",
             "Confirma la ejecución del comando en este ordenador: {}");
CORVANE_TEXT(kBadHeader, "mcp.store.bad_header", "Numele headerului „{}” nu este valid.",
             "The header name “{}” isn't valid.", "Il nome dell'header «{}» non è valido.",
             "El nombre del header «{}» no es válido.");
CORVANE_TEXT(kHeaderTwice, "mcp.store.header_twice", "Headerul „{}” apare de două ori.", "The header “{}” appears twice.",
             "L'header «{}» compare due volte.", "El header «{}» aparece dos veces.");
CORVANE_TEXT(kAuthorizationWithBearer, "mcp.store.authorization_with_bearer",
             "Cu token Bearer, nu adăuga și un header Authorization.",
             "With a Bearer token, don't also add an Authorization header.",
             "Con un token Bearer, non aggiungere anche un header Authorization.",
             "Con un token Bearer, no añadas también un header Authorization.");
CORVANE_TEXT(kBadVariable, "mcp.store.bad_variable", "Numele variabilei de mediu „{}” nu este valid.",
             "The environment variable name “{}” isn't valid.", "Il nome della variabile d'ambiente «{}» non è valido.",
             "El nombre de la variable de entorno «{}» no es válido.");
CORVANE_TEXT(kVariableTwice, "mcp.store.variable_twice", "Variabila „{}” apare de două ori.",
             "The variable “{}” appears twice.", "La variabile «{}» compare due volte.",
             "La variable «{}» aparece dos veces.");
CORVANE_TEXT(kBearerGone, "mcp.store.bearer_gone", "Token-ul Bearer nu mai este salvat. Introdu-l din nou.",
             "The Bearer token is no longer saved. Enter it again.",
             "Il token Bearer non è più salvato. Inseriscilo di nuovo.",
             "El token Bearer ya no está guardado. Introdúcelo de nuevo.");
CORVANE_TEXT(kSecretMissing, "mcp.store.secret_missing", "Lipsește valoarea secretă pentru {}. Introdu-o din nou.",
             "The secret value for {} is missing. Enter it again.", "Manca il valore segreto per {}. Inseriscilo di nuovo.",
             "Falta el valor secreto de {}. Introdúcelo de nuevo.");
CORVANE_TEXT(kSecretNotSaved, "mcp.store.secret_not_saved", "Valoarea secretă pentru {} nu este salvată încă.",
             "The secret value for {} isn't saved yet.", "Il valore segreto per {} non è ancora salvato.",
             "El valor secreto de {} aún no está guardado.");
// These labels are put into kSecretMissing and kSecretNotSaved in the middle of a sentence, which
// is why they start in lower case and carry their article.
CORVANE_TEXT(kLabelVariable, "mcp.store.label_variable", "variabila „{}”", "the variable “{}”", "la variabile «{}»",
             "la variable «{}»");
CORVANE_TEXT(kLabelHeader, "mcp.store.label_header", "headerul „{}”", "the header “{}”", "l'header «{}»",
             "el header «{}»");
CORVANE_TEXT(kLabelBearer, "mcp.store.label_bearer", "token-ul Bearer", "the Bearer token", "il token Bearer",
             "el token Bearer");

// Both bounds are in milliseconds. A value outside them is moved to the nearest bound, not
// refused.
constexpr std::uint32_t kTimeoutMin = 1000;
constexpr std::uint32_t kTimeoutMax = 120000;
constexpr std::size_t kNameMax = 60;
// Only this prefix is compared, so a mask may show further characters after it.
constexpr std::string_view kMask = "••••";

bool is_masked(std::string_view value) { return value.starts_with(kMask); }

std::string trimmed(std::string_view s) { return std::string(util::trim(s)); }

// Accepts ASCII letters, digits and "_", with no digit in front: "API_KEY" passes, "2FA" and an
// empty name don't. This also keeps "=" out, which separates name and value in the child's
// environment.
bool valid_variable_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

bool valid_server_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const std::string scheme = util::ascii_lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return false;
  return parsed->has_authority() && !parsed->encoded_host().empty();
}

bool is_stdio_like(McpTransport t) { return t == McpTransport::stdio; }

// Saving, resolving and deleting must all use this same key; with another format, tokens already
// saved would no longer be found.
std::string bearer_key(std::string_view id) { return "mcp:" + std::string(id) + ":bearer"; }

using KeyOf = std::string (*)(std::string_view, std::string_view);

// One list of entries (headers or variables) against the stored list.
Status mask_entries(const SecretVault& vault, std::string_view id, KeyOf key_of, const std::vector<McpKeyValue>& stored,
                    std::vector<McpKeyValue>& entries) {
  // Keys that the new entries still refer to. Whatever the stored entries used beyond these is
  // deleted at the end.
  std::set<std::string> in_use;
  for (auto& e : entries) {
    // An entry that is no longer secret keeps its value as typed. Its key isn't marked as in use,
    // so a secret stored for it earlier is removed below.
    if (!e.secret) continue;
    const std::string key = key_of(id, e.name);
    // Blanking a secret means forgetting it: its key stays out of in_use and the last loop deletes
    // it.
    if (util::trim(e.value).empty()) {
      e.value.clear();
      continue;
    }
    in_use.insert(key);
    // A newly typed secret goes to the vault, and only the mask that comes back stays in the
    // entry.
    if (!is_masked(e.value)) {
      CV_TRY(mask, secret_set(vault, key, e.value));
      e.value = std::move(mask);
      continue;
    }
    CV_TRY(current, secret_get(vault, key));
    // The mask has a secret behind it under this name, so nothing has changed.
    if (current) continue;
    // The entry was renamed with its mask left as shown: move the secret.
    auto old = std::find_if(stored.begin(), stored.end(),
                            [&](const McpKeyValue& s) { return s.secret && s.value == e.value; });
    std::optional<std::string> moved;
    if (old != stored.end()) {
      // Say TOKEN is renamed to API_TOKEN with its mask untouched: nothing is stored under the new
      // name, the stored entry with the same mask is TOKEN, and its secret is copied to the new
      // key. The last loop then deletes the old key.
      auto read = secret_get(vault, key_of(id, old->name));
      if (read) moved = std::move(read).value();
    }
    // With nothing to move, the value is cleared, so the entry doesn't show a mask that has no
    // secret behind it.
    if (!moved) {
      e.value.clear();
      continue;
    }
    CV_TRY(mask, secret_set(vault, key, *moved));
    e.value = std::move(mask);
  }
  // Runs after all entries are done, because a rename still needs to read the secret under its old
  // key.
  for (const auto& s : stored) {
    if (!s.secret) continue;
    const std::string key = key_of(id, s.name);
    if (in_use.count(key) == 0) CV_CHECK(secret_delete(vault, key));
  }
  return {};
}

// Turns one submitted value into the real one. Plain and empty values come back unchanged, so
// settings that were just typed can be resolved before they are saved. A mask needs both a server
// id and a vault entry, and each absence has its own message; label names the field in it.
Result<std::string> resolve_value(const SecretVault& vault, const std::optional<std::string>& id,
                                  const std::string& value, const std::string& key, const std::string& label) {
  if (value.empty() || !is_masked(value)) return value;
  if (!id) return app_error_with_message(codes::missing_key, i18n::tr(kSecretNotSaved, label));
  CV_TRY(found, secret_get(vault, key));
  if (!found) return app_error_with_message(codes::missing_key, i18n::tr(kSecretMissing, label));
  return *found;
}

// A list of [name, value] pairs and not an object, so order and repeated names survive: A=1, B=2
// becomes [["A","1"],["B","2"]].
json::Value pairs_value(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json::Value out = json::Value::array();
  for (const auto& [name, value] : pairs) out.push_back(json::Value::array({name, value}));
  return out;
}

}  // namespace

// Variable names keep their case, since "Path" and "PATH" are different variables. Trimming gives
// the same key whether or not the name has been through validation.
std::string mcp_env_secret_key(std::string_view server_id, std::string_view name) {
  return "mcp:" + std::string(server_id) + ":env:" + trimmed(name);
}

// Lower-cased because HTTP header names ignore case: "X-Api-Key" and "x-api-key" share one secret,
// and changing only the case of a header keeps it.
std::string mcp_header_secret_key(std::string_view server_id, std::string_view name) {
  return "mcp:" + std::string(server_id) + ":header:" + util::ascii_lower(util::trim(name));
}

// Works on its own copy and returns it tidied up, so callers must go on with the result and not
// with what they passed in. The first rule that fails decides the error.
Result<McpServerConfig> mcp_server_validate(McpServerConfig c) {
  c.name = trimmed(c.name);
  if (c.name.empty()) return app_error_invalid_input(i18n::tr(kNameRequired));
  // Counted with utf8_length and not in bytes, so a name with accented letters isn't cut off
  // early.
  if (util::utf8_length(c.name) > kNameMax) return app_error_invalid_input(i18n::tr(kNameTooLong));
  c.url = trimmed(c.url);
  c.command = trimmed(c.command);
  if (c.cwd) {
    c.cwd = trimmed(*c.cwd);
    // A blank folder is stored as no folder, which leaves a single way of saying "not set".
    if (c.cwd->empty()) c.cwd.reset();
  }
  // For example, 0 becomes 1000 and 500000 becomes 120000.
  c.timeout_ms = std::clamp(c.timeout_ms, kTimeoutMin, kTimeoutMax);
  // Only the field that the chosen transport uses has to be valid; the other one is kept as it is.
  if (is_stdio_like(c.transport)) {
    if (c.command.empty()) return app_error_invalid_input(i18n::tr(kCommandRequired));
  } else if (!valid_server_url(c.url)) {
    return app_error_invalid_input(i18n::tr(kBadAddress));
  }
  // A mask isn't blank, so a token saved earlier satisfies this without being typed again.
  if (c.auth == McpAuthKind::bearer && !is_stdio_like(c.transport) && util::trim(c.bearer_token).empty())
    return app_error_invalid_input(i18n::tr(kTokenRequired));
  if (c.auth == McpAuthKind::oauth) return app_error_with_message(codes::coming_soon, i18n::tr(kOauthSoon));
  std::set<std::string> header_names;
  for (auto& h : c.headers) {
    h.name = trimmed(h.name);
    if (!util::is_http_token(h.name))
      return app_error_invalid_input(i18n::tr(kBadHeader, h.name));
    const std::string lower = util::ascii_lower(h.name);
    // Compared in lower case, so "X-Key" and "x-key" count as the same header, matching how their
    // vault keys are built.
    if (!header_names.insert(lower).second) return app_error_invalid_input(i18n::tr(kHeaderTwice, h.name));
    // The bearer token is sent as an Authorization header itself, so a second one would conflict
    // with it.
    if (c.auth == McpAuthKind::bearer && lower == "authorization")
      return app_error_invalid_input(i18n::tr(kAuthorizationWithBearer));
  }
  std::set<std::string> env_names;
  for (auto& e : c.env) {
    e.name = trimmed(e.name);
    if (!valid_variable_name(e.name)) return app_error_invalid_input(i18n::tr(kBadVariable, e.name));
    // Compared with case, unlike headers.
    if (!env_names.insert(e.name).second) return app_error_invalid_input(i18n::tr(kVariableTwice, e.name));
  }
  // Drops a token left over from another kind of authentication, so it isn't saved with the
  // settings.
  if (c.auth != McpAuthKind::bearer) c.bearer_token.clear();
  return c;
}

// Changes config in place, putting secrets in the vault and masks in their fields. Expects
// validated settings; stored is null for a new server, which then has no old secrets to move or
// delete.
Status mcp_server_masked(const SecretVault& vault, std::string_view id, const McpServerConfig* stored,
                         McpServerConfig& config) {
  bool bearer_in_use = false;
  if (config.auth == McpAuthKind::bearer && !util::trim(config.bearer_token).empty()) {
    if (!is_masked(config.bearer_token)) {
      CV_TRY(mask, secret_set(vault, bearer_key(id), config.bearer_token));
      config.bearer_token = std::move(mask);
    } else {
      // A mask with no token behind it stops the save, whereas a header or variable in that state
      // is only cleared.
      CV_TRY(current, secret_get(vault, bearer_key(id)));
      if (!current) return app_error_invalid_input(i18n::tr(kBearerGone));
    }
    bearer_in_use = true;
  }
  const std::vector<McpKeyValue> none;
  CV_CHECK(mask_entries(vault, id, mcp_header_secret_key, stored ? stored->headers : none, config.headers));
  CV_CHECK(mask_entries(vault, id, mcp_env_secret_key, stored ? stored->env : none, config.env));
  // Reached when the authentication isn't bearer or the token is blank. It comes after both lists,
  // so an error in them leaves the saved token in place.
  if (!bearer_in_use) CV_CHECK(secret_delete(vault, bearer_key(id)));
  return {};
}

// Resolves only what the transport uses: variables for stdio, headers and the bearer token
// otherwise. Without an id, as for settings not saved yet, typed values still work and a mask
// gives an error.
Result<McpResolvedConfig> mcp_resolve_secrets(const SecretVault& vault, const std::optional<std::string>& id,
                                              const McpServerConfig& config) {
  McpResolvedConfig out;
  out.url = trimmed(config.url);
  out.command = config.command;
  out.args = config.args;
  out.cwd = config.cwd;
  out.transport = config.transport;
  // Without an id this is only a filler for building keys: resolve_value returns before it reads
  // the vault.
  const std::string sid = id.value_or("");
  if (config.transport == McpTransport::stdio) {
    for (const auto& e : config.env) {
      std::string value = e.value;
      if (e.secret) {
        CV_TRY(v, resolve_value(vault, id, e.value, mcp_env_secret_key(sid, e.name),
                                i18n::tr(kLabelVariable, trimmed(e.name))));
        value = std::move(v);
      }
      // Empty values are kept here, since a variable set to nothing differs from one that isn't
      // set.
      out.env.emplace_back(e.name, std::move(value));
    }
    return out;
  }
  for (const auto& h : config.headers) {
    const std::string name = trimmed(h.name);
    if (name.empty()) continue;
    std::string value = h.value;
    if (h.secret) {
      CV_TRY(v, resolve_value(vault, id, h.value, mcp_header_secret_key(sid, h.name), i18n::tr(kLabelHeader, name)));
      value = std::move(v);
    }
    // Unlike variables, headers without a value are left out of the request altogether.
    if (value.empty()) continue;
    out.headers.emplace_back(name, std::move(value));
  }
  if (config.auth == McpAuthKind::bearer && !util::trim(config.bearer_token).empty()) {
    CV_TRY(token, resolve_value(vault, id, config.bearer_token, bearer_key(sid), i18n::tr(kLabelBearer)));
    // Normalized after resolving, so a token that was saved with its "Bearer " prefix or quotes
    // works as well.
    out.bearer = bearer_token_normalize(token);
  }
  return out;
}

// Needs the configuration as it was stored, because the entry names are part of the vault keys.
// The bearer key is deleted whatever the current kind of authentication.
Status mcp_server_secrets_delete(const SecretVault& vault, std::string_view id, const McpServerConfig& config) {
  CV_CHECK(secret_delete(vault, bearer_key(id)));
  for (const auto& h : config.headers)
    if (h.secret) CV_CHECK(secret_delete(vault, mcp_header_secret_key(id, h.name)));
  for (const auto& e : config.env)
    if (e.secret) CV_CHECK(secret_delete(vault, mcp_env_secret_key(id, e.name)));
  return {};
}

// A missing token or folder becomes null and not an empty string. The resolved secrets appear here
// in plain text, so the result must be handled as a secret.
json::Value mcp_resolved_config_json(const McpResolvedConfig& c) {
  json::Value v = json::Value::object();
  v["url"] = c.url;
  v["headers"] = pairs_value(c.headers);
  v["command"] = c.command;
  v["args"] = c.args;
  v["env"] = pairs_value(c.env);
  v["bearer"] = c.bearer ? json::Value(*c.bearer) : json::Value();
  v["cwd"] = c.cwd ? json::Value(*c.cwd) : json::Value();
  v["transport"] = std::string(json::enum_text(c.transport));
  return v;
}

// Two configurations get the same fingerprint when all the parts below agree, the timeout
// included. The parts are told apart by position alone, so reordering, adding or removing one
// changes the fingerprint of every server.
std::string mcp_config_fingerprint(const McpResolvedConfig& c, std::uint32_t timeout_ms) {
  // Indexed by the enum's numeric value, so the order here must follow the order in which
  // McpTransport declares its values.
  static constexpr const char* kTransport[] = {"Http", "Sse", "Stdio"};
  json::Value v = json::Value::array();
  v.push_back(kTransport[static_cast<int>(c.transport)]);
  v.push_back(c.url);
  v.push_back(pairs_value(c.headers));
  // null holds the place of a missing token, which keeps the later parts at their positions.
  v.push_back(c.bearer ? json::Value(*c.bearer) : json::Value());
  v.push_back(c.command);
  v.push_back(c.args);
  v.push_back(c.cwd ? json::Value(*c.cwd) : json::Value());
  v.push_back(pairs_value(c.env));
  v.push_back(timeout_ms);
  return mcp_sha256_hex(json::dump(v), 12);
}

// Peels spaces, a "Bearer " prefix and matching quotes off a pasted token, in any nesting. For
// "Bearer 'abc'" inside double quotes, the first round removes the outer quotes, the second the
// prefix and the single quotes, and the third changes nothing and returns abc.
std::string bearer_token_normalize(std::string_view token) {
  static constexpr std::pair<std::string_view, std::string_view> kQuotes[] = {
      {"\"", "\""}, {"'", "'"}, {"\u201C", "\u201D"}, {"\u201E", "\u201D"}, {"`", "`"}};
  std::string text(token);
  while (true) {
    std::string round = trimmed(text);
    if (round.starts_with("Bearer ") || round.starts_with("bearer ")) round = trimmed(std::string_view(round).substr(7));
    for (const auto& [open, close] : kQuotes) {
      // The length check keeps a lone quote character from being taken as both the opening and the
      // closing one.
      if (round.size() >= open.size() + close.size() && round.starts_with(open) && round.ends_with(close))
        round = trimmed(std::string_view(round).substr(open.size(), round.size() - open.size() - close.size()));
    }
    // Each round that changes the text makes it shorter, so the loop comes to an end.
    if (round == text) return round;
    text = std::move(round);
  }
}

// Asks again when the transport, command, arguments or folder differ from what was stored.
// Renaming the server needs no confirmation; going from "npx" to "node", or from HTTP to stdio,
// does.
bool mcp_command_needs_confirmation(const McpServerConfig* stored, const McpServerConfig& config) {
  if (config.transport != McpTransport::stdio) return false;
  if (!stored) return true;
  return stored->transport != config.transport || stored->command != config.command || stored->args != config.args ||
         stored->cwd != config.cwd;
}

std::string mcp_command_line_display(const McpServerConfig& config) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += ' ';
    // Quotes make the bounds of a part visible: npx with the arguments -y, "my dir" and an empty
    // one shows as npx -y "my dir" "".
    if (part.empty() || util::contains_white_space(part)) {
      out += '"';
      out += part;
      out += '"';
    } else {
      out += part;
    }
  };
  add(util::trim(config.command));
  for (const auto& a : config.args) add(a);
  return out;
}

AppError mcp_confirm_command_text(const McpServerConfig& config) {
  return app_error_with_message("confirmation_required", i18n::tr(kConfirmCommand, mcp_command_line_display(config)));
}

// Merges the stored row with what is known from a running connection. Live tools win over the
// stored list even when they are empty, and the stored list is used only when there is no live
// one.
McpServerView mcp_server_view(const std::optional<McpServerStatus>& live_status,
                              const std::optional<std::vector<McpToolInfo>>& live_tools, const db::McpServerRow& row,
                              const db::McpUsesMap& uses) {
  McpServerView v;
  v.id = row.id;
  v.prefix = row.prefix;
  mcp_view_set_config(v, row.config);
  v.tools = live_tools ? *live_tools : row.tools;
  v.tools_at = row.tools_at;
  v.status = live_status.value_or(McpServerStatus{});
  // Set after the live status, so a disabled server shows as disabled even if a connection still
  // reports something else.
  if (!row.config.enabled) v.status = McpServerStatus{.state = McpServerState::disabled};
  if (auto it = uses.find(row.id); it != uses.end()) v.used_by = it->second;
  v.created_at = row.created_at;
  v.updated_at = row.updated_at;
  return v;
}

// No saved list means that no server is waiting for confirmation.
Result<bool> mcp_server_unconfirmed(db::DbLock& db, const std::string& server_id) {
  return db::with_db(db, [&](db::Connection& conn) -> Result<bool> {
    CV_TRY(list, db::settings_get_private<std::vector<std::string>>(conn, db::keys::kMcpUnconfirmed));
    return list && std::find(list->begin(), list->end(), server_id) != list->end();
  });
}

namespace {

// Reads and writes the list within one with_db call. Removing the last id deletes the setting
// instead of leaving an empty list, and a missing list counts as done.
Status unconfirmed_remove(db::DbLock& db, const std::string& id) {
  return db::with_db(db, [&](db::Connection& conn) -> Status {
    CV_TRY(list, db::settings_get_private<std::vector<std::string>>(conn, db::keys::kMcpUnconfirmed));
    if (!list) return {};
    std::erase(*list, id);
    if (list->empty()) return db::settings_remove_private(conn, db::keys::kMcpUnconfirmed);
    return db::settings_set_private(conn, db::keys::kMcpUnconfirmed, *list);
  });
}

}  // namespace

// Saves a new server when server_id is empty and updates an existing one otherwise. The vault and
// the database are left alone until validation and confirmation have passed, so a caller that gets
// the confirmation error can call again with confirm_command set.
Result<McpSaveResult> mcp_server_persist(
    db::DbLock& db, const SecretVault& vault, const std::optional<std::string>& server_id, McpServerConfig input,
    bool confirm_command, const McpLiveStatus& live_status) {
  CV_TRY(config, mcp_server_validate(std::move(input)));
  std::optional<db::McpServerRow> stored;
  if (server_id) {
    CV_TRY(row, db::db_mcp_server_get_locked(db, *server_id));
    stored = std::move(row);
  }
  const McpServerConfig* stored_config = stored ? &stored->config : nullptr;
  // An imported server that starts a program counts as a new command line
  // until it has been confirmed once on this computer.
  bool listed = false;
  if (stored) {
    CV_TRY(waiting, mcp_server_unconfirmed(db, *server_id));
    listed = waiting;
  }
  // Passing null for a listed server makes the check treat it as new, so even an unchanged command
  // line has to be confirmed.
  if (mcp_command_needs_confirmation(listed ? nullptr : stored_config, config) && !confirm_command) {
    return mcp_confirm_command_text(config);
  }
  // The id is needed before the row exists, because the vault keys for the secrets contain it.
  const std::string id = server_id ? *server_id : uuid_v4_text();
  // Compared as submitted: a secret left as its mask is unchanged, a newly
  // typed one is a change even when its mask would read the same.
  const bool changed = stored && !(stored->config == config);
  // Must stay between the comparison above and the write below: earlier, typed secrets would
  // already be masks when compared; later, they would reach the database in plain text.
  CV_CHECK(mcp_server_masked(vault, id, stored_config, config));
  if (!stored) {
    CV_TRY(row, db::with_db(db, [&](db::Connection& conn) { return db::mcp_server_insert(conn, id, config); }));
    (void)row;
  } else {
    CV_TRY(row, db::with_db(db, [&](db::Connection& conn) { return db::mcp_server_save_config(conn, id, config); }));
    (void)row;
  }
  // Done only after the row was saved, so a failed save leaves the server waiting for
  // confirmation.
  if (listed) CV_CHECK(unconfirmed_remove(db, id));
  // Read back from the database, so the caller gets the row as stored, with its masks.
  CV_TRY(view, mcp_server_view_read(db, id, live_status));
  // changed is false for a new server, as there was nothing to compare it with.
  return McpSaveResult{std::move(view), changed};
}

// Reads the row and its uses in one with_db call and asks the live callbacks there too. Either
// callback may be unset, which counts as no live data.
Result<McpServerView> mcp_server_view_read(db::DbLock& db, const std::string& server_id,
                                           const McpLiveStatus& live_status, const McpLiveTools& live_tools) {
  return db::with_db(db, [&](db::Connection& conn) -> Result<McpServerView> {
    CV_TRY(row, db::mcp_server_get(conn, server_id));
    CV_TRY(uses, db::mcp_server_uses(conn));
    std::optional<McpServerStatus> live = live_status ? live_status(server_id) : std::nullopt;
    std::optional<std::vector<McpToolInfo>> tools = live_tools ? live_tools(server_id) : std::nullopt;
    return mcp_server_view(live, tools, row, uses);
  });
}

}  // namespace corvane
