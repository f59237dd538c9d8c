/*
 * Tests one provider by its id and reports a sentence, the time taken and, where models were
 * listed, their count. provider_test resolves the id, reads the stored key and hands over to
 * provider_test_run, which times run_test; that picks the check for the id, and each check gives a
 * Found or an error. The outcome then goes through without_key before it reaches the caller, and
 * provider_test_answer renders it in four languages. Sentences travel as phrases, not finished
 * text, so that they can still be masked and translated at the end. The ChatGPT check can be
 * replaced through a process-wide hook guarded by a mutex.
 */
#include "providers/provider_test.hpp"

#include <algorithm>
#include <mutex>

#include "providers/azure/speech.hpp"
#include "providers/cartesia/cartesia.hpp"
#include "providers/catalogue_filters.hpp"
#include "providers/chatgpt/not_connected.hpp"
#include "providers/chatgpt/state.hpp"
#include "providers/defaults.hpp"
#include "providers/factories.hpp"
#include "providers/http/send.hpp"
#include "providers/hub.hpp"
#include "providers/ids.hpp"
#include "providers/openai/models.hpp"
#include "providers/rime/rime.hpp"
#include "providers/sarvam/sarvam_tts.hpp"
#include "providers/speech/common.hpp"
#include "providers/texts.hpp"
#include "providers/voice/deepgram.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "util/mask.hpp"

