// The one-paragraph explanation of a stage that can't run, in the four
// interface languages, over hand-built readiness contexts.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "providers/defaults_explain.hpp"

namespace corvane {
namespace {

// The interface language is global to the process, so it has to be reset even when an ASSERT
// leaves the test early; the destructor does that. It returns to Romanian, not to the language set
// before, so scopes must not be nested.
struct LanguageScope {
  explicit LanguageScope(UiLanguage l) { ui_language_set(l); }
  ~LanguageScope() { ui_language_set(UiLanguage::Ro); }
};

// A cloud stage without a voice; whether it can run is decided by the readiness context and the
// stage it is used for.
StageConfig cloud(std::string provider, std::string model) {
  return StageConfig{StageKind::cloud, std::move(provider), std::move(model), std::nullopt};
}

TEST(StageProblemExplain, AReadyStageHasNoExplanation) {
  ReadinessContext rc;
  // The context lists the key for the very provider the stage uses, so there is no problem to
  // explain and the result is empty.
  rc.keys = {"openai"};
  EXPECT_FALSE(stage_problem_explain(rc, PipelineStage::llm, cloud("openai", "gpt-4o-mini"), AgentLanguage::ro_RO));
}

// A missing Groq key while OpenAI is ready: the head, then the OpenAI
// button and the add-the-key advice.
TEST(StageProblemExplain, MissingKeyWithAReadyAlternativeInFourLanguages) {
  ReadinessContext rc;
  // OpenAI is ready and Groq isn't, which is what brings in the button part of the text. With no
  // key at all, the explanation takes the tail tested further down.
  rc.keys = {"openai"};
  const StageConfig groq = cloud("groq", "llama-3.3-70b-versatile");
  // The Romanian row holds the whole text and is compared in full at the end. The others hold only
  // the button part, cut off at the quote that opens the stage's label.
  const std::pair<UiLanguage, const char*> cases[] = {
      {UiLanguage::Ro,
       "„Gândește”: Groq nu are o cheie API salvată. Apasă „Folosește OpenAI” pe cardul „Gândește” din editorul "
       "agentului sau adaugă cheia Groq în Furnizori cloud."},
      {UiLanguage::En, " Click “Use OpenAI” on the “"},
      {UiLanguage::It, " Premi «Usa OpenAI» sulla scheda «"},
      {UiLanguage::Es, " Pulsa «Usar OpenAI» en la tarjeta «"},
  };
  // Runs parallel to `cases`: entry i is the end of the text for language i, so a language added
  // to one array must be added to the other at the same place. The advice starts in lower case, as
  // it continues the sentence about the button.
  const char* advice[] = {"adaugă cheia Groq în Furnizori cloud.", ", or add the Groq key in Cloud providers.",
                          " oppure aggiungi la chiave Groq in Fornitori cloud.",
                          " o añade la clave de Groq en Proveedores en la nube."};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    LanguageScope scope(cases[i].first);
    auto text = stage_problem_explain(rc, PipelineStage::llm, groq, AgentLanguage::ro_RO);
    ASSERT_TRUE(text);
    // The same arguments give the problem itself, whose own text must appear unchanged inside the
    // explanation. This ties the two together without repeating the wording for every language.
    auto problem = stage_check(rc, PipelineStage::llm, groq, AgentLanguage::ro_RO);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, StageProblemKind::missing_key);
    EXPECT_NE(text->find(stage_problem_text(PipelineStage::llm, groq, *problem)), std::string::npos) << *text;
    EXPECT_NE(text->find(cases[i].second), std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with(advice[i])) << *text;
  }
  // The scopes in the loop have ended by now. The full comparison also catches anything extra
  // between the parts, which the searches above would let through.
  LanguageScope ro(UiLanguage::Ro);
  EXPECT_EQ(*stage_problem_explain(rc, PipelineStage::llm, groq, AgentLanguage::ro_RO), cases[0].second);
}

TEST(StageProblemExplain, HeadsQuoteTheStageLabelByLanguage) {
  ReadinessContext rc;
  const StageConfig groq = cloud("groq", "llama-3.3-70b-versatile");
  // Only the opening quote differs by language, and Italian and Spanish share theirs. The label
  // after it comes from `stage_label`.
  const std::pair<UiLanguage, std::string> heads[] = {{UiLanguage::Ro, "„"}, {UiLanguage::En, "“"},
                                                      {UiLanguage::It, "«"}, {UiLanguage::Es, "«"}};
  for (const auto& [lang, open] : heads) {
    LanguageScope scope(lang);
    auto text = stage_problem_explain(rc, PipelineStage::llm, groq, AgentLanguage::ro_RO);
    ASSERT_TRUE(text);
    // `stage_label` is called while the scope is active, so the expected label is in the same
    // language as the text it is compared with.
    EXPECT_TRUE(text->starts_with(open + stage_label(PipelineStage::llm))) << *text;
  }
}

