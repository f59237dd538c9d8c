/*
 * Guesses from a fixed keyword list whether an instruction asks for an action, and turns an MCP
 * server's error into a sentence for the user. The guess lower-cases the whole text before
 * searching it. The error wording is chosen by the error's code and, for refused access, by its
 * message too. Neither function keeps state between calls.
 */
#include "engine/after_call/tool_texts.hpp"

#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/small_text.hpp"

namespace corvane::engine {

namespace texts {
// clang-format off
CORVANE_TEXT(kMcpMissingKey, "telephony.mcp.missing_key",
             "Serverul MCP {}: {} (Setări → Servere MCP)", "MCP server {}: {} (Settings → MCP servers)",
             "Server MCP {}: {} (Impostazioni → Server MCP)", "Servidor MCP {}: {} (Ajustes → Servidores MCP)");
// This text and the 401 one have a single placeholder, the server name; the error's own message is
// not shown in them.
CORVANE_TEXT(kMcpForbidden, "telephony.mcp.forbidden",
             "Serverul MCP {} a refuzat accesul (403): token-ul nu are drepturile necesare; verifică-l în Setări → Servere MCP.",
             "The MCP server {} denied access (403): the token doesn't have the required permissions; check it in Settings → MCP servers.",
             "Il server MCP {} ha negato l'accesso (403): il token non ha i permessi necessari; controllalo in Impostazioni → Server MCP.",
             "El servidor MCP {} ha denegado el acceso (403): el token no tiene los permisos necesarios; compruébalo en Ajustes → Servidores MCP.");
CORVANE_TEXT(kMcpUnauthorized, "telephony.mcp.unauthorized",
             "Serverul MCP {} a refuzat autentificarea (401): verifică token-ul în Setări → Servere MCP.",
             "The MCP server {} rejected the authentication (401): check the token in Settings → MCP servers.",
             "Il server MCP {} ha rifiutato l'autenticazione (401): controlla il token in Impostazioni → Server MCP.",
             "El servidor MCP {} ha rechazado la autenticación (401): comprueba el token en Ajustes → Servidores MCP.");
// The first placeholder is the quoted server name, the second the error's message.
CORVANE_TEXT(kMcpNotConnected, "telephony.mcp.not_connected",
             "Serverul MCP {} nu s-a conectat: {}", "The MCP server {} didn't connect: {}",
             "Il server MCP {} non si è connesso: {}", "El servidor MCP {} no se ha conectado: {}");
// clang-format on
}  // namespace texts

namespace {

// Lower case; a trailing blank is part of a keyword where it has one.
constexpr std::array<std::string_view, 34> kToolKeywords = {
    "instrument", "tool",     "mcp",      "creeaz",     "crează",  "creaza",  "crea ",   "adaug",     "inregistr",
    "înregistr",  "trimit",   "trimite",  "salveaz",    "actualiz", "notific", "apeleaz", "programeaz", "rezerv",
    "deschide",   "marcheaz", "noteaz",   "introdu",    "completeaz", "șterge", "sterge",  "anuleaz",   "send",
    "create",     "add ",     "save",     "update",     "record",  "log ",    "post "};

// ICU lowers letters outside ASCII as well, so "Șterge" becomes "șterge" and meets its keyword.
// The root locale keeps the result independent of the system's language; under Turkish rules "I"
// would become a dotless "ı" and "INSTRUMENT" would no longer match.
std::string full_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool after_call_tool_hint(std::string_view instruction) {
  // The blank at the end lets keywords that end in one match the last word: "Write a log" becomes
  // " write a log ", which holds "log ".
  const std::string padded = " " + full_lower(instruction) + " ";
  for (std::string_view keyword : kToolKeywords) {
    // Many keywords are stems, so "salveaz" finds both "salvează" and "salveaza". A hit inside a
    // longer word counts too, as "update" does in "updated".
    if (padded.find(keyword) != std::string::npos) return true;
  }
  return false;
}

std::string mcp_server_error_text(std::string_view name, const AppError& error) {
  const std::string quoted = util::quote_localized(name);
  if (error.is(codes::missing_key)) return i18n::tr(texts::kMcpMissingKey, quoted, error.message);
  if (error.is(codes::unauthorized)) {
    // Both refusals arrive under the same code, so only the message can tell them apart. The test
    // is a plain search: "403" anywhere in the message selects the permissions text.
    if (error.message.find("403") != std::string::npos) return i18n::tr(texts::kMcpForbidden, quoted);
    return i18n::tr(texts::kMcpUnauthorized, quoted);
  }
  return i18n::tr(texts::kMcpNotConnected, quoted, error.message);
}

}  // namespace corvane::engine
