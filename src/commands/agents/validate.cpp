/*
 * Checks an edited agent and cleans it in the same pass, working on one copy that is passed by
 * reference from helper to helper and finally returned. Helpers that can refuse the agent return a
 * Status, and CV_CHECK ends the pass at the first failure; the void helpers only tidy. The order
 * matters: the three main stages are tested before the backups and language profiles that are
 * worked out from them. Saving through the application state and testing an unsaved draft both end
 * in validate_agent_input and differ only in how they obtain the context that supplies the voice
 * catalogue.
 */
#include "commands/agents/validate.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/contexts/engine_context.hpp"
#include "commands/agents/list_filters.hpp"
#include "db/numbers_rules.hpp"
#include "engine/languages/language_names.hpp"
#include "engine/languages/profiles.hpp"
#include "engine/prompt_translation.hpp"
#include "engine/session_start.hpp"
#include "i18n/language.hpp"
#include "models/agent/tool_checks.hpp"
#include "models/call/text_cut.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kAgentNameEmpty, "agent.name_empty", "Agentul trebuie să aibă un nume.", "The agent needs a name.",
             "L'agente deve avere un nome.", "El agente debe tener un nombre.");
CORVANE_TEXT(kAgentNameTooLong, "agent.name_too_long", "Numele agentului poate avea cel mult 80 de caractere.",
             "The agent name can be at most 80 characters long.",
             "Il nome dell'agente può avere al massimo 80 caratteri.",
             "El nombre del agente puede tener como máximo 80 caracteres.");
CORVANE_TEXT(kAgentStageMissing, "agent.stage_missing", "Alege furnizorul și modelul pentru etapa {}.",
             "Choose the provider and model for the {} step.", "Scegli il fornitore e il modello per la fase {}.",
             "Elige el proveedor y el modelo para la fase {}.");
CORVANE_TEXT(kAgentLanguageStages, "agent.language_stages", "Alege vocea și transcrierea pentru limba {}.",
             "Choose the voice and the transcription for {}.", "Scegli la voce e la trascrizione per la lingua {}.",
             "Elige la voz y la transcripción para el idioma {}.");
CORVANE_TEXT(kAgentVadRange, "agent.vad_range", "Sensibilitatea detectării vocii trebuie să fie între 0 și 1.",
             "Voice detection sensitivity must be between 0 and 1.",
             "La sensibilità del rilevamento vocale deve essere tra 0 e 1.",
             "La sensibilidad de la detección de voz debe estar entre 0 y 1.");
CORVANE_TEXT(kAgentDurationRange, "agent.duration_range",
             "Durata maximă a apelului trebuie să fie între 1 secundă și 24 de ore.",
             "The maximum call duration must be between 1 second and 24 hours.",
             "La durata massima della chiamata deve essere tra 1 secondo e 24 ore.",
             "La duración máxima de la llamada debe estar entre 1 segundo y 24 horas.");
CORVANE_TEXT(kAgentSilenceRange, "agent.silence_range", "Timpul fără voce trebuie să fie de cel puțin o secundă.",
             "The silence timeout must be at least one second.",
             "Il tempo di silenzio deve essere di almeno un secondo.",
             "El tiempo de silencio debe ser de al menos un segundo.");
CORVANE_TEXT(kAgentTransferMissing, "agent.transfer_missing", "Completează numărul către care se transferă apelul.",
             "Enter the number the call is transferred to.", "Inserisci il numero a cui trasferire la chiamata.",
             "Introduce el número al que se transfiere la llamada.");
CORVANE_TEXT(kAgentTransferFormat, "agent.transfer_format",
             "Numărul pentru transfer trebuie să fie în format internațional (ex. +40210000000).",
             "The transfer number must be in international format (e.g. +40210000000).",
             "Il numero per il trasferimento deve essere in formato internazionale (es. +40210000000).",
             "El número de transferencia debe estar en formato internacional (p. ej. +40210000000).");
CORVANE_TEXT(kAgentWebhookUrl, "agent.webhook_url", "Adresele webhook trebuie să înceapă cu http:// sau https://.",
             "Webhook URLs must start with http:// or https://.",
             "Gli indirizzi webhook devono iniziare con http:// o https://.",
             "Las direcciones webhook deben empezar por http:// o https://.");
