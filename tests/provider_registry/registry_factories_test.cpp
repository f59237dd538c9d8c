// The stage check, the speech and language-model factories with the hub's
// registered factories and the built-in objects' table, the endpoint
// operations, the stage availability, and the model listing of a stage.
#include <gtest/gtest.h>

#include <atomic>

#include "base/log.hpp"
#include "providers/defaults.hpp"
#include "providers/factories.hpp"
#include "provider_registry/registry_fixture.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using registry_testing::LanguageReset;
using registry_testing::World;
using S = PipelineStage;

// Follows the way from a provider id to a provider object: the stage check, then a factory
// registered on the hub, then the built-in maker from a table shared by all hubs, which is given
// an endpoint record. The model listing at the end builds on the same steps and falls back to the
// catalogue. Tests put known objects behind an id with FakeStt and ScopedStt. A hub's registration
// stays with that hub, but an entry in the table lasts until it is unregistered, so tests that add
// one must take it out again.
StageConfig choice(std::string provider) {
  // Worked out first, because the next statement moves the id away.
  StageKind kind = provider.starts_with("local_") ? StageKind::local : StageKind::cloud;
  return StageConfig{kind, std::move(provider), "", std::nullopt};
}

// A speech-to-text object that answers a fixed model list (or an error).
class FakeStt : public SpeechToText {
 public:
  FakeStt(std::string id, Result<std::vector<ModelEntry>> models) : id_(std::move(id)), models_(std::move(models)) {}
  std::string provider_name() const override { return id_; }
  Async<Result<Transcript>> transcribe(AudioClip, TranscribeOptions) const override {
    co_return app_error_new(codes::internal, "not used");
  }
  // Returns a copy of what the constructor was given, so the same list or error comes back however
  // often it is asked for.
  Async<Result<std::vector<ModelEntry>>> stt_models() const override { co_return models_; }

 private:
  std::string id_;
  Result<std::vector<ModelEntry>> models_;
};

// Installs a built-in maker for the test's duration.
struct ScopedStt {
  std::string id;
  ScopedStt(std::string i, BuiltinMaker<SpeechToText> maker) : id(std::move(i)) {
    provider_object_register_stt(id, std::move(maker));
  }
  // Removes the entry by its id, also when a failed ASSERT leaves the test early, so the maker
  // can't be called after the test's locals are gone.
  ~ScopedStt() { provider_object_unregister(S::stt, id); }
};

class Factories : public LanguageReset {};