namespace corvane {

// The phrase in `words` is not among the listed fields; what is listed is its rendered form,
// `detail`.
CORVANE_JSON_FIELDS(ProviderTestResult, "ProviderTestResult",
    json::field<&ProviderTestResult::latency_ms>("latency_ms"),
    json::field<&ProviderTestResult::detail>("detail"),
    json::field<&ProviderTestResult::models_count>("models_count"))
CORVANE_JSON_FIELDS(ProviderTestAnswer, "ProviderTestAnswer",
    json::field<&ProviderTestAnswer::latency_ms>("latency_ms"),
    json::field<&ProviderTestAnswer::detail>("detail"),
    json::field<&ProviderTestAnswer::models_count>("models_count"),
    json::field<&ProviderTestAnswer::details>("details"))

namespace texts {
// clang-format off
CORVANE_TEXT(kTestKeyWorksCount, "providers.test.key_works_count",
             "Cheia funcționează · {}", "The key works · {}", "La chiave funziona · {}", "La clave funciona · {}");
// Both slots take phrases that are translated on their own, which is why the pattern is the same
// in each language: "The key works" and the model count.
CORVANE_TEXT(kTestCompatDetail, "providers.test.compat_detail", "{} · {}", "{} · {}", "{} · {}", "{} · {}");
CORVANE_TEXT(kTestKeyWorks, "providers.test.key_works",
             "Cheia funcționează", "The key works", "La chiave funziona", "La clave funciona");
CORVANE_TEXT(kTestLocalResponds, "providers.test.local_responds",
             "Serverul local răspunde", "The local server responds", "Il server locale risponde",
             "El servidor local responde");
// The first slot touches the word before it, so a filled suffix must bring its own leading space;
// an empty one gives "Connected · …".
CORVANE_TEXT(kTestConnected, "providers.test.connected",
             "Conectat{} · {}", "Connected{} · {}", "Collegato{} · {}", "Conectado{} · {}");
CORVANE_TEXT(kTestRime, "providers.test.rime",
             "Cheia funcționează (verificată cu o sinteză de 5 caractere) · Rime nu are voci românești",
             "The key works (checked with a 5-character synthesis) · Rime has no Romanian voices",
             "La chiave funziona (verificata con una sintesi di 5 caratteri) · Rime non ha voci rumene",
             "La clave funciona (comprobada con una síntesis de 5 caracteres) · Rime no tiene voces en rumano");
CORVANE_TEXT(kTestSarvam, "providers.test.sarvam",
             "Cheia funcționează (verificată cu o sinteză de un caracter) · Sarvam nu are română",
             "The key works (checked with a one-character synthesis) · Sarvam doesn't support Romanian",
             "La chiave funziona (verificata con una sintesi di un carattere) · Sarvam non supporta il rumeno",
             "La clave funciona (comprobada con una síntesis de un carácter) · Sarvam no admite el rumano");
CORVANE_TEXT(kTestGladia, "providers.test.gladia",
             "Cheia funcționează · transcriere în timp real, inclusiv în română",
             "The key works · real-time transcription, including Romanian",
             "La chiave funziona · trascrizione in tempo reale, anche in rumeno",
             "La clave funciona · transcripción en tiempo real, también en rumano");
CORVANE_TEXT(kTestSoniox, "providers.test.soniox",
             "Cheia funcționează · transcriere în timp real, inclusiv în română · {}",
             "The key works · real-time transcription, including Romanian · {}",
             "La chiave funziona · trascrizione in tempo reale, anche in rumeno · {}",
             "La clave funciona · transcripción en tiempo real, también en rumano · {}");
CORVANE_TEXT(kTestCartesia, "providers.test.cartesia",
             "Cheia funcționează · voci în 44 de limbi, inclusiv româna",
             "The key works · voices in 44 languages, including Romanian",
             "La chiave funziona · voci in 44 lingue, rumeno compreso",
             "La clave funciona · voces en 44 idiomas, rumano incluido");
CORVANE_TEXT(kTestDeepgramOne, "providers.test.deepgram_one",
             "Cheia funcționează · {} proiect", "The key works · {} project", "La chiave funziona · {} progetto",
             "La clave funciona · {} proyecto");
CORVANE_TEXT(kTestDeepgramMany, "providers.test.deepgram_many",
             "Cheia funcționează · {} proiecte", "The key works · {} projects", "La chiave funziona · {} progetti",
             "La clave funciona · {} proyectos");
// The slots are filled by position: region, Romanian voices, all voices. A translation has to keep
// that order.
CORVANE_TEXT(kTestAzure, "providers.test.azure",
             "Cheia funcționează în regiunea {} · {} voci românești (din {} ale regiunii)",
             "The key works in region {} · {} Romanian voices (out of {} in the region)",
             "La chiave funziona nella regione {} · {} voci rumene (su {} della regione)",
             "La clave funciona en la región {} · {} voces en rumano (de {} de la región)");
CORVANE_TEXT(kTestOtherWorks, "providers.test.other_works",
             "{} funcționează · {}", "{} works · {}", "{} funziona · {}", "{} funciona · {}");
CORVANE_TEXT(kTestNotAvailableYet, "providers.test.not_available_yet",
             "{} nu este încă disponibil în această versiune.", "{} isn't available yet in this version.",
             "{} non è ancora disponibile in questa versione.", "{} aún no está disponible en esta versión.");
// clang-format on
}  // namespace texts

namespace {

// Set on the GET requests built in the checks below. The Rime and Sarvam syntheses don't set it,
// nor do the checks that list models through the hub.
constexpr auto kTestTimeout = std::chrono::seconds(15);

// What one test found: its sentence and, where a list was counted, the count.
struct Found {
  // Kept as a phrase because without_key masks its arguments and provider_test_answer renders it
  // once per language.
  i18n::Phrase words;
  std::optional<std::uint32_t> models_count;
};

// Limits instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
std::uint32_t count32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

// Holds the replacement for the ChatGPT check. The static inside get() is built on first use,
// which the language makes thread-safe; `test` itself may be read or written only with `mu` held.
struct ChatGptHook {
  std::mutex mu;
  ChatGptTestFn test;
  static ChatGptHook& get() {
    static ChatGptHook h;
    return h;
  }
};

// The sentence must have a single slot, which takes the worded model count.
Found counted(const i18n::Text& sentence, std::size_t n) {
  return Found{i18n::phrase(sentence, model_count_phrase(n)), count32(n)};
}

// GET {base}/models; the distinct string ids of `data`.
Async<Result<Found>> compat_test(const ProviderContext& ctx, std::string_view id) {
  auto target = provider_base_url(ctx, id);
  if (!target) co_return std::move(target).error();
  OpenAiCompatTarget t = std::move(target).value();
  HttpRequest req = HttpRequest::get(openai_url(t, "models"));
  req.with_timeout(kTestTimeout);
  // A target without a key is asked without an Authorization header instead of being refused here.
  if (t.key) req.bearer_auth(*t.key);
  auto send = http_send_checked(t.http, std::move(req), t.label);
  auto response = co_await std::move(send);
  if (!response) {
    AppError e = std::move(response).error();
    // The local server's errors get their own wording; the hosted services' errors are returned as
    // the send gave them.
    co_return id == "local_openai" ? local_openai_error_text(t, std::move(e)) : e;
  }
  auto read = response->read_all();
  auto body = co_await std::move(read);
  // A body that couldn't be read and one that isn't JSON both leave this empty and end in the same
  // "invalid model list" error.
  std::optional<json::Value> value;
  if (body) {
    auto parsed = json::parse(*body);
    if (parsed) value = std::move(parsed).value();
  }
  if (!value) co_return app_error_with_message(codes::provider, i18n::tr(texts::kInvalidModelList, t.label));
  std::vector<std::string> ids;
  // Valid JSON of another shape is no failure: without a `data` array the list stays empty and the
  // test passes with a count of 0. Elements that aren't objects or lack a string id are skipped.
  if (value->is_object()) {
    auto data = value->find("data");
    if (data != value->end() && data->is_array()) {
      for (const auto& element : *data) {
        if (!element.is_object()) continue;
        auto mid = element.find("id");
        if (mid != element.end() && mid->is_string()) ids.push_back(mid->get<std::string>());
      }
    }
  }
  // std::unique drops equal neighbours only, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b, counted as 2.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const i18n::Phrase label = i18n::phrase(id == "local_openai" ? texts::kTestLocalResponds : texts::kTestKeyWorks);
  co_return Found{i18n::phrase(texts::kTestCompatDetail, label, model_count_phrase(ids.size())), count32(ids.size())};
}

// The check used when none is installed. It needs a connected account and then counts the language
// models the hub lists for it.
Async<Result<ProviderTestResult>> chatgpt_default_test(std::shared_ptr<const ProviderHub> hub, ProviderContext ctx) {
  // A context without an account object is treated like one that is signed out, so both get the
  // "not connected" error before any listing is started.
  const ChatGptLoginState state =
      ctx.account_session ? ctx.account_session->state() : ChatGptLoginState::signed_out;
  if (state != ChatGptLoginState::connected) co_return chatgpt_not_connected_error();
  auto listing = provider_stage_models(*hub, ctx, "chatgpt", PipelineStage::llm);
  auto models = co_await std::move(listing);
  if (!models) co_return std::move(models).error();
  const std::size_t n = models->size();
  // The account's address joins the sentence once the sign-in reports it.
  i18n::Phrase words = i18n::phrase(texts::kTestConnected, account_as_suffix(std::nullopt).value_or(""), model_count_phrase(n));
  std::string detail = i18n::phrase_text(words);
  // The latency of 0 is a filler: chatgpt_test takes only the words and the count from this
  // result, and provider_test_run measures the time.
  co_return ProviderTestResult{0, std::move(detail), count32(n), std::move(words)};
}

// Runs the installed check or the default one and reduces its result to a Found, so that ChatGPT
// fits in with the other checks.
Async<Result<Found>> chatgpt_test(std::shared_ptr<const ProviderHub> hub, ProviderContext ctx) {
  ChatGptTestFn test;
  {
    // The function is copied under the lock and called after the block ends. A lock held across
    // co_await would block chatgpt_test_install for the whole check, and the coroutine might
    // resume on a thread that doesn't own the mutex.
    ChatGptHook& h = ChatGptHook::get();
    std::lock_guard lock(h.mu);
    test = h.test;
  }
  std::optional<Result<ProviderTestResult>> got;
  if (test) {
    auto op = test(std::move(hub), std::move(ctx));
    got.emplace(co_await std::move(op));
  } else {
    auto op = chatgpt_default_test(std::move(hub), std::move(ctx));
    got.emplace(co_await std::move(op));
  }
  if (!*got) co_return std::move(*got).error();
  // An installed check may return a plain `detail` without a phrase; that text is then wrapped as
  // one.
  Found found{(*got)->words ? *(*got)->words : i18n::phrase_plain((*got)->detail), (*got)->models_count};
  co_return found;
}

// The key is checked with a real synthesis. An accepted answer is enough, and the audio is not
// read here.
Async<Result<Found>> rime_test(const ProviderContext& ctx) {
  auto ep = rime_endpoint(ctx);
  if (!ep) co_return std::move(ep).error();
  const RimeTts rime(std::move(ep).value());
  // "Test." is the 5-character synthesis that kTestRime speaks of, so a change of this text must
  // also change that sentence in each language.
  auto req = rime.rime_request("Test.", SynthesisOptions{"mistv3", std::string("astra"), std::string("en"), 8000});
  if (!req) co_return std::move(req).error();
  // No limit of its own: a synthesis answers when it answers.
  auto send = http_send_checked(ctx.http, std::move(req).value(), std::string(kRimeLabel));
  auto response = co_await std::move(send);
  if (!response) co_return std::move(response).error();
  co_return Found{i18n::phrase(texts::kTestRime), std::nullopt};
}

// Like the Rime check, this sends a very short synthesis and judges by whether the answer is
// accepted.
Async<Result<Found>> sarvam_test(const ProviderContext& ctx) {
  auto ep = sarvam_endpoint(ctx);
  if (!ep) co_return std::move(ep).error();
  const SynthesisOptions options{"bulbul:v3", std::string("shubh"), std::string("en-IN"), 8000};
  // A view into `ep->base`, so `ep` must stay unmoved while it is in use. Trailing slashes are cut
  // because the path added below starts with one: "host/" would otherwise give
  // "host//text-to-speech/stream".
  std::string_view base = ep->base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  HttpRequest req = HttpRequest::post(std::string(base) + "/text-to-speech/stream").answer_only();
  req.header("api-subscription-key", ep->key);
  // The single character matches the "one-character synthesis" in kTestSarvam.
  req.json(sarvam_tts_body("a", options, 8000, 1.0f));
  auto send = http_send_checked(ep->http, std::move(req), std::string(kSarvamLabel));
  auto response = co_await std::move(send);
  if (!response) co_return std::move(response).error();
  co_return Found{i18n::phrase(texts::kTestSarvam), std::nullopt};
}

Async<Result<Found>> gladia_test(const ProviderContext& ctx) {
  auto ep = gladia_endpoint(ctx);
  if (!ep) co_return std::move(ep).error();
  HttpRequest req = HttpRequest::get(speech::base_join(ep->base, "/v2/pre-recorded"));
  req.header("x-gladia-key", ep->key);
  // The entries are never looked at, since a successful JSON answer is all the check needs, so one
  // is enough.
  req.query("limit", "1");
  req.with_timeout(kTestTimeout);
  auto send = http_send_json(ep->http, std::move(req), "Gladia");
  auto answer = co_await std::move(send);
  if (!answer) co_return std::move(answer).error();
  co_return Found{i18n::phrase(texts::kTestGladia), std::nullopt};
}

// Lists the models with the key as bearer token. The count covers the real-time models only, so it
// can be lower than the number of entries in the answer.
Async<Result<Found>> soniox_test(const ProviderContext& ctx) {
  auto ep = soniox_endpoint(ctx);
  if (!ep) co_return std::move(ep).error();
  HttpRequest req = HttpRequest::get(speech::base_join(ep->base, "/v1/models"));
  req.bearer_auth(ep->key);
  req.with_timeout(kTestTimeout);
  auto send = http_send_json(ep->http, std::move(req), "Soniox");
  auto answer = co_await std::move(send);
  if (!answer) co_return std::move(answer).error();
  // Starts as an empty array so that an answer without a `models` member is counted as 0 models
  // and not reported as an error.
  json::Value models = json::Value::array();
  if (answer->is_object()) {
    auto it = answer->find("models");
    if (it != answer->end()) models = *it;
  }
  // Only the real-time models count; each needs a string id.
  auto list = real_time_models(models, [](const json::Value& element) -> std::optional<ModelEntry> {
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) return std::nullopt;
    std::string text = id->get<std::string>();
    // The entry serves for counting alone, so the id fills both of its first two fields.
    return ModelEntry{text, text, std::nullopt, ModelSource::api};
  });
  co_return Found{i18n::phrase(texts::kTestSoniox, model_count_phrase(list.size())), count32(list.size())};
}

Async<Result<Found>> cartesia_test(const ProviderContext& ctx) {
  auto ep = cartesia_endpoint(ctx);
  if (!ep) co_return std::move(ep).error();
  // The endpoint is moved into the client here, which is why the request below is sent through
  // `ctx.http` and not through `ep`.
  const CartesiaClient client(std::move(ep).value());
  HttpRequest req = client.cartesia_request("GET", "/voices");
  req.query("limit", "1");
  req.with_timeout(kTestTimeout);
  auto send = http_send_json(ctx.http, std::move(req), std::string(kCartesiaLabel));
  auto answer = co_await std::move(send);
  if (!answer) co_return std::move(answer).error();
  co_return Found{i18n::phrase(texts::kTestCartesia), std::nullopt};
}

// Builds its endpoint by hand from the base address and the key. A key that can't be had ends the
// check before a request is made.
Async<Result<Found>> deepgram_test(const ProviderContext& ctx) {
  std::string base = provider_setting_lookup(ctx, "deepgram", provider_defaults::kDeepgram);
  auto key = provider_secret_lookup(ctx, "deepgram");
  if (!key) co_return std::move(key).error();
  const DeepgramClient client(ProviderEndpoint{std::move(base), std::move(key).value(), ctx.http, 1.0f});
  HttpRequest req = client.token_auth_request("GET", "/v1/projects");
  req.with_timeout(kTestTimeout);
  auto send = http_send_json(ctx.http, std::move(req), std::string(kDeepgramLabel));
  auto answer = co_await std::move(send);
  if (!answer) co_return std::move(answer).error();
  // Stays 0 when the answer has no `projects` array; the check still passes, as the request itself
  // succeeded.
  std::size_t n = 0;
  if (answer->is_object()) {
    auto projects = answer->find("projects");
    if (projects != answer->end() && projects->is_array()) n = projects->size();
  }
  // Just 1 takes the singular: "1 project", but "0 projects" and "2 projects". The number is in
  // the sentence only, because the count field is meant for models.
  co_return Found{i18n::phrase(n == 1 ? texts::kTestDeepgramOne : texts::kTestDeepgramMany, n), std::nullopt};
}

Async<Result<Found>> azure_test(const ProviderContext& ctx) {
  auto ep = azure_speech_endpoint(ctx);
  if (!ep) co_return std::move(ep).error();
  // Copied before the next line moves the endpoint away; the sentence at the end still needs it.
  const std::string region = ep->region;
  const AzureSpeechClient client(std::move(ep).value());
  HttpRequest req = client.azure_speech_request("GET", "/cognitiveservices/voices/list");
  req.with_timeout(kTestTimeout);
  auto send = http_send_json(ctx.http, std::move(req), std::string(kAzureSpeechLabel));
  auto answer = co_await std::move(send);
  // Errors of the request are worded by the client, unlike in the other checks, which pass them on
  // unchanged or reword them by target.
  if (!answer) co_return client.azure_speech_error_text(std::move(answer).error());
  std::size_t total = 0;
  std::size_t romanian = 0;
  if (answer->is_array()) {
    // The total counts the raw entries of the answer, while the Romanian count goes over the
    // parsed voices and wants exactly "ro-RO". With 400 entries, 3 of them Romanian, the sentence
    // says 3 out of 400.
    total = answer->size();
    for (const VoiceEntry& v : azure_voices_parse(*answer)) {
      if (v.language && *v.language == "ro-RO") ++romanian;
    }
  }
  co_return Found{i18n::phrase(texts::kTestAzure, region, romanian, total), std::nullopt};
}

// Counts what the hub lists for one stage. `sentence` is kept as a pointer across the await, so it
// must point to a text that outlives the call, such as the static ones in `texts`.
Async<Result<Found>> listing_test(std::shared_ptr<const ProviderHub> hub, ProviderContext ctx, std::string id,
                                  PipelineStage stage, const i18n::Text* sentence, std::string name) {
  auto listing = provider_stage_models(*hub, std::move(ctx), id, stage);
  auto models = co_await std::move(listing);
  if (!models) co_return std::move(models).error();
  const std::size_t n = models->size();
  // With a sentence given, `name` is not used; a null sentence selects the general "{name} works ·
  // {count}".
  if (sentence) co_return counted(*sentence, n);
  co_return Found{i18n::phrase(texts::kTestOtherWorks, name, model_count_phrase(n)), count32(n)};
}

// Chooses the check by provider id: first the ids with a check of their own, then a general
// listing for the rest. A provider added to the catalogue without a branch here therefore falls to
// the listing at the end.
Async<Result<Found>> run_test(std::shared_ptr<const ProviderHub> hub, ProviderContext ctx,
                              const ProviderDescriptor& provider) {
  const std::string id(provider.id);
  if (id == "openai" || id == "groq" || id == "deepseek" || id == "local_openai") {
    // The check takes `ctx` by reference, which holds because this coroutine, and `ctx` with it,
    // stays alive until the awaited check is done. The same goes for the other branches that pass
    // `ctx` without moving it.
    auto op = compat_test(ctx, id);
    co_return co_await std::move(op);
  }
  if (id == "chatgpt") {
    auto op = chatgpt_test(std::move(hub), std::move(ctx));
    co_return co_await std::move(op);
  }
  if (id == "rime") {
    auto op = rime_test(ctx);
    co_return co_await std::move(op);
  }
  if (id == "sarvam") {
    auto op = sarvam_test(ctx);
    co_return co_await std::move(op);
  }
  if (id == "gladia") {
    auto op = gladia_test(ctx);
    co_return co_await std::move(op);
  }
  if (id == "soniox") {
    auto op = soniox_test(ctx);
    co_return co_await std::move(op);
  }
  if (id == "cartesia") {
    auto op = cartesia_test(ctx);
    co_return co_await std::move(op);
  }
  if (id == "deepgram") {
    auto op = deepgram_test(ctx);
    co_return co_await std::move(op);
  }
  if (id == "azure_speech") {
    auto op = azure_test(ctx);
    co_return co_await std::move(op);
  }
  if (id == "gemini" || id == "anthropic" || id == "elevenlabs") {
    // ElevenLabs is asked for its speech models, the other two for their language models.
    const PipelineStage stage = id == "elevenlabs" ? PipelineStage::tts : PipelineStage::llm;
    auto op = listing_test(std::move(hub), std::move(ctx), id, stage, &texts::kTestKeyWorksCount, {});
    co_return co_await std::move(op);
  }
  // The first stage the provider offers is the one tested, in the order stt, tts, llm: one with
  // both stt and tts is tested through its stt list.
  const PipelineStage stage = provider.stt   ? PipelineStage::stt
                              : provider.tts ? PipelineStage::tts
                                             : PipelineStage::llm;
  const std::string name = provider_label(provider);
  // Asked before the listing, so a provider whose stage isn't available gets the "not available
  // yet" message instead of a listing error. `name` is used by both outcomes.
  if (!provider_stage_available(*hub, stage, id)) {
    co_return app_error_with_message(codes::provider, i18n::tr(texts::kTestNotAvailableYet, name));
  }
  auto op = listing_test(std::move(hub), std::move(ctx), id, stage, nullptr, name);
  co_return co_await std::move(op);
}

// Every text of a phrase (its arguments, the phrases among them) with what
// a peer echoed of the key masked.
void echo_mask_value(json::Value& v, std::string_view key) {
  // Strings are masked in place and arrays and objects walked to any depth, which reaches phrases
  // nested as arguments. Numbers, booleans and null stay as they are, so counts survive.
  if (v.is_string()) {
    v = secret_echo_mask(v.get<std::string>(), key);
  } else if (v.is_array() || v.is_object()) {
    for (auto& item : v) echo_mask_value(item, key);
  }
}
// Works on its own copy, as the error's words are const at one of the callers. Only the arguments
// are touched; the catalogue sentence they are put into is not.
i18n::Phrase echo_masked(i18n::Phrase p, std::string_view key) {
  for (json::Value& arg : p.args) echo_mask_value(arg, key);
  return p;
}

// The test's outcome without the key: a provider's answer may quote the key
// it refused (whole, cut, partly starred, encoded), and the outcome is kept
// with the key's last test and shown on the page. Of the provider's own
// words only what holds no form of the key is kept (secret_echo_mask); the
// catalogue's words and the status always are.
Result<ProviderTestResult> without_key(Result<ProviderTestResult> outcome, std::string_view key) {
  // With no key there is nothing to look for, and the outcome passes unchanged.
  if (key.empty()) return outcome;
  if (!outcome) {
    // The error is built anew from its code and its masked words or message. Words are preferred
    // because they keep the error translatable.
    const AppError& e = outcome.error();
    if (e.words) return app_error_phrase(e.code, echo_masked(*e.words, key));
    return app_error_new(e.code, secret_echo_mask(e.message, key));
  }
  ProviderTestResult r = std::move(outcome).value();
  if (r.words) {
    r.words = echo_masked(std::move(*r.words), key);
    // `detail` was rendered from the unmasked words, so it has to be rendered again after the
    // masking; otherwise the text would still carry what was just removed from the phrase.
    r.detail = i18n::phrase_text(*r.words);
  } else {
    r.detail = secret_echo_mask(r.detail, key);
  }
  return r;
}

// Adds the time to what run_test found. A failed check returns its error without a latency.
Async<Result<ProviderTestResult>> provider_test_run(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                                    ProviderContext ctx, const ProviderDescriptor& p) {
  runtime::Clock& clock = rt.clock();
  // Taken before run_test is even created, so the latency covers the whole check, including the
  // endpoint lookup and the reading of the answer, not just the network round trip.
  const runtime::TimePoint start = clock.now();
  auto op = run_test(std::move(hub), std::move(ctx), p);
  auto found = co_await std::move(op);
  if (!found) co_return std::move(found).error();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  // Rendered while `found->words` is still intact; the return below moves it into the result.
  std::string detail = i18n::phrase_text(found->words);
  co_return ProviderTestResult{static_cast<std::uint32_t>(elapsed), std::move(detail), found->models_count,
                               std::move(found->words)};
}

}  // namespace