CORVANE_TEXT(kAgentAfterCallInstructions, "agent.after_call_instructions",
             "Scrie instrucțiunea „După apel”: ce trebuie să facă modelul după ce citește convorbirea.",
             "Write the “After the call” instruction: what the model should do after reading the conversation.",
             "Scrivi l'istruzione «Dopo la chiamata»: cosa deve fare il modello dopo aver letto la conversazione.",
             "Escribe la instrucción «Después de la llamada»: qué debe hacer el modelo después de leer la "
             "conversación.");
}  // namespace texts

namespace {

// Counted in characters, not bytes. The number is also written out in the kAgentNameTooLong texts,
// so the two have to change together.
constexpr std::size_t kNameMax = 80;
constexpr std::size_t kShortPhrase = 80;
constexpr std::size_t kLongPhrase = 120;
// The cap on every phrase list cleaned here; extra phrases are dropped silently instead of failing
// the check.
constexpr std::size_t kPhrasesKept = 8;
constexpr std::size_t kHangupWhenMax = 400;
constexpr std::size_t kAfterCallInstructionsMax = 8000;
// 24 hours in seconds: 24 × 3600 = 86400. The duration message states the same limit in words.
constexpr std::uint32_t kMaxDurationS = 86400;

// For texts without a placeholder. Messages that contain {} call i18n::tr directly, because they
// need an argument.
AppError invalid(const i18n::Text& text) { return app_error_invalid_input(i18n::tr(text)); }

std::string trimmed(std::string_view s) { return std::string(util::trim(s)); }

bool blank(std::string_view s) { return util::trim(s).empty(); }

// Each phrase trimmed and cut to `limit` characters; empty ones dropped; the
// first `count` that remain kept.
void phrases_clean(std::vector<std::string>& phrases, std::size_t limit, std::size_t count) {
  std::vector<std::string> kept;
  for (const auto& phrase : phrases) {
    // The limit counts kept phrases, so blank ones do not use up a place. With a count of 2, {" ",
    // "da", "", "nu", "ok"} gives {"da", "nu"}. Repeated phrases are not removed.
    if (kept.size() == count) break;
    std::string_view cut = first_chars(util::trim(phrase), limit);
    // `cut` is only a view into the old phrase, so emplace_back makes an owned string before the
    // old list is replaced below.
    if (!cut.empty()) kept.emplace_back(cut);
  }
  phrases = std::move(kept);
}

bool http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// The two-letter code of one of the four agent languages ("auto" reads as Romanian).
std::string_view language_code(AgentLanguage language) {
  static constexpr std::array<std::string_view, 4> kCodes = {"ro", "en", "it", "es"};
  // The enum's numeric value is the index, so the table must keep the order of AgentLanguage.
  // Values past the end fall back to the first code instead of reading outside the array.
  const auto i = static_cast<std::size_t>(language);
  return i < kCodes.size() ? kCodes[i] : kCodes[0];
}

// Tidies one optional backup against the stage it stands in for. The voice is dropped unless
// `keeps_voice` is set, which only the TTS call does.
void fallback_clean(std::optional<StageConfig>& fallback, const StageConfig& own, bool keeps_voice) {
  if (!fallback) return;
  fallback->provider = trimmed(fallback->provider);
  fallback->model = trimmed(fallback->model);
  if (!keeps_voice) fallback->voice.reset();
  // agent_fallbacks_keep works on a list, so the single backup is wrapped in a vector of one. If
  // the helper leaves the list empty, the backup becomes none; otherwise the surviving entry is
  // moved back.
  std::vector<StageConfig> one{std::move(*fallback)};
  agent_fallbacks_keep(one, own);
  fallback = one.empty() ? std::nullopt : std::optional<StageConfig>(std::move(one.front()));
}

// Settles the agent's main language, reduces the extra profiles to one per language, then cleans
// each and requires its voice and transcription. It changes `a` even when it ends in an error.
Status profiles_check(AgentInput& a, const VoiceCatalogLoad& catalog) {
  if (a.language == AgentLanguage::auto_) {
    // Set before the default profiles are requested, so that default_language_profiles sees a
    // concrete main language. An auto_ agent that already has profiles keeps them and gets no
    // defaults.
    a.language = AgentLanguage::ro_RO;
    if (a.languages.empty()) {
      // The only place where the catalogue is loaded. An empty function means none was supplied,
      // and the one held by the process is used; calling an empty std::function would throw.
      a.languages = engine::default_language_profiles(a, catalog ? catalog() : engine::language_support_held());
    }
  }
  std::vector<LanguageProfile> kept;
  kept.reserve(a.languages.size());
  for (auto& profile : a.languages) {
    // The main language is already served by the agent itself, so a profile repeating it is
    // dropped. With ro_RO as main, profiles ro, en, en, it become en, it, and the first en wins.
    if (profile.language == AgentLanguage::auto_ || profile.language == a.language) continue;
    if (std::any_of(kept.begin(), kept.end(), [&](const LanguageProfile& k) { return k.language == profile.language; }))
      continue;
    kept.push_back(std::move(profile));
  }
  a.languages = std::move(kept);
  for (auto& profile : a.languages) {
    // Trimming here lets the plain empty() tests below also catch names made only of spaces.
    for (StageConfig* stage : {&profile.tts, &profile.stt}) {
      stage->provider = trimmed(stage->provider);
      stage->model = trimmed(stage->model);
    }
    profile.stt.voice.reset();
    profile.first_message = trimmed(profile.first_message);
    profile.goodbye_message = trimmed(profile.goodbye_message);
    profile.prompt = trimmed(profile.prompt);
    phrases_clean(profile.filler_phrases, kShortPhrase, kPhrasesKept);
    phrases_clean(profile.tool_filler_phrases, kShortPhrase, kPhrasesKept);
    // All four values are required. The first incomplete profile ends the check, and the message
    // names its language in the current interface language.
    if (profile.tts.provider.empty() || profile.tts.model.empty() || profile.stt.provider.empty() ||
        profile.stt.model.empty()) {
      return app_error_invalid_input(i18n::tr(texts::kAgentLanguageStages,
                                              engine::lang_text_pick(language_code(profile.language),
                                                                     ui_language_current())));
    }
  }
  return {};
}

// Values with a clear user-facing rule are refused, while the remaining numbers and phrases are
// quietly brought into range. The refusals come first.
Status advanced_check(AgentAdvanced& adv) {
  CV_CHECK(engine::stt_vocabulary_validate(adv.stt_tuning.vocabulary));
  // Written as a negated range test on purpose to maintain: NaN fails both comparisons, so it is
  // refused too. The shorter form `x < 0 || x > 1` would let it through.
  if (!(adv.vad_sensitivity >= 0.0f && adv.vad_sensitivity <= 1.0f)) return invalid(texts::kAgentVadRange);
  // Zero is refused, not read as "no limit"; 86400 passes and 86401 does not.
  if (adv.max_duration_s == 0 || adv.max_duration_s > kMaxDurationS) return invalid(texts::kAgentDurationRange);
  if (adv.silence_timeout_s == 0) return invalid(texts::kAgentSilenceRange);
  adv.inactivity_after_s = std::clamp<std::uint32_t>(adv.inactivity_after_s, 5, 3600);
  // std::clamp does not repair NaN, so finiteness is tested first. NaN and both infinities become
  // 0, while a finite 1.7 becomes 1.
  adv.llm_temperature = std::isfinite(adv.llm_temperature) ? std::clamp(adv.llm_temperature, 0.0f, 1.0f) : 0.0f;
  ConversationTuning& conv = adv.conversation;
  // Out-of-range delays move to the nearest bound: 300 ms becomes 800 and 9000 ms becomes 6000.
  conv.filler_after_ms = std::clamp<std::uint32_t>(conv.filler_after_ms, 800, 6000);
  phrases_clean(conv.filler_phrases, kShortPhrase, kPhrasesKept);
  phrases_clean(conv.tool_filler_phrases, kShortPhrase, kPhrasesKept);
  adv.hangup_when = std::string(first_chars(util::trim(adv.hangup_when), kHangupWhenMax));
  phrases_clean(adv.closing_phrases, kLongPhrase, kPhrasesKept);
  phrases_clean(conv.search_preamble.phrases, kLongPhrase, kPhrasesKept);
  phrases_clean(conv.places_preamble.phrases, kLongPhrase, kPhrasesKept);
  return {};
}

// The number is normalised whether or not transfer is on, but its presence and format are required
// only when transfer is enabled.
Status transfer_check(AgentAdvanced& adv) {
  if (adv.transfer_number) {
    std::string number = db::number_normalize(*adv.transfer_number);
    if (number.empty()) {
      // A number that normalises to nothing becomes none, so with transfer on it is reported as
      // missing, not as badly formatted.
      adv.transfer_number.reset();
    } else {
      adv.transfer_number = std::move(number);
    }
  }
  if (!adv.transfer_enabled) return {};
  if (!adv.transfer_number) return invalid(texts::kAgentTransferMissing);
  if (!db::number_is_e164(*adv.transfer_number)) return invalid(texts::kAgentTransferFormat);
  return {};
}

void allowed_tools_clean(std::vector<AgentMcpServer>& links) {
  agent_mcp_links_keep(links);
  for (auto& link : links) agent_texts_keep(link.allowed_tools);
}

}  // namespace

