/*
 * Derives language profiles from an agent's own stages, reports what keeps a profile from working,
 * and plans the change of stages when a call switches language. Profiles are built in one chain:
 * default_language_profiles lists the four languages, language_profiles_collect drops those
 * without a voice, and language_profile_build fills in the rest. legacy_profiles_build feeds the
 * same chain from the column texts of an old agent row. The rules on which stage speaks or
 * recognises a language come from the voices module; nothing here keeps state between calls.
 */
#include "engine/languages/profiles.hpp"

#include "engine/languages/language_names.hpp"
#include "engine/languages/voices.hpp"
#include "i18n/language.hpp"
#include "json/value.hpp"
#include "providers/agent_placeholder.hpp"

namespace corvane::engine {

CORVANE_TEXT(kVoiceDoesNotSpeak, "engine/languages.voice_does_not_speak",
             "Vocea aleasă nu vorbește {}.",
             "The chosen voice doesn't speak {}.",
             "La voce scelta non parla {}.",
             "La voz elegida no habla {}.");
CORVANE_TEXT(kSttDoesNotRecognise, "engine/languages.stt_does_not_recognise",
             "Transcrierea aleasă nu recunoaște {}.",
             "The chosen transcription doesn't recognise {}.",
             "La trascrizione scelta non riconosce {}.",
             "La transcripción elegida no reconoce {}.");

CORVANE_JSON_FIELDS(LanguageStatus, "LanguageStatus",
    json::field<&LanguageStatus::language>("language"),
    json::field<&LanguageStatus::voice_problem>("voice_problem"),
    json::field<&LanguageStatus::stt_problem>("stt_problem"))
CORVANE_JSON_REGISTER(LanguageStatus);

namespace {

struct DefaultTexts {
  std::string_view first_message;
  std::string_view goodbye_message;
};

// Index 0 and anything above 3 take the Romanian texts, the same reading language_index_code gives
// an unknown index.
DefaultTexts default_texts(std::uint8_t index) {
  switch (index) {
    case 1:
      return {"Hello! How can I help you?", "Thank you for calling. Have a nice day!"};
    case 2:
      return {"Buongiorno! Come posso aiutarla?", "Grazie per la chiamata. Buona giornata!"};
    case 3:
      return {"¡Buenos días! ¿En qué puedo ayudarle?", "Gracias por su llamada. ¡Que tenga un buen día!"};
    default:
      return {"Bună ziua! Cu ce vă pot ajuta?", "Vă mulțumim pentru apel. O zi bună!"};
  }
}

}  // namespace

// Sources are tried from nearest to farthest: the agent's own speech stage, then, for a local
// agent, any installed local engine, then the agent's fallback stage. A local Piper agent with
// just a Romanian voice, asked for Italian, therefore moves to another local engine before its
// fallback is considered. The result may differ from the agent's stage in voice, model or
// provider.
std::optional<StageConfig> tts_voice_for_language(const AgentInput& agent, std::uint8_t index,
                                                  const VoiceCatalog& catalog) {
  const std::string_view code = language_index_code(index);
  if (auto moved = tts_stage_for_language(agent.tts, code, catalog)) return moved;
  // The gender of the present voice is passed on so that the replacement matches it where the
  // engine offers a choice.
  if (agent.tts.kind == StageKind::local)
    if (auto local = local_tts_for_language(code, voice_gender_of(agent.tts, catalog), catalog)) return local;
  if (agent.fallbacks.tts) return tts_stage_for_language(*agent.fallbacks.tts, code, catalog);
  return std::nullopt;
}

LanguageProfile language_profile_build(const AgentInput& agent, std::uint8_t index, const VoiceCatalog& catalog) {
  const std::string_view code = language_index_code(index);
  LanguageProfile p;
  p.language = agent_language_of_index(index);
  if (stt_supports_language(agent.stt, code)) {
    p.stt = agent.stt;
  } else if (agent.fallbacks.stt && stt_supports_language(*agent.fallbacks.stt, code)) {
    p.stt = *agent.fallbacks.stt;
  } else {
    // When neither stage recognises the language the agent's own is kept, so the profile still
    // gets built; language_status then reports the problem and language_switch_plan refuses the
    // switch.
    p.stt = agent.stt;
  }
  // The agent's stage stands in when no voice exists. Callers coming through
  // language_profiles_collect do not reach that case, since it has already skipped such languages.
  p.tts = tts_voice_for_language(agent, index, catalog).value_or(agent.tts);
  const DefaultTexts texts = default_texts(index);
  p.first_message = std::string(texts.first_message);
  p.goodbye_message = std::string(texts.goodbye_message);
  p.filler_phrases = builtin_reply_fillers(index);
  p.tool_filler_phrases = builtin_tool_fillers(index);
  return p;
}

std::vector<LanguageProfile> language_profiles_collect(const std::vector<AgentLanguage>& languages,
                                                       const AgentInput& agent, const VoiceCatalog& catalog) {
  const std::uint8_t base = agent_language_index(agent.language);
  std::vector<LanguageProfile> out;
  for (AgentLanguage language : languages) {
    const std::uint8_t index = agent_language_index(language);
    // Languages are compared by index, and auto counts as index 0: an agent set to auto gets no
    // Romanian profile. A language listed twice gives two profiles.
    if (index == base || !tts_voice_for_language(agent, index, catalog)) continue;
    out.push_back(language_profile_build(agent, index, catalog));
  }
  return out;
}

std::vector<LanguageProfile> default_language_profiles(const AgentInput& agent, const VoiceCatalog& catalog) {
  std::vector<AgentLanguage> all;
  for (std::uint8_t index = 0; index < 4; ++index) all.push_back(agent_language_of_index(index));
  return language_profiles_collect(all, agent, catalog);
}

LanguageStatus language_status(const LanguageProfile& profile, const StageLanguageCheck& check,
                               const VoiceCatalog& catalog) {
  const std::uint8_t index = agent_language_index(profile.language);
  const std::string_view code = language_index_code(index);
  const std::string name = lang_text_pick(code, static_cast<std::uint8_t>(ui_language_index(ui_language_current())));
  LanguageStatus s;
  s.language = profile.language;
  // The caller's check speaks first and its text is kept; the general language rule is consulted
  // when the check has no objection. So a stage shows one problem at a time, while voice and
  // transcription are judged independently of each other.
  if (auto problem = check(PipelineStage::tts, profile.tts, index)) {
    s.voice_problem = std::move(problem);
  } else if (!tts_supports_language(profile.tts, code, catalog)) {
    s.voice_problem = i18n::tr(kVoiceDoesNotSpeak, name);
  }
  if (auto problem = check(PipelineStage::stt, profile.stt, index)) {
    s.stt_problem = std::move(problem);
  } else if (!stt_supports_language(profile.stt, code)) {
    s.stt_problem = i18n::tr(kSttDoesNotRecognise, name);
  }
  return s;
}

std::variant<LanguageSwitchPlan, LanguageSwitchError> language_switch_plan(const CallLanguageSet& set,
                                                                           std::string_view code) {
  LanguageSwitchPlan plan;
  // Going back to the base language restores the call's stages, reserves and flags as they were
  // stored, with no profile and no further checks.
  if (code == set.base_code) {
    plan.tts = set.tts;
    plan.tts_reserve = set.tts_reserve;
    plan.stt = set.stt;
    plan.stt_reserve = set.stt_reserve;
    plan.speech_flags = set.speech_flags;
    return plan;
  }
  const LanguageProfile* profile = language_profile_find(set, code);
  if (!profile) return LanguageSwitchError{LanguageSwitchErrorKind::no_profile, PipelineStage::stt};
  // Static because the reference below may bind to it. Without a catalogue nothing local counts as
  // installed, so a profile with a local Piper stage gives stage_unavailable.
  static const VoiceCatalog kEmpty;
  const VoiceCatalog& catalog = set.catalog ? *set.catalog : kEmpty;
  if (set.stt) {
    // Language comes before installation, so a transcription stage failing both is reported as
    // stt_unsupported. Both tests are skipped when the call has no transcription stage.
    if (!stt_supports_language(profile->stt, code))
      return LanguageSwitchError{LanguageSwitchErrorKind::stt_unsupported, PipelineStage::stt};
    if (!local_stage_installed(catalog, profile->stt))
      return LanguageSwitchError{LanguageSwitchErrorKind::stage_unavailable, PipelineStage::stt};
  }
  if (set.tts && !local_stage_installed(catalog, profile->tts))
    return LanguageSwitchError{LanguageSwitchErrorKind::stage_unavailable, PipelineStage::tts};
  if (set.tts_reserve) {
    // The reserve is moved to the new language too. It is dropped, without failing the switch,
    // when it has no voice there, is not installed, or equals the profile's stage and so would add
    // nothing as a reserve.
    auto moved = tts_stage_for_language(*set.tts_reserve, code, catalog);
    if (moved && !(*moved == profile->tts) && local_stage_installed(catalog, *moved)) plan.tts_reserve = moved;
  }
  if (set.stt_reserve) {
    const StageConfig& r = *set.stt_reserve;
    // A transcription reserve has no voice to exchange, so it is kept unchanged or dropped.
    if (!(r == profile->stt) && stt_supports_language(r, code) && local_stage_installed(catalog, r))
      plan.stt_reserve = r;
  }
  // A stage the call did not have stays unset even though the profile names one.
  if (set.tts) plan.tts = profile->tts;
  if (set.stt) plan.stt = profile->stt;
  plan.speech_flags = 0;
  return plan;
}

std::vector<LanguageProfile> legacy_profiles_build(std::string_view language, std::string_view stt,
                                                   std::string_view tts, std::string_view advanced,
                                                   const VoiceCatalog& catalog) {
  AgentInput agent = agent_input_placeholder("-");
  // Auto or an unreadable language leaves the placeholder's language in force, and that language
  // is then the one skipped as the agent's own.
  if (auto read = json::enum_parse<AgentLanguage>(language); read && read.value() != AgentLanguage::auto_)
    agent.language = read.value();
  // A stage that does not read stays unset (empty provider and model).
  agent.stt = json::read_text<StageConfig>(stt).value_or(StageConfig{});
  // With an empty provider tts_stage_for_language finds nothing, so a voice has to come from the
  // later sources in tts_voice_for_language.
  agent.tts = json::read_text<StageConfig>(tts).value_or(StageConfig{});
  // Fallbacks matter here because they can supply the voice or transcription the main stages lack.
  // Text that is not a JSON object, or fallbacks that do not read, leave the placeholder's
  // fallbacks untouched.
  if (auto adv = json::parse(advanced); adv && adv.value().is_object()) {
    if (auto it = adv.value().find("fallbacks"); it != adv.value().end())
      if (auto fb = json::read_value<StageFallbacks>(*it)) agent.fallbacks = std::move(fb).value();
  }
  return default_language_profiles(agent, catalog);
}

}  // namespace corvane::engine
