// The language vocabulary: instruction lines, the multilingual block, the
// swap of the instruction on a language change, and a call's languages.
#include <gtest/gtest.h>

#include "engine/languages/catalogue.hpp"

namespace corvane::engine {
namespace {

// The second argument is the index of the language the line is written in: 0 Romanian, 1 English,
// 2 Italian, 3 Spanish. "de" has no line of its own, so a general one is built around its English
// name and code. "ro" and "es" have a fixed line in their own language whatever the index is.
TEST(Catalogue, InstructionLines) {
  EXPECT_EQ(language_speaking_instruction("de", 0), "Vorbește în limba German (de).\n");
  EXPECT_EQ(language_speaking_instruction("de", 3), "Habla en German (de).\n");
  // An index outside the four languages writes the line in Romanian, as index 0 does.
  EXPECT_EQ(language_speaking_instruction("de", 9), "Vorbește în limba German (de).\n");
  EXPECT_EQ(language_speaking_instruction("ro", 1), "Vorbește în limba română, cu diacritice corecte.\n");
  EXPECT_EQ(language_speaking_instruction("es", 0), "Habla en español de España y trata a quien llama de usted.\n");
}

TEST(Catalogue, PromptBlock) {
  // No languages give an empty block, not an introduction with nothing after it.
  EXPECT_EQ(languages_prompt_block(0, {}), "");
  const std::string ro = languages_prompt_block(0, {0, 1});
  // rfind with position 0 matches at the very start or not at all, so this pins how the block
  // opens.
  EXPECT_EQ(ro.rfind("Poți vorbi aceste limbi: română (ro), engleză (en). Când", 0), 0u);
  EXPECT_NE(ro.find("Limba ta de bază e română. Nu schimba"), std::string::npos);
  EXPECT_NE(ro.find("pune în „raspuns” replica"), std::string::npos);
  const std::string en = languages_prompt_block(1, {1, 3});
  EXPECT_EQ(en.rfind("You can speak these languages: English (en), Spanish (es). When", 0), 0u);
  EXPECT_NE(en.find("in \"raspuns\" (the system"), std::string::npos);
  EXPECT_NE(en.find("Your base language is English. Do not"), std::string::npos);
  EXPECT_EQ(en.back(), '\n');
  // Names keep the order of the list: {2, 0} puts Italian first, and both are written in Italian.
  EXPECT_EQ(language_names_join(2, {2, 0}), "italiano (it), rumeno (ro)");
  EXPECT_EQ(language_labels({AgentLanguage::ro_RO, AgentLanguage::en_US}, 1),
            (std::vector<std::string>{"Romanian (ro)", "English (en)"}));
  EXPECT_EQ(language_labels({AgentLanguage::en_US}, 3), std::vector<std::string>{"inglés (en)"});
}

TEST(Catalogue, SwapReplacesTheLastInstruction) {
  const std::string ro = language_speaking_instruction("ro", 0);
  // The instruction stands twice, and the swap must change the second one and leave the first as
  // it was.
  std::string prompt = "A\n" + ro + "B\n" + ro + "C";
  prompt_language_swap(prompt, 0, "ro", "en");
  EXPECT_EQ(prompt, "A\n" + ro + "B\nSpeak in English.\nC");
  // A prompt without the instruction comes back unchanged; nothing is appended to it.
  std::string plain = "fără instrucțiune";
  prompt_language_swap(plain, 0, "ro", "en");
  EXPECT_EQ(plain, "fără instrucțiune");

  ReplyContext<int> ctx;
  ctx.base_code = "ro";
  ctx.base_system_prompt = "P\n" + ro;
  ctx.parts = 7;
  // The base language returns the base prompt and its parts (7) untouched.
  EXPECT_EQ(reply_context_for_language(ctx, "ro"), (std::pair<std::string, int>{"P\n" + ro, 7}));
  // With nothing prepared for "it", the prompt is made by swapping the instruction in the base
  // prompt.
  EXPECT_EQ(reply_context_for_language(ctx, "it").first, "P\nParla in italiano.\n");
  // A prepared entry wins over the swap and brings its own parts, 9 instead of 7.
  ctx.prepared["it"] = {"prepared", 9};
  EXPECT_EQ(reply_context_for_language(ctx, "it"), (std::pair<std::string, int>{"prepared", 9}));
}

TEST(Catalogue, CallLanguagesAndProfiles) {
  CallLanguageSet set;
  set.base_code = "en";
  LanguageProfile ro;
  ro.language = AgentLanguage::ro_RO;
  LanguageProfile es;
  es.language = AgentLanguage::es_ES;
  es.first_message = "hola";
  set.profiles = {ro, es};
  // The base language leads, then the profiles in their stored order: English 1, Romanian 0,
  // Spanish 3.
  EXPECT_EQ(call_language_list(set), (std::vector<std::uint8_t>{1, 0, 3}));
  ASSERT_NE(language_profile_find(set, "es"), nullptr);
  EXPECT_EQ(language_profile_find(set, "es")->first_message, "hola");
  // The code is compared exactly, so capitals find nothing.
  EXPECT_EQ(language_profile_find(set, "ES"), nullptr);
  EXPECT_EQ(language_profile_find(set, "en"), nullptr);
  // "de" has no index among the agent languages, so the list holds just the profiles.
  set.base_code = "de";
  EXPECT_EQ(call_language_list(set), (std::vector<std::uint8_t>{0, 3}));
}

}  // namespace
}  // namespace corvane::engine