TEST_F(Factories, StageCheck) {
  struct Case {
    std::string id;
    S stage;
    std::string code;  // empty: accepted
    std::string message;
  };
  // Ids are matched exactly, so "Deepgram" is unknown. The check takes just an id and a stage, so
  // chatgpt passes with no account connected; keys and accounts matter only when the object is
  // built.
  const Case cases[] = {
      {"Deepgram", S::stt, "not_found", "The provider “Deepgram” doesn't exist."},
      {"hume", S::tts, "coming_soon", "Hume AI is coming soon."},
      {"aicoustics", S::stt, "coming_soon", "AI-Coustics is coming soon."},
      {"local_openai", S::stt, "invalid_input", "Local LLM doesn't provide speech recognition (STT)."},
      {"elevenlabs", S::stt, "invalid_input", "ElevenLabs doesn't provide speech recognition (STT)."},
      {"groq", S::tts, "invalid_input", "Groq doesn't provide speech synthesis (TTS)."},
      {"deepgram", S::llm, "invalid_input", "Deepgram doesn't provide LLM."},
      {"deepgram", S::tts, "", ""},
      {"local_kokoro", S::tts, "", ""},
      {"chatgpt", S::llm, "", ""},
  };
  ui_language_set(UiLanguage::En);
  for (const Case& c : cases) {
    Status st = provider_stage_check(c.id, c.stage);
    if (c.code.empty()) {
      EXPECT_TRUE(st.ok()) << c.id;
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.id;
    EXPECT_EQ(st.error().code, c.code) << c.id;
    EXPECT_EQ(st.error().message, c.message) << c.id;
  }
  ui_language_set(UiLanguage::Ro);
  // The provider's own name is translated as well: "Local LLM" becomes "LLM local".
  EXPECT_EQ(provider_stage_check("local_openai", S::stt).error().message,
            "LLM local nu oferă recunoaștere vocală (STT).");
}

TEST_F(Factories, RegisteredFactoryAnswersForItsIdElseTheStageIsUnavailable) {
  World w;
  ProviderHub& hub = *w.state->providers;
  ui_language_set(UiLanguage::En);
  // Passes the stage check, since the provider does offer speech recognition, but nothing is
  // registered to build it. That is a "provider" error and not "not_found".
  auto none = stt_provider_build(hub, w.context(), choice("local_whisper"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, "provider");
  EXPECT_EQ(none.error().message,
            "Local Whisper isn't available for the STT stage in this version. Choose another provider for the agent.");
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(tts_provider_build(hub, w.context(), choice("local_piper")).error().message,
            "Piper nu este disponibil pentru etapa TTS în această versiune. Alege alt furnizor pentru agent.");

  std::optional<StageConfig> seen;
  // Writes to seen through a reference, which holds because the factory is called only by the
  // builds in this test.
  provider_hub_register_stt(hub, "local_whisper", [&](const ProviderContext&, const StageConfig& s)
                                                      -> Result<std::shared_ptr<SpeechToText>> {
    seen = s;
    return std::make_shared<FakeStt>("local_whisper", std::vector<ModelEntry>{});
  });
  StageConfig small = choice("local_whisper");
  small.model = "whisper-small";
  auto built = stt_provider_build(hub, w.context(), small);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)->provider_name(), "local_whisper");
  // The factory gets the whole selection, the model included, and not just the id.
  EXPECT_EQ(seen, small);

  // A registered factory that fails: its error, the built-in object is not tried.
  ScopedStt builtin("deepgram", [](const BuiltinEndpoint&, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
    ADD_FAILURE() << "built-in object tried";
    return app_error_new(codes::internal, "x");
  });
  provider_hub_register_stt(hub, "deepgram", [](const ProviderContext&, const StageConfig&)
                                                 -> Result<std::shared_ptr<SpeechToText>> {
    return app_error_new(codes::io, "model file missing");
  });
  // No key is saved for deepgram, yet the factory's own error comes back and not missing_key, so a
  // registered factory is asked before the key is looked for.
  EXPECT_EQ(stt_provider_build(hub, w.context(), choice("deepgram")).error().code, "io");
  // The stage check comes first, even for a registered id.
  provider_hub_register_stt(hub, "hume", [](const ProviderContext&, const StageConfig&)
                                             -> Result<std::shared_ptr<SpeechToText>> {
    return std::make_shared<FakeStt>("hume", std::vector<ModelEntry>{});
  });
  EXPECT_EQ(stt_provider_build(hub, w.context(), choice("hume")).error().code, "coming_soon");
}