// No alternative: the advice capitalised and "or choose another provider";
// with no advice either, only "choose another provider".
TEST(StageProblemExplain, TailsWithoutAnAlternative) {
  ReadinessContext rc;  // nothing ready
  const StageConfig groq = cloud("groq", "llama-3.3-70b-versatile");
  // Used in the speech stage below, while Groq is used in the LLM stage. The two give the two
  // kinds of tail: one with a step the user can take, one with nothing to do but choose another
  // provider.
  const StageConfig hume = cloud("hume", "octave");
  // Each row has the language, the tail with advice and the bare tail. The leading space in the
  // tails belongs to the check: it shows that a new sentence starts there, after the head.
  const std::tuple<UiLanguage, const char*, const char*> cases[] = {
      {UiLanguage::Ro, " Adaugă cheia Groq în Furnizori cloud sau alege alt furnizor.",
       " Alege alt furnizor pentru această etapă."},
      {UiLanguage::En, " Add the Groq key in Cloud providers, or choose another provider.",
       " Choose another provider for this stage."},
      {UiLanguage::It, " Aggiungi la chiave Groq in Fornitori cloud oppure scegli un altro fornitore.",
       " Scegli un altro fornitore per questa fase."},
      {UiLanguage::Es, " Añade la clave de Groq en Proveedores en la nube o elige otro proveedor.",
       " Elige otro proveedor para esta fase."},
  };
  for (const auto& [lang, advice_tail, bare_tail] : cases) {
    LanguageScope scope(lang);
    auto with_advice = stage_problem_explain(rc, PipelineStage::llm, groq, AgentLanguage::ro_RO);
    ASSERT_TRUE(with_advice);
    EXPECT_TRUE(with_advice->ends_with(advice_tail)) << *with_advice;
    // A coming-soon provider has no advice.
    auto coming = stage_problem_explain(rc, PipelineStage::tts, hume, AgentLanguage::ro_RO);
    ASSERT_TRUE(coming);
    EXPECT_TRUE(coming->ends_with(bare_tail)) << *coming;
  }
}

TEST(StageProblemExplain, AdvicePerProblemKind) {
  struct Case {
    const char* name;
    // Held by value, so one context can serve several rows: `none` is used by four of them, and
    // the stage and its config decide which problem comes up.
    ReadinessContext rc;
    PipelineStage stage;
    StageConfig config;
    const char* advice;  // Romanian, capitalised (no alternative is ready)
  };
  // The default context stands for three situations at once: signed out of ChatGPT, no local
  // models downloaded, and no answer from the local server.
  ReadinessContext none;
  ReadinessContext reconnect;
  reconnect.chatgpt_state = ChatGptLoginState::reconnect_required;
  ReadinessContext not_enabled;
  not_enabled.chatgpt_state = ChatGptLoginState::not_enabled;
  ReadinessContext server_empty;
  // An empty list isn't the same as no list. Set but empty means the server answered and has no
  // models, so the advice is to download one; left unset, as in `none`, it means the server is
  // down and the advice is to start it.
  server_empty.local_llm_models = std::vector<std::string>{};
  const StageConfig local_llm{StageKind::local, "local_openai", "qwen3:8b", std::nullopt};
  const Case cases[] = {
      {"chatgpt signed out", none, PipelineStage::llm, cloud("chatgpt", "gpt-5"),
       " Conectează-te cu ChatGPT în Furnizori cloud sau alege alt furnizor."},
      {"chatgpt reconnect", reconnect, PipelineStage::llm, cloud("chatgpt", "gpt-5"),
       " Reconectează-te cu ChatGPT în Furnizori cloud sau alege alt furnizor."},
      {"chatgpt not enabled", not_enabled, PipelineStage::llm, cloud("chatgpt", "gpt-5"),
       " Permite folosirea abonamentului în Furnizori cloud → ChatGPT sau alege alt furnizor."},
      {"piper voice missing", none, PipelineStage::tts,
       StageConfig{StageKind::local, "local_piper", "piper-ro_RO-mihai-medium", std::nullopt},
       " Descarcă vocea din Modele locale sau alege alt furnizor."},
      {"whisper model missing", none, PipelineStage::stt,
       StageConfig{StageKind::local, "local_whisper", "whisper-large-v3-turbo", std::nullopt},
       " Descarcă modelul din Modele locale sau alege alt furnizor."},
      {"local server down", none, PipelineStage::llm, local_llm,
       " Pornește Ollama sau LM Studio (vezi Modele locale) sau alege alt furnizor."},
      {"local server empty", server_empty, PipelineStage::llm, local_llm,
       " Descarcă un model din Modele locale sau alege alt furnizor."},
  };
  // One scope for the whole loop, as the expected texts are all Romanian.
  LanguageScope ro(UiLanguage::Ro);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = stage_problem_explain(c.rc, c.stage, c.config, AgentLanguage::ro_RO);
    ASSERT_TRUE(text);
    // Only the end is compared. The capital letter after the space confirms that no button for an
    // alternative came before the advice, which would have joined it in lower case.
    EXPECT_TRUE(text->ends_with(c.advice)) << *text;
  }
}

}  // namespace
}  // namespace corvane
