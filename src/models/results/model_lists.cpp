/*
 * Turns the model and voice identifiers that speech and language providers report into list
 * entries, and writes those entries as JSON. Plain identifier lists first pass through a filter
 * that keeps the ones fit for a stage, then a builder derives a display name, language or
 * description from each identifier. Voices can be recast as models, so that both kinds can share
 * one list shape. The merge step at the end joins a provider's catalogue with its own listing. The
 * functions keep no state between calls, and results follow the order of their input.
 */
#include "models/results/model_lists.hpp"

#include <algorithm>
#include <unordered_set>

#include <unicode/ustring.h>

#include "models/results/text_helpers.hpp"
#include "util/text.hpp"

namespace corvane {

// The four texts follow the interface language byte: Romanian, English, Italian, Spanish. The
// placeholder takes the voice's language as stored, so "hi-IN" reads "Voice hi-IN" in English.
CORVANE_TEXT(kVoiceLanguageDescription, "models/results.voice_language_description",
             "Voce {}", "Voice {}", "Voce {}", "Voz {}");
CORVANE_TEXT(kReasoningDescription, "models/results.reasoning_description",
             "raționament: {}", "reasoning: {}", "ragionamento: {}", "razonamiento: {}");

CORVANE_JSON_REGISTER(ModelSource);

CORVANE_JSON_FIELDS(ModelInfo, "ModelInfo",
    json::field<&ModelInfo::id>("id"),
    json::field<&ModelInfo::name>("name"),
    json::field<&ModelInfo::description>("description"),
    json::field<&ModelInfo::source>("source"))
CORVANE_JSON_REGISTER(ModelInfo);

CORVANE_JSON_FIELDS(VoiceInfo, "VoiceInfo",
    json::field<&VoiceInfo::id>("id"),
    json::field<&VoiceInfo::name>("name"),
    json::field<&VoiceInfo::language>("language"),
    json::field<&VoiceInfo::gender>("gender"),
    json::field<&VoiceInfo::preview_url>("preview_url"))
CORVANE_JSON_REGISTER(VoiceInfo);

void model_info_write(std::string& out, const ModelInfo& model) { json::append_text(out, model); }
void voice_info_write(std::string& out, const VoiceInfo& voice) { json::append_text(out, voice); }

// Decodes the first UTF-8 character, upper-cases it through ICU's UTF-16 form and copies the
// remaining bytes as they are. Working on a whole character rather than a byte keeps names such as
// "élan" intact: they become "Élan".
std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const auto first = util::utf8_next(text, 0);
  // Two units, because a character beyond U+FFFF takes a surrogate pair in UTF-16.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, UChar32(first.code));
  // Upper-casing can lengthen the text ("ß" becomes "SS"), so the result gets more room than the
  // source.
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(dst, 8, src, src_len, "", &err);
  std::string out;
  // If ICU reports an error, the character's original bytes are kept, so the name is never cut
  // short.
  if (U_FAILURE(err)) {
    out.append(text.substr(0, first.size));
  } else {
    // U16_NEXT moves i by one or two units, so a surrogate pair is joined into one code point
    // before it is written as UTF-8.
    for (int32_t i = 0; i < n;) {
      UChar32 c;
      U16_NEXT(dst, i, n, c);
      append_utf8(out, char32_t(c));
    }
  }
  out.append(text.substr(first.size));
  return out;
}

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Text after the last '-', or the whole identifier without one.
std::string last_dash_piece(std::string_view id) {
  // "aura-2-thalia-en" gives "en"; an identifier that ends in a dash gives an empty string.
  const auto pos = id.rfind('-');
  return std::string(pos == std::string_view::npos ? id : id.substr(pos + 1));
}

template <typename Keep>
std::vector<std::string> keep_if(const std::vector<std::string>& ids, Keep keep) {
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (keep(id)) out.push_back(id);
  return out;
}

}  // namespace

