/*
 * Finds out which kind of local LLM server answers at an address and which chat models it offers.
 * The address is first reduced to a base without "/v1", because the Ollama and LM Studio routes
 * hang off the root while the OpenAI-compatible list hangs off the address as given. The status
 * check tries Ollama first and falls back to the general list, turning each failure into a
 * translated text in the status rather than an error. The last function plugs that check into the
 * provider layer as its server probe.
 */
#include "local_models/ollama.hpp"

#include "i18n/text.hpp"
#include "json/value.hpp"
#include "providers/defaults.hpp"
#include "providers/errors.hpp"
#include "providers/local_helpers.hpp"
#include "util/text.hpp"

namespace corvane::local_models {

namespace texts {
// Takes two values in this order: the server's base address, then the download page.
CORVANE_TEXT(kOllamaNotRunning, "local_llm.ollama_not_running",
             "Ollama nu rulează la {}. Pornește aplicația Ollama (sau `ollama serve` în terminal) și reîncearcă; o poți instala de pe {}.",
             "Ollama isn't running at {}. Start the Ollama app (or `ollama serve` in a terminal) and try again; you can install it from {}.",
             "Ollama non è in esecuzione su {}. Avvia l'app Ollama (o `ollama serve` nel terminale) e riprova; puoi installarla da {}.",
             "Ollama no se está ejecutando en {}. Inicia la app Ollama (o `ollama serve` en el terminal) e inténtalo de nuevo; puedes instalarla desde {}.");
CORVANE_TEXT(kOllamaBadList, "local_llm.ollama_bad_list", "Ollama a trimis o listă de modele invalidă.",
             "Ollama sent an invalid model list.", "Ollama ha inviato un elenco di modelli non valido.",
             "Ollama ha enviado una lista de modelos no válida.");
CORVANE_TEXT(kNoAddress, "local_llm.no_address", "Nu este setată adresa serverului.", "The server address isn't set.",
             "L'indirizzo del server non è impostato.", "La dirección del servidor no está configurada.");
CORVANE_TEXT(kOllamaNoChatModel, "local_llm.ollama_no_chat_model",
             "Ollama rulează, dar nu are niciun model de conversație. Descarcă unul din lista de mai jos.",
             "Ollama is running, but has no chat model. Download one from the list below.",
             "Ollama è in esecuzione, ma non ha nessun modello di conversazione. Scaricane uno dall'elenco qui sotto.",
             "Ollama se está ejecutando, pero no tiene ningún modelo de conversación. Descarga uno de la lista de abajo.");
// The 3 seconds are written into each translation, not taken from `kLocalLlmRequestLimit`, so a
// change to that limit has to be carried over here.
CORVANE_TEXT(kServerLate, "local_llm.server_late", "Serverul de la {} nu a răspuns în 3 secunde.",
             "The server at {} didn't respond within 3 seconds.", "Il server su {} non ha risposto entro 3 secondi.",
             "El servidor en {} no ha respondido en 3 segundos.");
CORVANE_TEXT(kNothingResponds, "local_llm.nothing_responds",
             "Nu răspunde nimic la {}. Pornește Ollama (aplicația sau `ollama serve`) sau serverul din LM Studio (Developer → Start Server).",
             "Nothing responds at {}. Start Ollama (the app or `ollama serve`) or the LM Studio server (Developer → Start Server).",
             "Nessuna risposta su {}. Avvia Ollama (l'app o `ollama serve`) o il server di LM Studio (Developer → Start Server).",
             "No responde nada en {}. Inicia Ollama (la app o `ollama serve`) o el servidor de LM Studio (Developer → Start Server).");
CORVANE_TEXT(kLocalServerLabel, "local_llm.server_label", "Serverul LLM local", "The local LLM server",
             "Il server LLM locale", "El servidor LLM local");
CORVANE_TEXT(kServerNoModel, "local_llm.server_no_model", "Serverul răspunde, dar nu are niciun model încărcat.",
             "The server responds, but has no model loaded.", "Il server risponde, ma non ha nessun modello caricato.",
             "El servidor responde, pero no tiene ningún modelo cargado.");
}  // namespace texts

namespace {

// 4 MiB (4 × 1,048,576 bytes), the most that is read of a version answer or a model list, so that
// a wrong server at the address can't fill the memory.
constexpr std::size_t kListBodyLimit = 4u << 20;

void drop_trailing_slashes(std::string& s) {
  while (s.ends_with('/')) s.pop_back();
}

// The GET requests here are built through this, so that a server which accepts the connection but
// stays silent can't hold up a check without end.
HttpRequest limited_get(std::string url) { return HttpRequest::get(std::move(url)).with_timeout(kLocalLlmRequestLimit); }

// The body of an error answer as text (empty when it can't be read).
boost::asio::awaitable<std::string> error_body(HttpResponse& response) {
  // Reads only the beginning of the body, which is enough for an error message.
  auto read = response.read_prefix(kHttpErrorBodyLimit);
  auto body = co_await std::move(read);
  co_return body ? std::move(body).value() : std::string();
}

// The chat models of an OpenAI-compatible list (none when it isn't JSON).
std::vector<std::string> openai_chat_models(std::string_view body) {
  auto value = json::parse(body);
  // Checked before `find`, since valid JSON may also be an array or a plain value. A missing
  // "data" likewise gives an empty list, so callers can't tell a malformed answer from a server
  // without models.
  if (!value || !value->is_object()) return {};
  auto data = value->find("data");
  return data == value->end() ? std::vector<std::string>{} : ollama_models_collect(*data);
}

}  // namespace

// Gives the root that the "/api/..." routes are appended to. " host/v1/ " becomes "host/v1/", then
// "host/v1", then "host".
std::string trim_trailing_slashes(std::string_view endpoint) {
  std::string base(util::trim(endpoint));
  drop_trailing_slashes(base);
  // Works only after the slashes are gone, as "host/v1/" doesn't end in "/v1". The 3 is the length
  // of "/v1".
  if (base.ends_with("/v1")) base.resize(base.size() - 3);
  // Needed a second time because cutting "/v1" can uncover another slash: "host//v1" leaves
  // "host/".
  drop_trailing_slashes(base);
  return base;
}

// Any failure, from no connection to a body that isn't JSON, is simply "not Ollama".
boost::asio::awaitable<bool> ollama_version_check(ProviderHttp http, std::string base) {
  auto send = http.send(limited_get(base + "/api/version"));
  auto response = co_await std::move(send);
  if (!response || !response->success()) co_return false;
  auto read = response->read_all(kListBodyLimit);
  auto body = co_await std::move(read);
  if (!body) co_return false;
  auto value = json::parse(*body);
  // A success status isn't enough: another web server may answer any path with a page, so the
  // "version" key is what identifies Ollama.
  co_return value && value->is_object() && value->contains("version");
}

// Answers with the cleaned base rather than a yes or no, so the caller can append Ollama's own
// routes to it directly. None means a blank address or no Ollama there.
boost::asio::awaitable<std::optional<std::string>> ollama_request(ProviderHttp http, std::string endpoint) {
  std::string base = trim_trailing_slashes(endpoint);
  if (base.empty()) co_return std::nullopt;
  // `base` is copied into the check because it is returned afterwards; `http` isn't needed again
  // and is moved.
  auto check = ollama_version_check(std::move(http), base);
  if (!co_await std::move(check)) co_return std::nullopt;
  co_return base;
}

// Expects a base already cleaned by `trim_trailing_slashes`. The list is returned whole, embedding
// models included; the status check filters it for itself.
boost::asio::awaitable<Result<std::vector<OllamaModel>>> ollama_list_models(ProviderHttp http, std::string base) {
  auto send = http.send(limited_get(base + "/api/tags"));
  auto response = co_await std::move(send);
  // Every failure to get an answer, a timeout included, is reported as Ollama not running.
  if (!response) co_return ollama_not_running_text(base);
  if (!response->success()) {
    auto read = error_body(*response);
    std::string body = co_await std::move(read);
    co_return provider_error_from_response("Ollama", response->status(), body);
  }
  auto read = response->read_all(kListBodyLimit);
  auto body = co_await std::move(read);
  if (!body) co_return app_error_with_message(codes::provider, i18n::tr(texts::kOllamaBadList));
  auto tags = parse_ollama_tags(*body);
  if (!tags) co_return app_error_with_message(codes::provider, i18n::tr(texts::kOllamaBadList));
  co_return std::move(tags->models);
}

bool ollama_model_tag(std::string_view a, std::string_view b) {
  auto tagged = [](std::string_view n) {
    // A name without a tag means ":latest", so "qwen3" equals "qwen3:latest" but not "qwen3:8b".
    // The comparison respects letter case.
    return n.find(':') == std::string_view::npos ? std::string(n) + ":latest" : std::string(n);
  };
  return tagged(a) == tagged(b);
}

AppError ollama_not_running_text(std::string_view base) {
  return app_error_with_message(codes::network, i18n::tr(texts::kOllamaNotRunning, base, kOllamaDownloadPage));
}

// `reachable` and `error` aren't opposites: a server that answers but has no chat model is
// reachable and carries an error text too. Callers should look at both.
boost::asio::awaitable<LocalLlmStatus> local_llm_status_check(ProviderHttp http, std::string endpoint) {
  LocalLlmStatus status;
  status.endpoint = std::string(util::trim(endpoint));
  if (status.endpoint.empty()) {
    status.error = i18n::tr(texts::kNoAddress);
    co_return status;
  }
  // `status.endpoint` keeps the address as the user gave it, only trimmed, for the messages and
  // the general list; `base` serves the "/api/..." routes.
  const std::string base = trim_trailing_slashes(status.endpoint);

  // Ollama has to be asked first, because it also offers an OpenAI-compatible list and would
  // otherwise be taken for a general server.
  auto version = ollama_version_check(http, base);
  if (co_await std::move(version)) {
    status.server = LocalLlmServer::ollama;
    auto list = ollama_list_models(http, base);
    auto models = co_await std::move(list);
    if (!models) {
      // `server` already says Ollama here while `reachable` stays false: the version route
      // answered, but the list couldn't be had.
      status.error = models.error().message;
      co_return status;
    }
    status.reachable = true;
    for (const auto& m : *models) {
      // Embedding models can't hold a conversation, so a server with nothing else ends up with the
      // "no chat model" text below.
      if (!embedding_model_family(m)) status.models.push_back(m.name);
    }
    if (status.models.empty()) status.error = i18n::tr(texts::kOllamaNoChatModel);
    co_return status;
  }

  // Uses the address as given, because the list lives under its "/v1": "host/v1" asks
  // "host/v1/models".
  auto send = http.send(limited_get(status.endpoint + "/models"));
  auto response = co_await std::move(send);
  if (!response) {
    // A timeout suggests something is there but slow, so it gets a text of its own instead of the
    // advice to start a server.
    status.error = response.error().kind == HttpError::Kind::timeout
                       ? i18n::tr(texts::kServerLate, status.endpoint)
                       : i18n::tr(texts::kNothingResponds, status.endpoint);
    co_return status;
  }
  if (!response->success()) {
    auto read = error_body(*response);
    std::string body = co_await std::move(read);
    status.error = provider_error_from_response(i18n::tr(texts::kLocalServerLabel), response->status(), body).message;
    co_return status;
  }
  // Set on the success status alone, before the body is read. An unreadable body therefore leaves
  // a reachable server with no models, which gets the "no model loaded" text.
  status.reachable = true;
  {
    auto read = response->read_all(kListBodyLimit);
    auto body = co_await std::move(read);
    if (body) status.models = openai_chat_models(*body);
  }

  // This route only tells LM Studio apart from other servers. Its failure isn't an error and
  // leaves the models already found untouched.
  auto lm_send = http.send(limited_get(base + "/api/v0/models"));
  auto lm = co_await std::move(lm_send);
  status.server = lm && lm->success() ? LocalLlmServer::lm_studio : LocalLlmServer::openai_compatible;
  if (status.models.empty()) status.error = i18n::tr(texts::kServerNoModel);
  co_return status;
}

// Must run before the provider layer first probes a local server. The adapter passes on only
// reachability and the model names; the error text and the kind of server are dropped.
void local_llm_probe_install() {
  local_server_probe_install([](ProviderHttp http, std::string address) -> Async<LocalServerProbe> {
    auto check = local_llm_status_check(std::move(http), std::move(address));
    LocalLlmStatus status = co_await std::move(check);
    co_return LocalServerProbe{status.reachable, std::move(status.models)};
  });
}

}  // namespace corvane::local_models