TEST_F(Factories, BuiltInObjectsGetTheirEndpointAndAMissingKeyStopsTheBuild) {
  World w;
  ProviderHub& hub = *w.state->providers;
  ui_language_set(UiLanguage::En);
  // Must come before the key is saved: this World starts without any.
  auto missing = stt_provider_build(hub, w.context(), choice("deepgram"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "missing_key");
  EXPECT_EQ(missing.error().message, "The key for Deepgram is missing. Add it in Cloud providers.");

  w.put("provider:deepgram", "dg-key");
  // An accepted id whose client registered no object for the stage.
  provider_object_unregister(S::stt, "deepgram");
  // The key is there now, so the build gets past that step and stops at the empty table entry.
  auto no_object = stt_provider_build(hub, w.context(), choice("deepgram"));
  ASSERT_FALSE(no_object.ok());
  EXPECT_EQ(no_object.error().message,
            "Deepgram isn't available for the STT stage in this version. Choose another provider for the agent.");

  std::optional<ProviderEndpoint> given;
  static const auto typed = [&given](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
    given = ep;
    return std::make_shared<FakeStt>("deepgram", std::vector<ModelEntry>{});
  };
  // builtin_maker turns a function that takes one kind of endpoint record into one that takes
  // BuiltinEndpoint, so typed can read base and key directly.
  ScopedStt maker("deepgram", detail::builtin_maker<SpeechToText>("deepgram", typed));
  ProviderContext ctx = w.context();
  // Changes this copy of the context only; the hub's own addresses stay as they are. The address
  // arrives in the endpoint unchanged, with its final slash.
  ctx.base_overrides["deepgram"] = "http://127.0.0.1:7/";
  auto built = stt_provider_build(hub, ctx, choice("deepgram"));
  ASSERT_TRUE(built.ok()) << built.error().text();
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->base, "http://127.0.0.1:7/");
  EXPECT_EQ(given->key, "dg-key");

  // A key refused at its last test stops the build as a missing one does,
  // in the stage checks' words; a registered factory's id too.
  ctx.refused_keys = {{"deepgram", 401}, {"elevenlabs", 403}};
  auto refused = stt_provider_build(hub, ctx, choice("deepgram"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "unauthorized");
  EXPECT_EQ(refused.error().message, "Deepgram: the last key test failed (401)");
  // The refusal belongs to the key and not to a stage, so speech synthesis on the same provider is
  // stopped too.
  EXPECT_EQ(tts_provider_build(hub, ctx, choice("deepgram")).error().message,
            "Deepgram: the last key test failed (401)");
  // No ElevenLabs key is saved in this World, yet the message speaks of the refusal, so refused
  // keys are looked at before missing ones.
  EXPECT_EQ(tts_provider_build(hub, ctx, choice("elevenlabs")).error().message,
            "ElevenLabs: the last key test failed (403)");

  // A maker typed on another endpoint record than the provider is given.
  ScopedStt wrong("openai", detail::builtin_maker<SpeechToText>(
                                "openai", [](const ProviderEndpoint&, const ProviderContext&)
                                              -> Result<std::shared_ptr<SpeechToText>> { return nullptr; }));
  w.put("provider:openai", "sk-1");
  // openai is given the compat record, not the plain one this maker takes. The mismatch must come
  // back as an internal error, without calling the function.
  EXPECT_EQ(stt_provider_build(hub, w.context(), choice("openai")).error().code, "internal");
}

// Which endpoint record each built-in object is given, per stage.
TEST_F(Factories, EachBuiltInObjectGetsItsEndpointRecord) {
  // The order must match the alternatives in BuiltinEndpoint, because the test compares these
  // values with index(): compat is 0, plain 1, rime 2, azure 3 and account 4.
  enum Kind { compat, plain, rime, azure, account };
  struct Case {
    S stage;
    std::string id;
    Kind kind;
  };
  const Case cases[] = {
      {S::stt, "openai", compat},   {S::stt, "groq", compat},     {S::stt, "gemini", plain},
      {S::stt, "gladia", plain},    {S::stt, "soniox", plain},    {S::stt, "sarvam", plain},
      {S::stt, "deepgram", plain},  {S::tts, "openai", compat},   {S::tts, "gemini", plain},
      {S::tts, "sarvam", plain},    {S::tts, "cartesia", plain},  {S::tts, "deepgram", plain},
      {S::tts, "elevenlabs", plain}, {S::tts, "rime", rime},      {S::tts, "azure_speech", azure},
      {S::llm, "openai", compat},   {S::llm, "groq", compat},     {S::llm, "deepseek", compat},
      {S::llm, "local_openai", compat}, {S::llm, "gemini", plain}, {S::llm, "anthropic", plain},
      {S::llm, "chatgpt", account},
  };
  World w;
  // Each provider gets a key, so no build stops at missing_key before its maker is reached. An id
  // listed for several stages is just saved again with the same value.
  for (const Case& c : cases) w.put(fmt::format("provider:{}", c.id), "key-" + c.id);
  ProviderContext ctx = w.context();
  ctx.speed = 1.5f;
  for (const Case& c : cases) {
    std::optional<std::size_t> given;
    // One recorder serves the three kinds of maker, because an error converts to the result type
    // of each. No real object is needed, and the code "internal" proves that the maker was called.
    auto record = [&](const BuiltinEndpoint& ep, const ProviderContext&) {
      given = ep.index();
      return app_error_new(codes::internal, "recorded");
    };
    switch (c.stage) {
      case S::stt: provider_object_register_stt(c.id, record); break;
      case S::tts: provider_object_register_tts(c.id, record); break;
      case S::llm: provider_object_register_llm(c.id, record); break;
    }
    const ProviderHub& hub = *w.state->providers;
    StageConfig s = choice(c.id);
    std::string code = c.stage == S::stt   ? stt_provider_build(hub, ctx, s).error().code
                       : c.stage == S::tts ? tts_provider_build(hub, ctx, s).error().code
                                           : llm_provider_build(hub, ctx, s).error().code;
    // Taken out before the checks: the ASSERT below may leave the test, and the recorder refers to
    // locals of this round.
    provider_object_unregister(c.stage, c.id);
    EXPECT_EQ(code, "internal") << c.id;
    ASSERT_TRUE(given.has_value()) << c.id;
    EXPECT_EQ(*given, static_cast<std::size_t>(c.kind)) << c.id;
  }
}

TEST_F(Factories, RegistrationObjectJoinsTheTableForEveryHub) {
  // Constructing this object is what registers the maker. It names no hub, which is why both
  // Worlds below find it.
  static const SttObjectRegistration reg{
      "gladia", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
        return std::make_shared<FakeStt>("gladia:" + ep.base, std::vector<ModelEntry>{});
      }};
  World a;
  World b;
  a.put("provider:gladia", "g");
  b.put("provider:gladia", "g");
  // The maker puts the base into the name, so one comparison shows both that this maker ran and
  // that it was given the provider's default address.
  EXPECT_EQ((*stt_provider_build(*a.state->providers, a.context(), choice("gladia")))->provider_name(),
            "gladia:https://api.gladia.io");
  EXPECT_TRUE(stt_provider_build(*b.state->providers, b.context(), choice("gladia")).ok());
  // Undone by hand, because the static object lives on after the test.
  provider_object_unregister(S::stt, "gladia");
}

