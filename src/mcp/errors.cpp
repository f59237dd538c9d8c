/*
 * Closes MCP sessions, reports how they ended, and turns connection, HTTP and request failures
 * into translated errors for the interface. A failure's message and causes are joined into one
 * string and searched, in lower case, for the words of an ordered table; the first matching row
 * gives the error code and text, and without a match the joined string itself is shown, shortened.
 * A refused session or a request that may have run is recognised by a flag on the error, which is
 * tested before the words. Where an address parses, messages name the server by host and port
 * alone.
 */
#include "mcp/errors.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <utility>

#include "i18n/phrase.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "mcp/http.hpp"
#include "mcp/store.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kModule = "mcp/errors";

namespace errors_texts {
// The 401 and 403 texts have no placeholder, so their rows in the table pass no host. The other
// texts have one or two, filled in order in every language.
CORVANE_TEXT(
    k401, "mcp.error.401",
    "Serverul MCP a refuzat autentificarea (HTTP 401): token-ul nu se potrivește cu cel de pe server. Verifică "
    "să nu aibă ghilimele sau spații în plus; dacă serverul cere alt header decât Authorization, alege la "
    "Autentificare „Headere personalizate”.",
    "The MCP server rejected authentication (HTTP 401): the token doesn't match the one on the server. Check "
    "it has no extra quotes or spaces; if the server expects a header other than Authorization, choose "
    "“Custom headers” under Authentication.",
    "Il server MCP ha rifiutato l'autenticazione (HTTP 401): il token non corrisponde a quello sul server. "
    "Controlla che non abbia virgolette o spazi in più; se il server richiede un header diverso da "
    "Authorization, scegli «Header personalizzati» in Autenticazione.",
    "El servidor MCP ha rechazado la autenticación (HTTP 401): el token no coincide con el del servidor. "
    "Comprueba que no tenga comillas o espacios de más; si el servidor requiere un header distinto de "
    "Authorization, elige «Headers personalizados» en Autenticación.");
CORVANE_TEXT(k403, "mcp.error.403", "Serverul MCP a refuzat accesul (HTTP 403): token-ul nu are drepturile necesare.",
             "The MCP server denied access (HTTP 403): the token doesn't have the required permissions.",
             "Il server MCP ha negato l'accesso (HTTP 403): il token non ha i permessi necessari.",
             "El servidor MCP ha denegado el acceso (HTTP 403): el token no tiene los permisos necesarios.");
CORVANE_TEXT(kDns, "mcp.error.dns", "Nu am găsit serverul „{}” (DNS). Verifică adresa.",
             "Couldn't find the server “{}” (DNS). Check the address.",
             "Server «{}» non trovato (DNS). Controlla l'indirizzo.",
             "No se ha encontrado el servidor «{}» (DNS). Comprueba la dirección.");
CORVANE_TEXT(kRefused, "mcp.error.refused", "Conexiune refuzată la {}: serverul nu rulează sau portul e greșit.",
             "Connection refused by {}: the server isn't running or the port is wrong.",
             "Connessione rifiutata da {}: il server non è in esecuzione o la porta è sbagliata.",
             "Conexión rechazada por {}: el servidor no se está ejecutando o el puerto es incorrecto.");
CORVANE_TEXT(kTls, "mcp.error.tls", "Certificatul TLS al serverului {} nu este valid.",
             "The TLS certificate of the server {} isn't valid.", "Il certificato TLS del server {} non è valido.",
             "El certificado TLS del servidor {} no es válido.");
CORVANE_TEXT(kTimeout, "mcp.error.timeout", "Serverul MCP {} nu a răspuns la timp.",
             "The MCP server {} didn't respond in time.", "Il server MCP {} non ha risposto in tempo.",
             "El servidor MCP {} no ha respondido a tiempo.");
CORVANE_TEXT(
    k404, "mcp.error.404",
    "Adresa nu există pe serverul {} (HTTP 404). Verifică URL-ul (de obicei se termină în /mcp sau /sse).",
    "The address doesn't exist on the server {} (HTTP 404). Check the URL (it usually ends in /mcp or /sse).",
    "L'indirizzo non esiste sul server {} (HTTP 404). Controlla l'URL (di solito termina con /mcp o /sse).",
    "La dirección no existe en el servidor {} (HTTP 404). Comprueba la URL (normalmente termina en /mcp o /sse).");
CORVANE_TEXT(k405, "mcp.error.405", "Serverul {} nu acceptă MCP la această adresă (HTTP 405).",
             "The server {} doesn't accept MCP at this address (HTTP 405).",
             "Il server {} non accetta MCP a questo indirizzo (HTTP 405).",
             "El servidor {} no acepta MCP en esta dirección (HTTP 405).");
CORVANE_TEXT(kInterrupted, "mcp.error.interrupted", "Conexiunea cu {} s-a întrerupt.",
             "The connection to {} was interrupted.", "La connessione con {} si è interrotta.",
             "La conexión con {} se ha interrumpido.");
// Takes two values, the server's label and then the error's message; a translation has to keep
// them in that order.
CORVANE_TEXT(kSessionRefused, "mcp.error.session_refused",
             "Serverul MCP {} a refuzat sesiunea: a răspuns la notifications/initialized cu {}.",
             "The MCP server {} refused the session: it answered notifications/initialized with {}.",
             "Il server MCP {} ha rifiutato la sessione: ha risposto a notifications/initialized con {}.",
             "El servidor MCP {} ha rechazado la sesión: ha respondido a notifications/initialized con {}.");
CORVANE_TEXT(kSessionUnanswered, "mcp.error.session_unanswered",
             "Serverul MCP {} a refuzat sesiunea: nu a răspuns la notifications/initialized ({}).",
             "The MCP server {} refused the session: it didn't answer notifications/initialized ({}).",
             "Il server MCP {} ha rifiutato la sessione: non ha risposto a notifications/initialized ({}).",
             "El servidor MCP {} ha rechazado la sesión: no ha respondido a notifications/initialized ({}).");
CORVANE_TEXT(kOther, "mcp.error.other", "Conectarea la serverul MCP a eșuat: {}",
             "Connecting to the MCP server failed: {}", "Connessione al server MCP non riuscita: {}",
             "La conexión al servidor MCP ha fallado: {}");
}  // namespace errors_texts

