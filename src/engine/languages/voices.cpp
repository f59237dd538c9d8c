/*
 * Decides, provider by provider, whether a speech stage can speak a language and with which voice.
 * tts_stage_for_language works out the gender of the present voice, then hands over to the
 * provider's rule, which returns the stage unchanged, a copy with another voice or model, or
 * nothing. tts_supports_language builds on it: a stage supports a language when the rule gives
 * back the very same stage. Voice lists come from the catalogue's cache and from built-in tables,
 * so answers can change as the cache fills. Transcription has a separate, simpler rule at the end.
 */
#include "engine/languages/voices.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "engine/languages/language_names.hpp"
#include "local_models/voice_tables.hpp"
#include "providers/azure_voices.hpp"
#include "providers/defaults.hpp"
#include "providers/http/base_url.hpp"
#include "providers/sarvam/sarvam_language.hpp"
#include "providers/voice/deepgram_hint.hpp"
#include "util/text.hpp"

namespace corvane::engine {
namespace {

using Codes = std::span<const std::string_view>;

// These lists are searched from front to back, so their order is free, but codes must match whole.
// This one serves both "openai" and the "v3" models of "elevenlabs"; a change made for one affects
// the other.
constexpr std::string_view kMultilingual[] = {"af", "ar", "hy", "az", "be", "bs", "bg", "ca", "zh", "hr", "cs", "da",
                                 "nl", "en", "et", "fi", "fr", "gl", "de", "el", "he", "hi", "hu", "is",
                                 "id", "it", "ja", "kn", "kk", "ko", "lv", "lt", "mk", "ms", "mr", "mi",
                                 "ne", "no", "fa", "pl", "pt", "ro", "ru", "sr", "sk", "sl", "es", "sw",
                                 "sv", "tl", "ta", "th", "tr", "uk", "ur", "vi", "cy"};
constexpr std::string_view kElevenLabs[] = {"en", "ja", "zh", "de", "hi", "fr", "ko", "pt", "it", "es", "id",
                               "nl", "tr", "fil", "pl", "sv", "bg", "ro", "ar", "cs", "el", "fi",
                               "hr", "ms", "sk", "da", "ta", "uk", "ru", "hu", "no", "vi"};
constexpr std::string_view kCartesia[] = {"en", "fr", "de", "es", "pt", "zh", "ja", "hi", "it", "ko", "nl",
                             "pl", "ru", "sv", "tr", "tl", "bg", "ro", "ar", "cs", "el", "fi",
                             "hr", "ms", "sk", "da", "ta", "uk", "hu", "no", "vi", "bn", "th",
                             "he", "ka", "id", "te", "gu", "kn", "ml", "mr", "pa", "or", "ur"};
constexpr std::string_view kGeminiSpeech[] = {"ar", "bn", "de", "en", "es", "fr", "hi", "id", "it", "ja", "ko", "mr",
                                 "nl", "pl", "pt", "ro", "ru", "ta", "te", "th", "tr", "uk", "vi"};
constexpr std::string_view kSarvamSpeech[] = {"hi", "bn", "ta", "te", "kn", "ml", "mr", "gu", "pa", "or", "en"};
constexpr std::string_view kKokoro[] = {"en", "es", "fr", "hi", "it", "ja", "pt", "zh"};
constexpr std::string_view kRimeCoda[] = {"en", "ar", "nl", "fr", "de", "hi", "it", "ja", "pt", "es"};
constexpr std::string_view kRimeShort[] = {"en", "fr", "de", "es"};
constexpr std::string_view kDeepgramStt[] = {"en", "es", "fr", "de", "hi", "ru", "pt", "ja", "it", "nl", "ro", "bg",
                                "ca", "cs", "da", "et", "fi", "el", "hu", "id", "ko", "lv", "lt", "ms",
                                "no", "pl", "sk", "sv", "tr", "uk", "vi", "zh", "ta", "th"};

// Standard voices of the four agent languages. They let azure_stage choose, and voice_gender_of
// recognise a gender, with no cached list at hand.
struct AzureRow {
  std::string_view code, female, male;
};
constexpr std::array<AzureRow, 4> kAzureStandard = {{
    {"ro", "ro-RO-AlinaNeural", "ro-RO-EmilNeural"},
    {"en", "en-US-AvaNeural", "en-US-AndrewNeural"},
    {"it", "it-IT-ElsaNeural", "it-IT-DiegoNeural"},
    {"es", "es-ES-ElviraNeural", "es-ES-AlvaroNeural"},
}};

bool in(Codes codes, std::string_view code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A voice without a language tag matches no language.
bool primary_is(const std::optional<std::string>& tag, std::string_view code) {
  return tag && language_primary_code(*tag) == code;
}

StageConfig with_voice(const StageConfig& stage, std::optional<std::string> voice) {
  StageConfig s = stage;
  s.voice = std::move(voice);
  return s;
}

std::optional<StageConfig> same_if(bool ok, const StageConfig& stage) {
  if (ok) return stage;
  return std::nullopt;
}

// Expects the model name already trimmed and lower-cased. The tests run from narrow to general,
// and the first that fits decides.
std::optional<StageConfig> elevenlabs_stage(const StageConfig& stage, std::string_view code, std::string_view model) {
  // These two names are compared whole: "eleven_flash_v2_5" contains "eleven_flash_v2" but must go
  // on to the last rule, which allows more than English.
  if (contains(model, "monolingual") || contains(model, "english") || model == "eleven_flash_v2" ||
      model == "eleven_turbo_v2")
    return same_if(code == "en", stage);
  // The multilingual v1 and v2 models take the common list less three codes: for "hu",
  // "eleven_multilingual_v2" gives nothing while "eleven_flash_v2_5" keeps the stage.
  if (contains(model, "multilingual_v2") || contains(model, "multilingual_v1"))
    return same_if(in(kElevenLabs, code) && code != "hu" && code != "no" && code != "vi", stage);
  // Both lists are needed, as neither holds the other: "cy" is only in the first, "fil" only in
  // the second.
  if (contains(model, "v3")) return same_if(in(kMultilingual, code) || in(kElevenLabs, code), stage);
  return same_if(in(kElevenLabs, code), stage);
}

std::optional<StageConfig> rime_stage(const StageConfig& stage, std::string_view code, std::string_view model,
                                      const std::optional<std::string>& gender, const VoiceCatalog& catalog) {
  // The model sets the range: "it" passes with "coda", while any other model name is held to the
  // four codes of the short list.
  if (!in(model == "coda" ? Codes(kRimeCoda) : Codes(kRimeShort), language_primary_code(code))) return std::nullopt;
  if (stage.voice) {
    const auto cached = catalog.voice_cache_lookup("rime");
    for (const auto& v : cached) {
      if (v.id != *stage.voice) continue;
      // The voice is exchanged just when the cache shows it belongs to another language and has a
      // replacement. A voice that is not cached or has no language tag is left alone, so an empty
      // cache does not rule out the stage.
      if (v.language && language_primary_code(*v.language) != code) {
        if (auto picked = voice_pick_for_language(cached, code, gender)) return with_voice(stage, std::move(picked));
      }
      break;
    }
  }
  return stage;
}

// The part after the last "-" ("aura-2-thalia-en" gives "en").
std::string_view last_part(std::string_view s) {
  const auto dash = s.rfind('-');
  return dash == std::string_view::npos ? s : s.substr(dash + 1);
}

std::optional<StageConfig> deepgram_stage(const StageConfig& stage, std::string_view code,
                                          const std::optional<std::string>& gender, const VoiceCatalog& catalog) {
  // The voice may sit in either field; a voice that is not blank wins over the model. Its ending
  // names the language, so "aura-2-thalia-en" is kept for "en" and replaced for "es" if a
  // candidate exists.
  const std::string_view current =
      stage.voice && !util::trim(*stage.voice).empty() ? std::string_view(*stage.voice) : std::string_view(stage.model);
  if (last_part(current) == code) return stage;
  std::vector<VoiceInfo> candidates = catalog.voice_cache_lookup("deepgram");
  // Built-in models come after the cached voices and so win only when no cached one is preferred.
  // They carry no gender, which means a wanted gender can be met by cached voices alone.
  for (const auto& m : provider_model_list("deepgram", PipelineStage::tts))
    candidates.push_back(VoiceInfo{m.id, m.id, std::string(last_part(m.id)), std::nullopt, std::nullopt});
  if (auto picked = voice_pick_for_language(candidates, code, gender)) return with_voice(stage, std::move(picked));
  return std::nullopt;
}

std::optional<StageConfig> azure_stage(const StageConfig& stage, std::string_view code,
                                       const std::optional<std::string>& gender, const VoiceCatalog& catalog) {
  // Azure voice names begin with their locale: "ro-RO-AlinaNeural" gives "ro" and is kept for
  // Romanian, model included. The length test keeps a bare code such as "ro" from passing as a
  // voice name.
  if (stage.voice && stage.voice->size() > 2 && language_primary_code(*stage.voice) == code) return stage;
  std::optional<std::string> voice;
  // For the four agent languages the cache is not asked. An unknown gender takes the female voice;
  // "male" has to match exactly.
  for (const auto& row : kAzureStandard)
    if (row.code == code) voice = std::string(gender == std::optional<std::string>("male") ? row.male : row.female);
  if (!voice) {
    std::vector<VoiceInfo> neural;
    // Other languages need a cached voice, limited to neural ones because the model is set to
    // "neural" below.
    for (auto& v : catalog.voice_cache_lookup("azure_speech"))
      if (azure_voice_model(v.id) == "neural") neural.push_back(std::move(v));
    voice = voice_pick_for_language(neural, code, gender);
    if (!voice) return std::nullopt;
  }
  StageConfig s = stage;
  s.model = "neural";
  s.voice = std::move(voice);
  return s;
}

// For Piper the model field holds the voice id. The agent's own voice is looked for first;
// otherwise a stage using the second installed Romanian voice would be moved to the first, and
// tts_supports_language would call it unsuitable.
std::optional<StageConfig> piper_stage(const StageConfig& stage, std::string_view code, const VoiceCatalog& catalog) {
  for (const auto& v : catalog.piper_voices)
    if (v.id == stage.model && primary_is(v.language, code)) return stage;
  for (const auto& v : catalog.piper_voices)
    if (primary_is(v.language, code)) {
      StageConfig s = stage;
      s.model = v.id;
      // The model now names the voice, so an old voice value would no longer belong to it.
      s.voice.reset();
      return s;
    }
  return std::nullopt;
}

std::optional<StageConfig> kokoro_stage(const StageConfig& stage, std::string_view code,
                                        const std::optional<std::string>& gender, const VoiceCatalog& catalog) {
  // Installation is tested before the voice, so a fitting voice still gives nothing when the
  // engine is absent.
  if (!catalog.has_kokoro || !in(kKokoro, code)) return std::nullopt;
  if (stage.voice && primary_is(local_models::kokoro_voice_language(*stage.voice), code)) return stage;
  if (auto picked = voice_pick_for_language(local_models::kokoro_voice_options(), code, gender))
    return with_voice(stage, std::move(picked));
  return std::nullopt;
}

bool in_supertonic(std::string_view code) {
  const auto langs = local_models::supertonic_languages();
  return std::find(langs.begin(), langs.end(), code) != langs.end();
}

}  // namespace

std::vector<VoiceInfo> voice_options_for_language(const std::vector<VoiceInfo>& options, std::string_view code) {
  std::vector<VoiceInfo> out;
  for (const auto& o : options)
    if (primary_is(o.language, code)) out.push_back(o);
  return out;
}

// Gender is a preference and language a condition: with no voice of the wanted gender, the first
// one of the language is returned. The order of the options therefore decides, both here and among
// several of the same gender.
std::optional<std::string> voice_pick_for_language(const std::vector<VoiceInfo>& options, std::string_view code,
                                                   const std::optional<std::string>& gender) {
  const auto of_language = voice_options_for_language(options, code);
  if (of_language.empty()) return std::nullopt;
  if (gender)
    for (const auto& o : of_language)
      if (o.gender == gender) return o.id;
  return of_language.front().id;
}

std::optional<std::string> voice_gender_of(const StageConfig& stage, const VoiceCatalog& catalog) {
  if (!stage.voice || util::trim(*stage.voice).empty()) return std::nullopt;
  const std::string& voice = *stage.voice;
  // Checked ahead of the provider's list, so these eight names give a gender even with an empty
  // cache.
  for (const auto& row : kAzureStandard) {
    if (voice == row.female) return "female";
    if (voice == row.male) return "male";
  }
  std::vector<VoiceInfo> list;
  if (stage.provider == "local_kokoro") {
    list = local_models::kokoro_voice_options();
  } else if (stage.provider == "local_supertonic") {
    list = local_models::supertonic_voice_options();
  } else if (stage.provider == "azure_speech") {
    list = catalog.voice_cache_lookup("azure_speech");
    // Built-in Romanian voices go after the cached ones, so for an id in both the cached entry is
    // used.
    for (auto& v : azure_romanian_voices()) list.push_back(std::move(v));
  } else {
    list = catalog.voice_cache_lookup(stage.provider);
  }
  for (const auto& o : list)
    if (o.id == voice) return o.gender;
  return std::nullopt;
}

std::optional<StageConfig> tts_stage_for_language(const StageConfig& stage, std::string_view code,
                                                  const VoiceCatalog& catalog) {
  const std::optional<std::string> gender = voice_gender_of(stage, catalog);
  // The cleaned name is for the provider rules alone; the returned stage keeps the model text as
  // the agent has it.
  const std::string model = util::ascii_lower(util::trim(stage.model));
  const std::string_view p = stage.provider;
  if (p == "openai") return same_if(in(kMultilingual, code), stage);
  if (p == "gemini") return same_if(code.size() == 2 && in(kGeminiSpeech, code), stage);
  if (p == "sarvam") return same_if(code.size() == 2 && in(kSarvamSpeech, code), stage);
  if (p == "cartesia") return same_if(in(kCartesia, code), stage);
  if (p == "elevenlabs") return elevenlabs_stage(stage, code, model);
  if (p == "rime") return rime_stage(stage, code, model, gender, catalog);
  if (p == "deepgram") return deepgram_stage(stage, code, gender, catalog);
  if (p == "azure_speech") return azure_stage(stage, code, gender, catalog);
  if (p == "local_piper") return piper_stage(stage, code, catalog);
  if (p == "local_kokoro") return kokoro_stage(stage, code, gender, catalog);
  if (p == "local_supertonic") return same_if(in_supertonic(code), stage);
  // An unknown provider gives nothing to move to, whereas tts_supports_language accepts it.
  // Callers must not take one answer for the other.
  return std::nullopt;
}

// Engines are tried in a fixed order: Supertonic, Kokoro, Piper. Gender chooses a voice within the
// first two but does not change the engine, and for Piper the first installed voice of the
// language is taken.
std::optional<StageConfig> local_tts_for_language(std::string_view code, const std::optional<std::string>& gender,
                                                  const VoiceCatalog& catalog) {
  if (catalog.has_supertonic && in_supertonic(code)) {
    const auto voices = local_models::supertonic_voice_options();
    // The first voice is the default when the gender is unknown or unmatched; this relies on the
    // Supertonic list holding at least one voice.
    std::string voice = voices.front().id;
    if (gender)
      for (const auto& v : voices)
        if (v.gender == gender) {
          voice = v.id;
          break;
        }
    return StageConfig{StageKind::local, "local_supertonic", "supertonic-3", voice};
  }
  if (catalog.has_kokoro) {
    if (auto picked = voice_pick_for_language(local_models::kokoro_voice_options(), code, gender))
      return StageConfig{StageKind::local, "local_kokoro", "kokoro-82m-v1", std::move(picked)};
  }
  for (const auto& v : catalog.piper_voices)
    if (primary_is(v.language, code)) return StageConfig{StageKind::local, "local_piper", v.id, std::nullopt};
  return std::nullopt;
}

bool tts_supports_language(const StageConfig& stage, std::string_view code, const VoiceCatalog& catalog) {
  static constexpr std::array<std::string_view, 11> kRuled = {
      "openai", "gemini",      "sarvam",       "cartesia",     "elevenlabs",      "rime",
      "deepgram", "azure_speech", "local_piper", "local_kokoro", "local_supertonic",
  };
  // Providers without a rule here are accepted, since nothing can be said against them. A rule
  // added to tts_stage_for_language needs its provider in this list too, or it is not consulted.
  if (std::find(kRuled.begin(), kRuled.end(), stage.provider) == kRuled.end()) return true;
  const auto moved = tts_stage_for_language(stage, code, catalog);
  // Being movable is not enough: a Deepgram stage with "aura-2-thalia-en" may have a Spanish
  // replacement, yet for "es" the result differs from the stage and the answer is false.
  return moved && *moved == stage;
}

bool stt_supports_language(const StageConfig& stage, std::string_view code) {
  // Deepgram has to pass twice: the language must be in the list, and the model hint must have
  // nothing to say about this model and language.
  if (stage.provider == "deepgram") return in(kDeepgramStt, code) && !deepgram_model_hint(stage.model, code);
  if (stage.provider == "sarvam") return sarvam_stt_language_check(code).ok();
  // Other providers are taken to recognise the whole speech table apart from "fil"; Tagalog passes
  // under "tl". Codes must be exact, so "en-US" is refused.
  return code != "fil" && speech_language_find(code) != nullptr;
}

}  // namespace corvane::engine