TEST_F(Factories, LanguageModelFactoryFollowsTheSameSteps) {
  World w;
  ProviderHub& hub = *w.state->providers;
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(llm_provider_build(hub, w.context(), choice("deepseek")).error().code, "missing_key");
  EXPECT_EQ(llm_provider_build(hub, w.context(), choice("gladia")).error().message, "Gladia doesn't provide LLM.");
  ProviderContext ctx = w.context();
  // A local server needs no key, so a blank address is reported as invalid input and not as a
  // missing key.
  ctx.local_llm_address = " ";
  EXPECT_EQ(llm_provider_build(hub, ctx, choice("local_openai")).error().code, "invalid_input");
  // The built-in ChatGPT entry answers while no account is connected.
  EXPECT_EQ(llm_provider_build(hub, w.context(), choice("chatgpt")).error(),
            app_error_new(codes::missing_key, "You're not connected to ChatGPT. Connect in Cloud providers → ChatGPT."));
  int calls = 0;
  // From here on the hub's own factory answers in place of the built-in ChatGPT entry; its
  // different message and the count of 1 show that it was the one asked.
  provider_hub_register_llm(hub, "chatgpt", [&](const ProviderContext&, const StageConfig&)
                                               -> Result<std::shared_ptr<LanguageModel>> {
    ++calls;
    return app_error_new(codes::missing_key, "not connected");
  });
  EXPECT_EQ(llm_provider_build(hub, w.context(), choice("chatgpt")).error().message, "not connected");
  EXPECT_EQ(calls, 1);
}