// One row of the classification table: it matches when at least one of its words occurs anywhere
// in the lower-cased failure text, so the words themselves must be written in lower case.
struct Rule {
  std::vector<std::string_view> words;
  std::string_view code;
  const i18n::Text* text;
  // Has to agree with the text: true exactly when it holds a placeholder for the server's label.
  bool with_host;
};

// Order decides between rows that both match. "error sending request: connection refused" fits the
// fourth row and the last one, and is told as a refused connection because the last row, with the
// most general words, comes after the specific causes. The 401 row must stay first, since
// mcp_connect_error_text ties auth_required to index 0.
const std::array<Rule, 9>& rules() {
  static const std::array<Rule, 9> table = {{
      {{"auth required", "401", "unauthorized"}, codes::unauthorized, &errors_texts::k401, false},
      {{"insufficient scope", "403", "forbidden"}, codes::unauthorized, &errors_texts::k403, false},
      {{"dns error", "failed to lookup address", "nodename nor servname", "no such host", "name or service not known"},
       codes::network,
       &errors_texts::kDns,
       true},
      {{"connection refused", "actively refused"}, codes::network, &errors_texts::kRefused, true},
      {{"certificate", "tls handshake"}, codes::network, &errors_texts::kTls, true},
      {{"timed out", "timeout"}, codes::timeout, &errors_texts::kTimeout, true},
      {{"404", "not found"}, codes::provider, &errors_texts::k404, true},
      {{"405", "method not allowed"}, codes::provider, &errors_texts::k405, true},
      {{"error sending request", "connection reset", "connection closed"},
       codes::network,
       &errors_texts::kInterrupted,
       true},
  }};
  return table;
}