std::vector<std::string> transcription_models(const std::vector<std::string>& ids) {
  return keep_if(ids, [](const std::string& id) {
    // The exclusion wins over both matches: "gpt-4o-transcribe" stays, "gpt-4o-transcribe-diarize"
    // goes. Matching is case-sensitive.
    return (contains(id, "whisper") || contains(id, "transcribe")) && !contains(id, "diarize");
  });
}

std::vector<std::string> openai_compatible_models(std::string_view provider, const std::vector<std::string>& ids,
                                                  const std::function<bool(std::string_view)>& is_chat_model) {
  // This provider's list is returned whole and the predicate isn't consulted.
  if (provider == "local_openai") return ids;
  return keep_if(ids, [&](const std::string& id) { return is_chat_model(id); });
}

std::vector<std::string> ollama_chat_models(const std::vector<std::string>& names,
                                            const std::function<bool(std::string_view)>& is_embedding_model) {
  return keep_if(names, [&](const std::string& n) { return !is_embedding_model(n); });
}

// Reads name and language out of the identifier's position: "aura-2-thalia-en" becomes name
// "Thalia", language "en". With fewer than three pieces, as in "a-b", the name is the whole
// identifier and the language is still the last piece, "b".
std::vector<VoiceInfo> voices_from_dashed_ids(const std::vector<std::string>& ids) {
  std::vector<VoiceInfo> out;
  for (const auto& id : ids) {
    VoiceInfo v;
    v.id = id;
    // The third "-"-separated piece names the voice.
    std::optional<std::string_view> third;
    std::string_view rest = id;
    for (int piece = 0; piece < 3; ++piece) {
      const auto dash = rest.find('-');
      if (piece == 2) {
        // Without a further dash the count is npos, which takes the rest of the string, so the
        // third piece may also be the last.
        third = rest.substr(0, dash);
        break;
      }
      if (dash == std::string_view::npos) break;
      rest = rest.substr(dash + 1);
    }
    v.name = third ? capitalize_first(*third) : id;
    v.language = last_dash_piece(id);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<VoiceInfo> voices_from_ids(const std::vector<std::string>& ids) {
  std::vector<VoiceInfo> out;
  for (const auto& id : ids) out.push_back(VoiceInfo{id, id, last_dash_piece(id), std::nullopt, std::nullopt});
  return out;
}

std::vector<VoiceInfo> sarvam_voices(const std::vector<std::string>& ids) {
  std::vector<VoiceInfo> out;
  for (const auto& id : ids) {
    std::string spaced = id;
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    // With no underscore, find returns npos and the whole identifier is compared. "shubh_v2"
    // compares as "shubh", is shown as "Shubh v2" and gets "male"; a name that matches neither
    // test has no gender.
    const std::string_view first = std::string_view(id).substr(0, id.find('_'));
    std::optional<std::string> gender;
    if (first == "ishita") gender = "female";
    if (first == "shubh") gender = "male";
    out.push_back(VoiceInfo{id, capitalize_first(spaced), "hi-IN", std::move(gender), std::nullopt});
  }
  return out;
}

std::vector<VoiceInfo> piper_voice_items(const std::vector<PiperVoiceEntry>& voices) {
  std::vector<VoiceInfo> out;
  for (const auto& v : voices) out.push_back(VoiceInfo{v.id, v.label, v.language, std::nullopt, std::nullopt});
  return out;
}

std::vector<ModelInfo> piper_model_items(const std::vector<PiperVoiceEntry>& voices) {
  std::vector<ModelInfo> out;
  for (const auto& v : voices) out.push_back(ModelInfo{v.id, v.label, v.language, ModelSource::static_});
  return out;
}

// The list is taken by value and edited in place, so a caller can move its list in and avoid a
// copy, or pass it normally and keep its own unchanged.
std::vector<VoiceInfo> voices_with_language(std::vector<VoiceInfo> voices, std::string_view language_code) {
  for (auto& v : voices) v.language = std::string(language_code);
  return voices;
}

std::vector<ModelInfo> voices_as_models(const std::vector<VoiceInfo>& voices, std::uint8_t lang) {
  std::vector<ModelInfo> out;
  for (const auto& v : voices) {
    std::optional<std::string> description;
    if (v.language) description = i18n::tr_in(lang, kVoiceLanguageDescription, *v.language);
    out.push_back(ModelInfo{v.id, v.name, std::move(description), ModelSource::api});
  }
  return out;
}

std::optional<std::string_view> reasoning_effort_lowest(const ChatGptModel& model) {
  static constexpr std::string_view kLevels[] = {"none", "minimal", "low", "medium", "high", "xhigh"};
  for (std::string_view level : kLevels) {
    // The outer loop walks the levels from least to greatest, so the model's own order doesn't
    // matter: {"high", "low"} gives "low". The returned view points at a literal, not into the
    // model, and so outlives it.
    if (std::find(model.reasoning_levels.begin(), model.reasoning_levels.end(), level) != model.reasoning_levels.end()) {
      return level;
    }
  }
  return std::nullopt;
}

std::vector<ModelInfo> chatgpt_model_items(const std::vector<ChatGptModel>& models, std::uint8_t lang) {
  std::vector<ModelInfo> out;
  for (const auto& m : models) {
    std::optional<std::string> description;
    if (auto level = reasoning_effort_lowest(m)) description = i18n::tr_in(lang, kReasoningDescription, *level);
    out.push_back(ModelInfo{m.id, m.name, std::move(description), ModelSource::api});
  }
  return out;
}

std::vector<std::optional<std::string>> profile_providers(const std::vector<LanguageProfile>& profiles) {
  auto provider = [](const StageConfig& stage) {
    return stage.provider.empty() ? std::nullopt : std::optional<std::string>(stage.provider);
  };
  std::vector<std::optional<std::string>> out;
  // Every profile adds exactly two elements, so profile i sits at 2i and 2i+1. Empty providers
  // must stay in as blanks to keep those positions.
  for (const auto& p : profiles) {
    out.push_back(provider(p.stt));
    out.push_back(provider(p.tts));
  }
  return out;
}

std::optional<ModelInfo> model_entry_merge(const ModelMergeContext& ctx, const ModelInfo& entry) {
  const auto it = std::find_if(ctx.listed.begin(), ctx.listed.end(),
                               [&](const ModelInfo& m) { return m.id == entry.id; });
  // Name and source come from the provider's listing, the description from the catalogue, even
  // when the catalogue has none. If the listing repeats an identifier, its first entry is used.
  if (it != ctx.listed.end()) return ModelInfo{it->id, it->name, entry.description, it->source};
  if (ctx.keep_unlisted) return entry;
  return std::nullopt;
}

std::vector<ModelInfo> model_list_merge(const std::vector<ModelInfo>& catalogue, const std::vector<ModelInfo>& listed,
                                        bool keep_unlisted) {
  // The context holds a reference to the listing, so it must not outlive this call's argument.
  const ModelMergeContext ctx{listed, keep_unlisted};
  std::vector<ModelInfo> out;
  std::unordered_set<std::string> ids;
  for (const auto& entry : catalogue) {
    if (auto merged = model_entry_merge(ctx, entry)) {
      // The identifier goes into the set before the entry is moved from, since its text can't be
      // relied on afterwards.
      ids.insert(merged->id);
      out.push_back(std::move(*merged));
    }
  }
  // insert reports false for a known identifier, which skips merged entries and repeats within the
  // listing. With catalogue a, b and listing b, c the result is b, c, or a, b, c when unlisted
  // entries are kept.
  for (const auto& m : listed)
    if (ids.insert(m.id).second) out.push_back(m);
  return out;
}

}  // namespace corvane