// Takes the agent by value: the edits made before a failing check stay in this copy, and the
// caller receives only the error.
Result<AgentInput> validate_agent_input(AgentInput a, const VoiceCatalogLoad& catalog) {
  a.name = trimmed(a.name);
  if (a.name.empty()) return invalid(texts::kAgentNameEmpty);
  // Counts UTF-8 characters, so a name of 80 "ș" passes although it takes 160 bytes.
  if (util::utf8_length(a.name) > kNameMax) return invalid(texts::kAgentNameTooLong);

  // The array order decides which missing stage is reported first: STT, then LLM, then TTS.
  const std::pair<const StageConfig*, std::string_view> stages[] = {{&a.stt, "STT"}, {&a.llm, "LLM"}, {&a.tts, "TTS"}};
  for (const auto& [stage, label] : stages) {
    if (blank(stage->provider) || blank(stage->model))
      return app_error_invalid_input(i18n::tr(texts::kAgentStageMissing, label));
  }
  fallback_clean(a.fallbacks.stt, a.stt, false);
  fallback_clean(a.fallbacks.llm, a.llm, false);
  fallback_clean(a.fallbacks.tts, a.tts, true);

  CV_CHECK(profiles_check(a, catalog));
  CV_CHECK(advanced_check(a.advanced));

  for (auto& tool : a.tools) phrases_clean(tool.preamble.phrases, kLongPhrase, kPhrasesKept);
  for (auto& link : a.mcp_servers) phrases_clean(link.preamble.phrases, kLongPhrase, kPhrasesKept);

  CV_CHECK(transfer_check(a.advanced));
  CV_CHECK(agent_tools_check(a.tools));

  for (std::optional<std::string>* url : {&a.webhooks.pre_call_url, &a.webhooks.post_call_url}) {
    // A blank address is accepted here because the next loop turns it into none; only a non-blank
    // one must have an http prefix.
    if (*url && !blank(**url) && !http_url(util::trim(**url))) return invalid(texts::kAgentWebhookUrl);
  }
  for (std::optional<std::string>* text : {&a.webhooks.pre_call_url, &a.webhooks.post_call_url,
                                          &a.advanced.transfer_number}) {
    if (*text && blank(**text)) text->reset();
  }

  // std::unique removes only neighbouring repeats, so the sort has to come first: {b, a, b}
  // becomes {a, b, b}, then {a, b}. The order in which the documents were chosen is lost.
  std::sort(a.knowledge_doc_ids.begin(), a.knowledge_doc_ids.end());
  a.knowledge_doc_ids.erase(std::unique(a.knowledge_doc_ids.begin(), a.knowledge_doc_ids.end()),
                            a.knowledge_doc_ids.end());
  agent_records_by_text_keep(a.knowledge_access, [](const KnowledgeRule& r) -> const std::string& { return r.node_id; });

  AfterCall& after = a.after_call;
  // Trimmed and cut even when the after-call step is off; being empty is an error only when it is
  // on.
  after.instructions = std::string(first_chars(util::trim(after.instructions), kAfterCallInstructionsMax));
  if (after.enabled && after.instructions.empty()) return invalid(texts::kAgentAfterCallInstructions);
  if (after.llm && blank(after.llm->provider)) after.llm.reset();
  allowed_tools_clean(after.mcp_servers);
  // Whatever preamble the after-call links arrived with is replaced by a flexible one without
  // phrases. The agent's own links keep theirs.
  for (auto& link : after.mcp_servers) link.preamble = ToolPreamble{PreambleMode::flexible, {}};
  allowed_tools_clean(a.mcp_servers);
  return a;
}

namespace {
// Has the signature that the engine's draft check hook is given below. The lambda borrows
// `context`, which is enough because the catalogue is requested only during this call.
Result<AgentInput> validate_agent_input_in(const engine::EngineContext& context, AgentInput input) {
  return validate_agent_input(std::move(input), [&context] { return engine::language_support_for_app(context); });
}
}  // namespace

Result<AgentInput> validate_agent_input_for(const AppState& state, AgentInput input) {
  return validate_agent_input_in(engine_context(state), std::move(input));
}

namespace {
// A test call of an unsaved agent passes the same check as a saved one.
const bool kTestDraftCheck = (engine::test_draft_check_install(&validate_agent_input_in), true);
}  // namespace

}  // namespace corvane