TEST_F(Factories, EndpointOperations) {
  World w;
  w.put("provider:rime", "rk");
  w.put("provider:gemini", "gk");
  ProviderContext ctx = w.context();
  ctx.speed = 1.25f;

  auto rime = rime_endpoint(ctx);
  ASSERT_TRUE(rime.ok());
  // By default the two model families have separate addresses; the override below replaces both,
  // and the voices address with them.
  EXPECT_NE(rime->coda_base, rime->mist_base);
  // 1.25 has an exact float value, so plain equality works.
  EXPECT_EQ(rime->speed, 1.25f);
  ctx.base_overrides["rime"] = "http://127.0.0.1:5";
  // The endpoint is computed from the context on each call, so it must be asked for again after
  // the change.
  rime = rime_endpoint(ctx);
  EXPECT_EQ(rime->coda_base, "http://127.0.0.1:5");
  EXPECT_EQ(rime->mist_base, "http://127.0.0.1:5");
  EXPECT_EQ(rime->voices_base, "http://127.0.0.1:5");
  EXPECT_EQ(rime->key, "rk");

  auto gemini = gemini_endpoint(ctx);
  ASSERT_TRUE(gemini.ok());
  EXPECT_EQ(gemini->base, "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_EQ(gemini->speed, 1.25f);
  // Keys are looked up per provider: the two saved above don't help cartesia.
  EXPECT_EQ(cartesia_endpoint(ctx).error().code, "missing_key");
}

TEST_F(Factories, AzureEndpointReadsKeyThenRegion) {
  struct Case {
    std::optional<std::string> region;
    std::string code;  // empty: built
    std::string base;
  };
  // The region becomes part of the host name, so it is trimmed and lower-cased: " SwedenCentral "
  // gives swedencentral. Without one, westeurope is used. The 41 letters fail for their length
  // alone, and "west europe" for the blank inside.
  const Case cases[] = {
      {std::nullopt, "", "https://westeurope.tts.speech.microsoft.com"},
      {" SwedenCentral ", "", "https://swedencentral.tts.speech.microsoft.com"},
      {std::string(41, 'a'), "invalid_input", ""},
      {"west europe", "invalid_input", ""},
  };
  for (const Case& c : cases) {
    // A new World for each case, so no key or region is left over from the one before.
    World w;
    // Without a key the answer is missing_key; the region comes into play only once a key is
    // saved.
    EXPECT_EQ(azure_speech_endpoint(w.context()).error().code, "missing_key");
    w.put("provider:azure_speech", "az-key");
    if (c.region) w.put("provider:azure_speech:region", *c.region);
    auto ep = azure_speech_endpoint(w.context());
    if (!c.code.empty()) {
      ASSERT_FALSE(ep.ok());
      EXPECT_EQ(ep.error().code, c.code);
      // The factory passes the endpoint's error on with the same code.
      EXPECT_EQ(tts_provider_build(*w.state->providers, w.context(), choice("azure_speech")).error().code, c.code);
      continue;
    }
    ASSERT_TRUE(ep.ok()) << ep.error().text();
    EXPECT_EQ(ep->base, c.base);
    EXPECT_EQ(ep->key, "az-key");
    ProviderContext ctx = w.context();
    ctx.base_overrides["azure_speech"] = "http://127.0.0.1:3";
    // An overridden address wins over the one made from the region.
    EXPECT_EQ(azure_speech_endpoint(ctx)->base, "http://127.0.0.1:3");
  }
}

TEST_F(Factories, StageProviderKnown) {
  World w;
  ProviderHub& hub = *w.state->providers;
  // No key is saved here: being known means that the stage could be served, not that it is ready.
  EXPECT_TRUE(stage_provider_known(hub, S::tts, "azure_speech"));
  EXPECT_FALSE(stage_provider_known(hub, S::stt, "azure_speech"));
  EXPECT_FALSE(stage_provider_known(hub, S::llm, "Groq"));
  EXPECT_TRUE(stage_provider_known(hub, S::llm, "groq"));
  EXPECT_TRUE(stage_provider_known(hub, S::llm, "local_openai"));
  EXPECT_FALSE(stage_provider_known(hub, S::stt, ""));
  EXPECT_FALSE(stage_provider_known(hub, S::stt, "local_whisper"));
  // Returning nullptr doesn't matter, because the lookup only asks whether a factory is
  // registered. It counts for the stage it was registered for, as the last two checks show.
  provider_hub_register_stt(hub, "local_whisper", [](const ProviderContext&, const StageConfig&)
                                                      -> Result<std::shared_ptr<SpeechToText>> { return nullptr; });
  EXPECT_TRUE(stage_provider_known(hub, S::stt, "local_whisper"));
  EXPECT_FALSE(stage_provider_known(hub, S::llm, "local_whisper"));
  EXPECT_FALSE(stage_provider_known(hub, S::tts, "local_whisper"));
}

TEST_F(Factories, ContextCopiesTheHubAndTheSettings) {
  World w;
  ProviderHub hub(HttpClient{}, {{"groq", "http://127.0.0.1:1"}, {"chatgpt_auth", "http://127.0.0.1:2"}});
  ProviderContext ctx = provider_context_build(hub, w.state->vault, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(ctx.base_overrides.size(), 2u);
  EXPECT_EQ(ctx.local_llm_address, "http://127.0.0.1:11434/v1");
  // The session is shared with the hub and not made anew for each context.
  EXPECT_EQ(ctx.account_session, hub.account());
  EXPECT_EQ(ctx.speed, 1.0f);
  EXPECT_EQ(w.context().local_llm_address, "http://127.0.0.1:11434/v1");
  // The same rule as for the voice sample: finite positive speeds are held between 0.8 and 1.6,
  // anything else becomes 1.0. Exact comparison works, as each result is the input itself or a
  // fixed limit.
  for (auto [in, out] : {std::pair{1.2f, 1.2f}, std::pair{3.0f, 1.6f}, std::pair{0.5f, 0.8f}, std::pair{0.0f, 1.0f},
                         std::pair{-1.0f, 1.0f}, std::pair{std::numeric_limits<float>::quiet_NaN(), 1.0f},
                         std::pair{std::numeric_limits<float>::infinity(), 1.0f}}) {
    EXPECT_EQ(provider_speed_limit(in), out) << in;
  }
}

class ModelListing : public LanguageReset {
 protected:
  runtime::Runtime rt{runtime::RuntimeOptions{1, 1, nullptr}};
  Result<std::vector<ModelEntry>> list(const ProviderHub& hub, ProviderContext ctx, std::string id, S stage) {
    // block_on returns only when the listing has finished, so the hub can be passed by reference,
    // while the context and id are moved in.
    return rt.block_on(provider_models_for_stage(hub, std::move(ctx), std::move(id), stage));
  }
};

std::vector<std::string> ids(const std::vector<ModelEntry>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

TEST_F(ModelListing, ProviderWithoutTheStageAnswersEmptyWithoutBuilding) {
  World w;
  int calls = 0;
  // Registered for a stage that anthropic doesn't offer. The count staying at 0 shows that the
  // listing looks at the provider's abilities before it looks for a factory.
  provider_hub_register_stt(*w.state->providers, "anthropic", [&](const ProviderContext&, const StageConfig&)
                                                                  -> Result<std::shared_ptr<SpeechToText>> {
    ++calls;
    return nullptr;
  });
  auto r = list(*w.state->providers, w.context(), "anthropic", S::stt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(ModelListing, FailedBuildFallsBackToTheCatalogueWithOneLogLine) {
  World w;
  // Must exist before the listing runs, as it is what collects the log lines.
  log::Capture capture;
  auto r = list(*w.state->providers, w.context(), "deepseek", S::llm);
  ASSERT_TRUE(r.ok());
  // No key is saved, so the build fails, yet the caller gets a list and no error; the reason goes
  // to the log alone.
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"deepseek-flash", "deepseek-v4-pro"}));
  std::vector<std::string> lines;
  for (const auto& rec : capture.records()) {
    // Filters by target and level, so lines from other parts of the program don't disturb the
    // count.
    if (rec.target == "corvane_lib::providers" && rec.level == log::Level::info) lines.push_back(rec.text);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "modele deepseek: folosesc lista statică ([missing_key] Lipsește cheia pentru DeepSeek. Adaug-o în "
            "Furnizori cloud.)");
}

TEST_F(ModelListing, ErrorsPassWhenTheCatalogueIsEmpty) {
  World w;
  ProviderContext ctx = w.context();
  ctx.local_llm_address = "";
  ui_language_set(UiLanguage::En);
  struct Case {
    std::string id;
    S stage;
    std::string code;
  };
  // With no catalogue entries to fall back on, the build's own error must reach the caller; an
  // empty list would hide the cause. Each case stops at a different point: a blank address, an
  // unknown id, no registered factory, and a provider not yet available.
  const Case cases[] = {
      {"local_openai", S::llm, "invalid_input"},
      {"Deepgram", S::stt, "not_found"},
      {"nobody", S::llm, "not_found"},
      {"local_kokoro", S::tts, "provider"},
      {"hume", S::tts, "coming_soon"},
  };
  for (const Case& c : cases) {
    auto r = list(*w.state->providers, ctx, c.id, c.stage);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error().code, c.code) << c.id;
  }
  EXPECT_EQ(list(*w.state->providers, ctx, "Deepgram", S::stt).error().message,
            "The provider “Deepgram” doesn't exist.");
}

TEST_F(ModelListing, ProviderListIsLaidOverTheCatalogue) {
  World w;
  w.put("provider:deepgram", "dg");
  ScopedStt maker("deepgram", [](const BuiltinEndpoint&, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
    return std::make_shared<FakeStt>(
        "deepgram", std::vector<ModelEntry>{{"whisper-medium", "Whisper", std::nullopt, ModelSource::api},
                                            {"nova-2", "Nova 2", std::nullopt, ModelSource::api}});
  });
  auto r = list(*w.state->providers, w.context(), "deepgram", S::stt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The provider sent whisper-medium and nova-2. nova-2 is known already and appears once, in
  // second place; whisper-medium isn't in the catalogue and goes to the end, although the provider
  // named it first. Catalogue models that the provider didn't send stay in the list.
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"nova-3", "nova-2", "flux-general-multi", "flux-general-en",
                                               "nova-2-phonecall", "nova-2-conversationalai", "whisper-medium"}));
  EXPECT_EQ((*r)[1].name, "Nova 2");

  // A listing failure falls back to the catalogue as well.
  ScopedStt failing("groq", [](const BuiltinEndpoint&, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
    return std::make_shared<FakeStt>("groq", app_error_new(codes::unauthorized, "no"));
  });
  // Needed to reach the case meant here: without a key the build would fail first, and the listing
  // error would never be seen.
  w.put("provider:groq", "gk");
  auto g = list(*w.state->providers, w.context(), "groq", S::stt);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(ids(*g), (std::vector<std::string>{"whisper-large-v3-turbo", "whisper-large-v3"}));
}

}  // namespace
}  // namespace corvane
