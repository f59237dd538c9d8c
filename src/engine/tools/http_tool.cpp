/*
 * Turns a tool definition and the model's JSON arguments into one HTTP request, sends it once and
 * words the answer for the model. http_tool_run first asks http_tool_needs_vault where the
 * building may run, then http_tool_request_build yields either a request or a text explaining why
 * there is none. Each argument ends up in one part of the request: the address if a placeholder
 * names it, otherwise the body or the query, depending on the method. The header rules are shared
 * by the vault check and the builder and have to stay the same in both.
 */
#include "engine/tools/http_tool.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "i18n/phrase.hpp"
#include "json/arg_text.hpp"
#include "json/record.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane::engine {
namespace {

using Texts = std::array<std::string_view, 4>;
// The index order is Romanian, English, Italian, Spanish; a number above 3 reads the Romanian
// text.
std::string_view in(const Texts& texts, std::uint8_t lang) { return texts[lang <= 3 ? lang : 0]; }

// A secret header whose value starts with this mark doesn't carry the secret itself; the real
// value has to be read from the vault.
constexpr std::string_view kMask = "••••";

constexpr Texts kArgsNotJson = {"Argumentele instrumentului nu sunt JSON valid.", "The tool arguments aren't valid JSON.",
                                "Gli argomenti dello strumento non sono JSON valido.",
                                "Los argumentos de la herramienta no son JSON válido."};
constexpr Texts kArgsNotObject = {"Argumentele instrumentului trebuie să fie un obiect JSON.",
                                  "The tool arguments must be a JSON object.",
                                  "Gli argomenti dello strumento devono essere un oggetto JSON.",
                                  "Los argumentos de la herramienta deben ser un objeto JSON."};
constexpr Texts kSecretNotSaved = {"Headerul secret „{}” nu este salvat încă.", "The secret header \"{}\" isn't saved yet.",
                                   "L'header segreto «{}» non è ancora salvato.",
                                   "El header secreto «{}» aún no está guardado."};
constexpr Texts kSecretMissing = {
    "Lipsește valoarea secretă a headerului „{}”. Salvează din nou instrumentul.",
    "The secret value of header \"{}\" is missing. Save the tool again.",
    "Manca il valore segreto dell'header «{}». Salva di nuovo lo strumento.",
    "Falta el valor secreto del header «{}». Guarda de nuevo la herramienta."};
constexpr Texts kTimedOut = {"Serviciul nu a răspuns în {} ms.", "The service didn't respond within {} ms.",
                             "Il servizio non ha risposto entro {} ms.", "El servicio no ha respondido en {} ms."};
constexpr Texts kUnreachable = {"Nu am putut contacta serviciul: {}", "Couldn't reach the service: {}",
                                "Impossibile contattare il servizio: {}",
                                "No se ha podido contactar con el servicio: {}"};
constexpr Texts kNoAnswer = {"Serviciul nu a răspuns: {}", "The service didn't answer: {}",
                             "Il servizio non ha risposto: {}", "El servicio no ha respondido: {}"};
constexpr Texts kHttpError = {"Eroare HTTP {}: {}", "HTTP error {}: {}", "Errore HTTP {}: {}", "Error HTTP {}: {}"};

// Both conditions count. A secret header holding a value without the mark is sent with that value,
// and a header not flagged secret is sent as written even if it begins with the mark.
bool masked_secret(const ToolHeader& h) { return h.secret && h.value.starts_with(kMask); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so the loop below would never end.
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // isn't replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string_view method_text(HttpMethod m) { return json::enum_text(m); }

}  // namespace

std::string webhook_value_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // The unsigned type matters: a negative char would give a negative index into kHex after the
  // shift. The letter ș, bytes C8 99, becomes %C8%99, and a space becomes %20.
  for (unsigned char c : bytes) {
    // Spelled-out ASCII ranges keep the result independent of the locale, which functions such as
    // isalnum are not.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Mirrors the builder, which returns before any vault read when there is no agent id and skips
// headers with a blank name. If the two drift apart, a vault read could run outside the blocking
// pool.
bool http_tool_needs_vault(const ToolDef& tool, const std::optional<std::string>& agent_id) {
  if (!agent_id) return false;
  return std::any_of(tool.headers.begin(), tool.headers.end(), [](const ToolHeader& h) {
    return masked_secret(h) && !util::trim(h.name).empty();
  });
}

// Works in a fixed order: arguments, address, headers, then body or query. The first problem ends
// it with a text, so a request is returned only when complete.
std::variant<HttpToolRequest, std::string> http_tool_request_build(const ToolDef& tool, std::string_view arguments,
                                                                  const std::optional<std::string>& agent_id,
                                                                  const SecretVault& vault,
                                                                  std::uint8_t text_language) {
  const std::uint8_t lang = text_language <= 3 ? text_language : 0;
  json::Value args = json::Value::object();
  if (!util::trim(arguments).empty()) {
    auto parsed = json::parse(arguments);
    if (!parsed) return std::string(in(kArgsNotJson, lang));
    if (!parsed.value().is_object()) return std::string(in(kArgsNotObject, lang));
    args = std::move(parsed).value();
  }

  HttpToolRequest request;
  request.method = tool.method;
  request.url = std::string(util::trim(tool.url));
  // Arguments placed in the address are noted and removed after the loop, since erasing one inside
  // it would invalidate the iterator the loop advances.
  std::vector<std::string> used;
  for (auto it = args.begin(); it != args.end(); ++it) {
    // With the address ending in /orders/{id} and arguments id "A 7" and note "x", the address
    // ends in /orders/A%207 and only note is left for the body or query.
    const std::string placeholder = "{" + it.key() + "}";
    if (request.url.find(placeholder) == std::string::npos) continue;
    // Every occurrence is filled. Encoding also turns braces into %7B and %7D, so a value can't
    // form a placeholder that a later argument would fill.
    replace_all(request.url, placeholder, webhook_value_encode(json::json_value_text(it.value())));
    used.push_back(it.key());
  }
  for (const auto& key : used) args.erase(key);

  for (const ToolHeader& header : tool.headers) {
    const std::string name(util::trim(header.name));
    if (name.empty()) continue;
    std::string value;
    if (!masked_secret(header)) {
      value = header.value;
    } else {
      // Vault entries are keyed by agent, so an agent not saved yet has nowhere to read the secret
      // from.
      if (!agent_id) return fmt::format(fmt::runtime(in(kSecretNotSaved, lang)), name);
      auto stored = secret_get(vault, agent_tool_header_secret_key(*agent_id, tool.id, name));
      // A vault that fails and a vault without the entry are different cases: the first passes on
      // the vault's own message, the second asks for the tool to be saved again.
      if (!stored) return stored.error().message;
      if (!stored.value()) return fmt::format(fmt::runtime(in(kSecretMissing, lang)), name);
      value = std::move(*stored.value());
    }
    // A header with an empty value is left out entirely, wherever the value came from.
    if (value.empty()) continue;
    request.headers.emplace_back(name, std::move(value));
  }

  switch (tool.method) {
    case HttpMethod::POST:
    case HttpMethod::PUT:
    case HttpMethod::PATCH:
      // The body is set even when no arguments are left, so a POST whose arguments all went into
      // the address still sends an empty object.
      request.body = std::move(args);
      break;
    case HttpMethod::GET:
    case HttpMethod::DELETE:
      // These methods carry the remaining arguments as query pairs and leave the body unset, which
      // is how http_tool_run knows not to add one.
      for (auto it = args.begin(); it != args.end(); ++it)
        request.query.emplace_back(it.key(), json::json_value_text(it.value()));
      break;
  }
  return request;
}

// 0 becomes 1000 and 90000 becomes 60000, so a tool can't be set to wait without limit.
std::uint32_t http_tool_timeout_ms(std::uint32_t timeout_ms) { return std::clamp<std::uint32_t>(timeout_ms, 1000, 60000); }

std::string http_failure_text(const HttpError& error) { return error.description_without_url(); }

boost::asio::awaitable<ToolCallOutcome> http_tool_run(runtime::Runtime& rt, const HttpClient& client,
                                                      const SecretVault& vault, const ToolDef& tool,
                                                      std::string arguments, std::optional<std::string> agent_id,
                                                      std::uint8_t text_language) {
  const std::uint8_t lang = text_language <= 3 ? text_language : 0;
  std::variant<HttpToolRequest, std::string> built;
  // Only a build that reads the vault pays for a trip to the blocking pool; the others run right
  // here.
  if (http_tool_needs_vault(tool, agent_id)) {
    built = co_await rt.spawn_blocking(
        [&] { return http_tool_request_build(tool, arguments, agent_id, vault, lang); });
  } else {
    built = http_tool_request_build(tool, arguments, agent_id, vault, lang);
  }
  // The text alternative means no request could be built, so nothing is sent.
  if (auto* text = std::get_if<std::string>(&built)) co_return ToolCallOutcome{std::move(*text), false};
  HttpToolRequest& req = std::get<HttpToolRequest>(built);

  const std::uint32_t limit_ms = http_tool_timeout_ms(tool.timeout_ms);
  HttpRequest request = HttpRequest::make(std::string(method_text(req.method)), req.url);
  for (const auto& [name, value] : req.query) request.query(name, value);
  if (req.body) request.json(*req.body);
  for (const auto& [name, value] : req.headers) request.header(name, value);
  // The same clamped number is quoted in the timeout text below, so the model reads the limit that
  // applied and not the one saved in the tool.
  request.with_timeout(std::chrono::milliseconds(limit_ms));

  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    const HttpError& e = sent.error();
    // Written and left without an answer: the service may have acted, and a
    // model told only that it could not be reached, or that its time ran
    // out, would ask for it again.
    if (e.kind == HttpError::Kind::timeout) {
      std::string timed_out = fmt::format(fmt::runtime(in(kTimedOut, lang)), limit_ms);
      if (e.may_have_run) timed_out = http_may_have_run_text(lang, timed_out);
      co_return ToolCallOutcome{std::move(timed_out), false};
    }
    if (e.may_have_run) {
      const std::string why = i18n::phrase_text(i18n::phrase_from_words(http_failure_text(e)), lang);
      co_return ToolCallOutcome{http_may_have_run_text(lang, fmt::format(fmt::runtime(in(kNoAnswer, lang)), why)),
                                false};
    }
    // What is left are failures that neither timed out nor may have run on the service, so the
    // text can say plainly that it wasn't reached.
    co_return ToolCallOutcome{fmt::format(fmt::runtime(in(kUnreachable, lang)), http_failure_text(e)), false};
  }
  HttpResponse response = std::move(sent).value();
  const std::uint16_t status = response.status();
  auto read = co_await response.read_prefix(kToolBodyLimit);
  // A failed read counts as an empty body, and the status alone then decides the outcome.
  const std::string body = read ? std::move(read).value() : std::string();
  const std::string trimmed(util::trim(body));
  // Only 2xx counts as success. Since redirects aren't followed, a 302 is reported as an HTTP
  // error like a 404 or a 500.
  if (status >= 200 && status <= 299) {
    // An empty text would tell the model nothing, so a 204 without a body reads "OK (204)".
    if (trimmed.empty()) co_return ToolCallOutcome{fmt::format("OK ({})", status), true};
    co_return ToolCallOutcome{util::text_truncate_kind(trimmed, 4000, lang), true};
  }
  // The body of an error is kept as well, since it often says what was wrong with the arguments,
  // but it is cut at 1000 instead of the 4000 allowed for a success.
  co_return ToolCallOutcome{
      fmt::format(fmt::runtime(in(kHttpError, lang)), status, util::text_truncate_kind(trimmed, 1000, lang)), false};
}

}  // namespace corvane::engine