// Searches the original text and builds a new string, so a replacement that contains the searched
// text isn't replaced again. With "see ab, ab" and "ab" to "abc", the matches at 4 and 8 give "see
// abc, abc".
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  // An empty search text would match at every position without moving forward, and the loop would
  // never end.
  if (what.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out += with;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

// Moves the connection into shared ownership so that both forms share one closing sequence.
asio::awaitable<void> mcp_session_close(McpConnection conn) {
  co_await mcp_session_close(std::make_shared<McpConnection>(std::move(conn)));
}

// Asks the session to close, waits up to kMcpCloseLimit for it to end, then kills it in either
// case; running out of time only adds a warning. A missing connection or session is a no-op. The
// pointer is taken by value so that the coroutine keeps the connection alive while suspended.
asio::awaitable<void> mcp_session_close(std::shared_ptr<McpConnection> conn) {
  if (!conn || !conn->session) co_return;
  conn->watch.reset();
  // A copy of its own, because another holder of the connection could change conn->session during
  // the wait below.
  auto session = conn->session;
  session->close();
  // The deadline is read from the session's own clock, the one wait_ended is given a time of.
  const bool ended = co_await session->wait_ended(session->clock().now() + kMcpCloseLimit);
  if (!ended) log::warn(kModule, "mcp: sesiunea nu s-a închis în {} s; o opresc", kMcpCloseLimit.count());
  session->kill();
}

// A connection without a session counts as closed here, whereas mcp_session_lost answers false for
// it.
bool mcp_session_closed(const McpConnection& conn) { return !conn.session || conn.session->closed(); }

// Recognises the loss by comparing the whole end message with kMcpSessionGone, so a session that
// ended with that text extended or reworded isn't reported as lost.
bool mcp_session_lost(const McpConnection& conn) {
  return conn.session && conn.session->closed() && conn.session->end_reason().message == kMcpSessionGone;
}

// Gives the refusal with the time the session ended; none without a session, while it still runs,
// or when it ended for another reason.
std::optional<McpSessionRefusal> mcp_session_refused(const McpConnection& conn) {
  if (!conn.session) return std::nullopt;
  const auto at = conn.session->ended_at();
  if (!at) return std::nullopt;
  McpError why = conn.session->end_reason();
  if (!why.session_refused) return std::nullopt;
  return McpSessionRefusal{std::move(why), *at};
}

// Appends the causes in order, separated by ": ". The message "request failed" with the causes
// "connection refused" and "refused" gives "request failed: connection refused".
std::string error_with_sources_text(const McpError& error) {
  std::string text = error.message;
  for (const auto& cause : error.causes) {
    // Compared with everything joined so far, not just the message; an empty cause is skipped too,
    // since it is found in any text.
    if (text.find(cause) != std::string::npos) continue;
    text += ": ";
    text += cause;
  }
  return text;
}

// Both text and description are searched, but only text is shown when no row matches. An empty
// address leaves the host empty in the message.
AppError mcp_connect_error_text(std::string_view text, std::string_view description, std::string_view address,
                                bool auth_required) {
  const std::string haystack = util::ascii_lower(std::string(text) + " " + std::string(description));
  const std::string host = address.empty() ? std::string() : mcp_server_address_label(address);
  for (std::size_t i = 0; i < rules().size(); ++i) {
    const Rule& r = rules()[i];
    // auth_required selects the 401 row whatever the words say, ahead of all other rows.
    bool hit = i == 0 && auth_required;
    for (auto w : r.words) hit = hit || haystack.find(w) != std::string::npos;
    if (!hit) continue;
    return app_error_phrase(r.code, r.with_host ? i18n::phrase(*r.text, host) : i18n::phrase(*r.text));
  }
  std::string detail(text);
  // Done before shortening: an address cut in the middle would no longer match and would stay in
  // the message.
  if (!address.empty()) detail = replace_all(std::move(detail), address, host);
  // The limit of 300 covers the detail alone; the translated words around it come on top.
  return app_error_phrase(codes::provider, i18n::phrase(errors_texts::kOther, util::truncate_with_ellipsis(detail, 300)));
}

AppError mcp_error_classify(const McpError& error, std::string_view address, bool auth_required) {
  // Tested before the words, since a refusal whose message mentions 401 or a timeout would
  // otherwise be told as that failure and not as a refused session.
  if (error.session_refused) {
    const std::string host = address.empty() ? std::string() : mcp_server_address_label(address);
    // No status line came: the server never answered the session's start.
    const i18n::Text& text = error.http_status == 0 ? errors_texts::kSessionUnanswered : errors_texts::kSessionRefused;
    return app_error_phrase(codes::provider, i18n::phrase(text, host, i18n::phrase_from_words(error.message)));
  }
  return mcp_connect_error_text(error_with_sources_text(error), error.description(), address, auth_required);
}

// Converts the HTTP error first, then goes straight to the word table, without the session_refused
// branch of mcp_error_classify.
AppError mcp_error_classify_c(const HttpError& error, std::string_view address, bool auth_required) {
  const McpError failure = mcp_http_failure(error);
  // The client's own text is in the interface language; its causes carry
  // the words the rules look for.
  return mcp_connect_error_text(error_with_sources_text(failure), failure.message, address, auth_required);
}

// The may_have_run test comes first, so a written request that timed out gets the network code and
// its own text, not the timeout row.
AppError mcp_request_error_classify(const McpError& error, std::string_view address, bool auth_required) {
  // A request written and left without an answer was not refused: told as
  // "could not reach", it would be asked for again.
  if (error.may_have_run)
    return app_error_phrase(codes::network, i18n::phrase(texts::kHttpMayHaveRun, i18n::phrase_from_words(error.message)));
  return mcp_error_classify(error, address, auth_required);
}

// For failures while connecting: unlike mcp_request_error_classify, it doesn't consult
// may_have_run.
AppError mcp_connect_error_classify(const McpError& error, std::string_view address, bool auth_required) {
  return mcp_error_classify(error, address, auth_required);
}

// Host, plus the port when it isn't the scheme's default: https with 443 gives "host", https with
// 8443 "host:8443", and http with 443 "host:443". Path, query and user info are dropped.
std::string mcp_server_address_label(std::string_view address) {
  auto url = boost::urls::parse_uri(address);
  // Text that isn't a full URI with a host comes back unchanged, so callers still have something
  // to name the server by.
  if (!url || !url->has_authority() || url->host().empty()) return std::string(address);
  std::string label(url->host());
  if (url->has_port()) {
    const std::string scheme = util::ascii_lower(url->scheme());
    const std::string port(url->port());
    const bool is_default = ((scheme == "http" || scheme == "ws") && port == "80") ||
                            ((scheme == "https" || scheme == "wss") && port == "443");
    // A URI may end its authority in a bare colon; the port is then present but empty, and no
    // colon is added.
    if (!port.empty() && !is_default) label += ":" + port;
  }
  return label;
}

// Fills only the command and arguments of a temporary configuration, so the line is formatted by
// the same function as a stored server's.
std::string command_line_text(std::string_view command, const std::vector<std::string>& args) {
  McpServerConfig config;
  config.command = std::string(command);
  config.args = args;
  return mcp_command_line_display(config);
}

}  // namespace corvane
