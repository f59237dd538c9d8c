/*
 * Checks how model and voice lists from providers are filtered, named and merged before they are
 * shown. Plain ids become entries through naming rules, and descriptions depend on an interface
 * language code passed as an argument. The merge combines the built-in catalogue with the list a
 * provider returned, taking some fields from each side.
 */
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/results/model_lists.hpp"

namespace corvane {
namespace {

TEST(ModelFilters, Transcription) {
  // The diarizing variant is dropped although its name starts like an accepted one. Whisper-large
  // is dropped because the comparison is case-sensitive, and gpt-4o because it is no transcription
  // model.
  EXPECT_EQ(transcription_models({"whisper-1", "gpt-4o-transcribe", "gpt-4o-transcribe-diarize", "Whisper-large",
                                  "gpt-4o"}),
            (std::vector<std::string>{"whisper-1", "gpt-4o-transcribe"}));
}

TEST(ModelFilters, OpenAiCompatibleAndOllama) {
  auto chat = [](std::string_view id) { return id.rfind("gpt", 0) == 0; };
  const std::vector<std::string> ids = {"gpt-4o", "text-embedding-3-small"};
  // For local_openai the list passes unfiltered, so even the embedding model stays. For openai the
  // given test decides.
  EXPECT_EQ(openai_compatible_models("local_openai", ids, chat), ids);
  EXPECT_EQ(openai_compatible_models("openai", ids, chat), (std::vector<std::string>{"gpt-4o"}));
  auto embedding = [](std::string_view n) { return n.find("embed") != std::string_view::npos; };
  EXPECT_EQ(ollama_chat_models({"nomic-embed-text", "llama3.2:3b"}, embedding),
            (std::vector<std::string>{"llama3.2:3b"}));
}

TEST(VoiceLists, NamingRules) {
  // The last segment becomes the language. With three or more segments the third one, capitalized,
  // becomes the name: aura-2-thalia-en gives Thalia and en. With fewer, the whole id stays as the
  // name.
  const auto dashed = voices_from_dashed_ids({"aura-2-thalia-en", "ro-RO-emil", "single", "a-b"});
  ASSERT_EQ(dashed.size(), 4u);
  EXPECT_EQ(dashed[0], (VoiceInfo{"aura-2-thalia-en", "Thalia", "en", {}, {}}));
  EXPECT_EQ(dashed[1], (VoiceInfo{"ro-RO-emil", "Emil", "emil", {}, {}}));
  EXPECT_EQ(dashed[2], (VoiceInfo{"single", "single", "single", {}, {}}));
  EXPECT_EQ(dashed[3], (VoiceInfo{"a-b", "a-b", "b", {}, {}}));

  // This variant keeps the id as the name but still takes the last segment as the language.
  EXPECT_EQ(voices_from_ids({"ro-RO-emil"})[0], (VoiceInfo{"ro-RO-emil", "ro-RO-emil", "emil", {}, {}}));

  // Each voice gets hi-IN, and underscores in the name turn into spaces. Gender needs a known id:
  // ishita has one, while ishitax, which merely starts the same way, has none.
  const auto sarvam = sarvam_voices({"ishita", "shubh_deep", "anushka_x", "ishitax"});
  EXPECT_EQ(sarvam[0], (VoiceInfo{"ishita", "Ishita", "hi-IN", "female", {}}));
  EXPECT_EQ(sarvam[1], (VoiceInfo{"shubh_deep", "Shubh deep", "hi-IN", "male", {}}));
  EXPECT_EQ(sarvam[2].gender, std::nullopt);
  EXPECT_EQ(sarvam[3].gender, std::nullopt);

  EXPECT_EQ(capitalize_first("ßa"), "SSa");  // full upper-case mapping
  // The first letter takes two bytes in UTF-8, so the function must work on characters and not on
  // single bytes.
  EXPECT_EQ(capitalize_first("ștefan"), "Ștefan");
  EXPECT_EQ(capitalize_first(""), "");
}

TEST(VoiceLists, PiperAndLanguage) {
  const std::vector<PiperVoiceEntry> piper = {{"ro_RO-mihai-medium", "Mihai (mediu)", "ro_RO"}};
  EXPECT_EQ(piper_voice_items(piper)[0], (VoiceInfo{"ro_RO-mihai-medium", "Mihai (mediu)", "ro_RO", {}, {}}));
  // The same entry feeds both lists: its language fills the language field of a voice but the
  // description of a model.
  EXPECT_EQ(piper_model_items(piper)[0],
            (ModelInfo{"ro_RO-mihai-medium", "Mihai (mediu)", "ro_RO", ModelSource::static_}));
  const std::string expected =
      R"x({"id":"ro_RO-mihai-medium","name":"Mihai (mediu)","description":"ro_RO","source":"static"})x";
  EXPECT_EQ(json::to_text(piper_model_items(piper)[0]), expected);
  // The ids alone would give en and b as languages; both are overwritten.
  const auto relabelled = voices_with_language(voices_from_ids({"a-en", "b"}), "ro-RO");
  EXPECT_EQ(relabelled[0].language, "ro-RO");
  EXPECT_EQ(relabelled[1].language, "ro-RO");
  LanguageProfile en, it;
  en.stt.provider = "deepgram";
  en.tts.provider = "elevenlabs";
  it.stt.provider = "soniox";
  // Each profile adds its speech recognition provider and then its voice provider. The second
  // profile has no voice provider, and the empty slot is kept, not skipped.
  EXPECT_EQ(profile_providers({en, it}),
            (std::vector<std::optional<std::string>>{"deepgram", "elevenlabs", "soniox", std::nullopt}));
}

TEST(VoiceLists, DescriptionsByInterfaceLanguage) {
  const std::vector<VoiceInfo> voices = {{"v1", "V1", "ro-RO", {}, {}}, {"v2", "V2", {}, {}, {}}};
  const struct {
    std::uint8_t lang;
    // An unknown code such as 9 falls back to the wording of code 0.
    const char* word;
  } cases[] = {{0, "Voce ro-RO"}, {1, "Voice ro-RO"}, {2, "Voce ro-RO"}, {3, "Voz ro-RO"}, {9, "Voce ro-RO"}};
  for (const auto& c : cases) {
    const auto models = voices_as_models(voices, c.lang);
    EXPECT_EQ(models[0], (ModelInfo{"v1", "V1", std::string(c.word), ModelSource::api}));
    // A voice without a language gets no description, not a label with nothing after it.
    EXPECT_EQ(models[1].description, std::nullopt);
  }
}

TEST(ModelLists, ChatGptReasoningLabels) {
  // The label names the lowest known level, not the first listed: high and low give low, xhigh and
  // minimal give minimal. An unknown level such as extreme gives no description.
  const std::vector<ChatGptModel> models = {{"m1", "M1", {"high", "low"}}, {"m2", "M2", {"extreme"}},
                                            {"m3", "M3", {"xhigh", "minimal"}}};
  const struct {
    std::uint8_t lang;
    const char* first;
  } cases[] = {{0, "raționament: low"}, {1, "reasoning: low"}, {2, "ragionamento: low"},
               {3, "razonamiento: low"}, {7, "raționament: low"}};
  for (const auto& c : cases) {
    const auto items = chatgpt_model_items(models, c.lang);
    EXPECT_EQ(items[0].description, c.first);
    EXPECT_EQ(items[1].description, std::nullopt);
    EXPECT_EQ(items[0].source, ModelSource::api);
  }
  EXPECT_EQ(chatgpt_model_items(models, 1)[2].description, "reasoning: minimal");
}

TEST(ModelMerge, EntryCases) {
  // Two entries share the id nova-3, and the first one is used. The merged entry takes name and
  // source from the provider's list and its description from the catalogue.
  const std::vector<ModelInfo> listed = {{"nova-3", "Nova 3 (api)", "provider text", ModelSource::api},
                                         {"Nova-2", "upper", {}, ModelSource::api},
                                         {"nova-3", "second", {}, ModelSource::custom}};
  const ModelMergeContext ctx{listed, false};
  EXPECT_EQ(model_entry_merge(ctx, {"nova-3", "Nova 3", "Catalogue text", ModelSource::static_}),
            (ModelInfo{"nova-3", "Nova 3 (api)", "Catalogue text", ModelSource::api}));
  // No catalogue description: none, even though the provider gave one.
  EXPECT_EQ(model_entry_merge(ctx, {"nova-3", "Nova 3", {}, ModelSource::static_})->description, std::nullopt);
  // Case differs: no match.
  EXPECT_EQ(model_entry_merge(ctx, {"nova-2", "Nova 2", "d", ModelSource::static_}), std::nullopt);
  // With the flag set, a catalogue entry the provider did not list is returned unchanged instead
  // of being dropped.
  const ModelMergeContext keep{listed, true};
  const ModelInfo unlisted{"base", "Base", "d", ModelSource::static_};
  EXPECT_EQ(model_entry_merge(keep, unlisted), unlisted);
}

TEST(ModelMerge, WholeList) {
  const std::vector<ModelInfo> catalogue = {{"b", "B", "cat b", ModelSource::static_},
                                            {"x", "X", "cat x", ModelSource::static_},
                                            {"a", "A", "cat a", ModelSource::static_}};
  const std::vector<ModelInfo> listed = {{"a", "A api", {}, ModelSource::api},
                                         {"c", "C api", "own", ModelSource::api},
                                         {"b", "B api", {}, ModelSource::api},
                                         {"c", "C again", {}, ModelSource::api}};
  auto ids = [](const std::vector<ModelInfo>& l) {
    std::vector<std::string> out;
    for (const auto& m : l) out.push_back(m.id + ":" + m.name);
    return out;
  };
  // Matched entries follow the catalogue's order, b before a, although the provider listed a
  // first. Entries known to the provider alone come after them, and the repeated c appears once
  // with its first name.
  EXPECT_EQ(ids(model_list_merge(catalogue, listed, false)),
            (std::vector<std::string>{"b:B api", "a:A api", "c:C api"}));
  // The flag brings back x at its catalogue position, with the catalogue's own name.
  EXPECT_EQ(ids(model_list_merge(catalogue, listed, true)),
            (std::vector<std::string>{"b:B api", "x:X", "a:A api", "c:C api"}));
}

}  // namespace
}  // namespace corvane