// Replaces the hook for the checks that start afterwards; one already running keeps the copy it
// took. Installing an empty function brings back chatgpt_default_test.
void chatgpt_test_install(ChatGptTestFn test) {
  ChatGptHook& h = ChatGptHook::get();
  std::lock_guard lock(h.mu);
  h.test = std::move(test);
}

Async<Result<ProviderTestResult>> provider_test(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                                ProviderContext ctx, std::string id) {
  auto provider = provider_id_parse(id);
  if (!provider) co_return std::move(provider).error();
  const ProviderDescriptor& p = *provider.value();
  // Providers marked as coming soon are refused before the vault is read or a request is made.
  if (p.coming_soon) co_return app_error_coming_soon(provider_label(p));
  // The key the test sends (none, or one that can't be read: the test
  // itself then fails before any request).
  std::string key;
  // Has to happen before `ctx` is moved into the run below. For "groq" the entry read is
  // "provider:groq".
  if (auto stored = secret_get(ctx.vault, "provider:" + id); stored && stored->has_value()) key = **stored;
  auto op = provider_test_run(rt, std::move(hub), std::move(ctx), p);
  auto outcome = co_await std::move(op);
  // Successes and errors alike pass through the masking, since either may carry text from the
  // provider.
  co_return without_key(std::move(outcome), key);
}

// Gives the page the default text together with one rendering per language.
ProviderTestAnswer provider_test_answer(const ProviderTestResult& result) {
  ProviderTestAnswer out{result.latency_ms, result.detail, result.models_count, {}};
  // The bound matches the four texts of each CORVANE_TEXT, and the position in `details` is the
  // language number; a further language needs a higher bound here.
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    // A result without a phrase can't be translated, so its `detail` is repeated and the list
    // still has four entries.
    out.details.push_back(result.words ? i18n::phrase_text(*result.words, lang) : result.detail);
  }
  return out;
}

}  // namespace corvane
