// Rime and Sarvam AI: the synthesis requests, their answers and hints, and
// their catalogues, against the fake Rime and Sarvam.
#include "providers/defaults.hpp"
#include "providers/rime/rime.hpp"
#include "providers/sarvam/sarvam_tts.hpp"
#include "speech_synthesis/synth_util.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

using namespace synth_test;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// As in the Gemini fixture, the fake is null until start_fake() runs, which lets each test script
// its own routes first.
struct RimeTest : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  HttpClient http;
  std::unique_ptr<FakeProvider> fake;
  void start_fake(FakeProviderOptions o = {}) {
    o.providers.push_back("rime");
    fake = std::make_unique<FakeProvider>(std::move(o));
  }
  // Coda at "/coda", Mist at "/mist" of the same fake (the fake answers "/").
  RimeTts client(float speed = 1.0f, std::string coda = "/", std::string mist = "/") {
    // The paths are simply appended to the base, so each argument must begin with a slash. The
    // third address is the root of the fake whatever the other two are.
    return RimeTts(RimeEndpoint{fake->base() + coda, fake->base() + mist, fake->base() + "/", "rk", http, speed});
  }
};

// Both checks happen in the client, so a refusal costs no request.
TEST_F(RimeTest, TextLimitAndVoiceAreCheckedBeforeAnyRequest) {
  start_fake();
  auto c = client();
  std::string ok_text;
  // "ă" takes two bytes in UTF-8, so this text is 1000 characters but 2000 bytes. It passes only
  // if the limit counts characters.
  for (int i = 0; i < 1000; ++i) ok_text += "ă";
  auto sent = start(rt, c, ok_text, opts("", "astra", std::nullopt, 16000));
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  drain(rt, *sent);
  EXPECT_EQ(requests_to(*fake, "/").size(), 1u);
  EXPECT_EQ(util::utf8_length(requests_to(*fake, "/").at(0)["json"]["text"].get<std::string>()), 1000u);

  // One more letter makes 1001 characters, the first length that is refused.
  auto too_long = start(rt, c, ok_text + "a", opts("", "astra", std::nullopt, 16000));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().code, "invalid_input");
  EXPECT_EQ(too_long.error().message, "Rime accepts at most 1000 characters per request.");
  // A voice of spaces only counts as missing. Rime has no default voice here, unlike the Gemini
  // and OpenAI clients.
  auto no_voice = start(rt, c, "x", opts("", "   ", std::nullopt, 16000));
  ASSERT_FALSE(no_voice.ok());
  EXPECT_EQ(no_voice.error().message, "Choose a Rime voice for the agent's “Speaks” stage.");
  EXPECT_EQ(requests_to(*fake, "/").size(), 1u) << "refused requests are never sent";
}

TEST_F(RimeTest, ModelRoutingRateSpeedAndLanguage) {
  // Each path answers with the two bytes of a single sample, enough for a valid stream. The
  // separate paths show which address a model was sent to.
  start_fake({.routes = {route("POST", "/coda/", {{"pieces", {{{"hex", "0100"}}}}}),
                         route("POST", "/mist/", {{"pieces", {{{"hex", "0100"}}}}})}});
  struct Case {
    std::string model;
    std::optional<std::string> language;
    std::uint32_t rate;
    float speed;
    std::string path;
    std::string body;
  };
  // A blank model becomes "coda". The match is case-sensitive, so "Coda" goes to the mist address,
  // spelled as given. Rates 48000 and 0 become 16000. The time scale is the inverse of the speed,
  // kept within 0.4 to 2.5: 2.0 gives 0.5, 0.2 would give 5 and is cut to 2.5, 4.0 would give 0.25
  // and is raised to 0.4. Zero speed gives 2.5. Romanian is left out for coda, and Arabic is sent
  // to coda but not to the mist address.
  const Case cases[] = {
      {"", "ro-RO", 48000, 1.0f, "/coda/", R"({"modelId":"coda","samplingRate":16000,"speaker":" astra","text":"Hi"})"},
      {"  ", "ar-EG", 8000, 1.0005f, "/coda/",
       R"({"lang":"ara","modelId":"coda","samplingRate":8000,"speaker":" astra","text":"Hi"})"},
      {"Coda", "ar-EG", 24000, 2.0f, "/mist/",
       R"({"modelId":"Coda","samplingRate":24000,"speaker":" astra","text":"Hi","timeScaleFactor":0.5})"},
      {"mistv3", "es-ES", 0, 0.2f, "/mist/",
       R"({"lang":"spa","modelId":"mistv3","samplingRate":16000,"speaker":" astra","text":"Hi","timeScaleFactor":2.5})"},
      {"coda", "es-ES", 12000, 0.0f, "/coda/",
       R"({"lang":"spa","modelId":"coda","samplingRate":12000,"speaker":" astra","text":"Hi","timeScaleFactor":2.5})"},
      {"coda", std::nullopt, 16000, 4.0f, "/coda/",
       R"({"modelId":"coda","samplingRate":16000,"speaker":" astra","text":"Hi","timeScaleFactor":0.4})"},
  };
  for (const auto& c : cases) {
    // One address ends in two slashes and the other in none; both requests must arrive with
    // exactly one.
    auto cl = client(c.speed, "/coda//", "/mist");
    auto stream = start(rt, cl, "Hi", opts(c.model, " astra", c.language, c.rate));
    ASSERT_TRUE(stream.ok()) << c.model << stream.error().text();
    drain(rt, *stream);
    auto req = fake->requests().back();
    EXPECT_EQ(req["path"], c.path) << c.model;
    EXPECT_EQ(req["body"], c.body) << c.model << " " << c.speed;
    EXPECT_EQ(req["headers"]["authorization"], "Bearer rk");
    EXPECT_EQ(req["headers"]["accept"], "audio/L16");
  }
}

TEST_F(RimeTest, AudioAtTheEffectiveRateAndTheVoiceHintOn400) {
  start_fake();
  auto c = client();
  auto stream = start(rt, c, "Hi", opts("mistv3", "cove", "en-US", 48000));
  ASSERT_TRUE(stream.ok());
  Drained d = drain(rt, *stream);
  // 48000 is not used for this request, so the audio comes at 16000, where 8000 samples last 500
  // ms.
  EXPECT_EQ(d.samples.size(), 8000u);
  for (auto r : d.rates) EXPECT_EQ(r, 16000u);

  // The fake refuses this model with a 400. The hint is added after the provider's text, so the
  // status stays readable.
  auto refused = start(rt, c, "Hi", opts("other", "cove", std::nullopt, 16000));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.find("(400)") != std::string::npos);
  EXPECT_TRUE(refused.error().message.ends_with(
      " Check the chosen voice: each Rime voice only works with its own model (Coda or Mist v3)."))
      << refused.error().message;
}

TEST_F(RimeTest, CatalogueFirstSpeakerWinsAndFlagshipsLead) {
  start_fake();
  auto c = client();
  // An empty model selects the coda voices, the same default that synthesis uses.
  auto coda = voices(rt, c, "");
  ASSERT_TRUE(coda.ok());
  // Names are the ids with a capital letter. A speaker without a gender keeps the field empty
  // instead of getting a guess.
  std::vector<VoiceEntry> want = {
      {"luna", "Luna", "es", "female", std::nullopt},
      {"astra", "Astra", "en", "female", std::nullopt},
      {"orion", "Orion", "xx", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*coda, want);
  auto mist = voices(rt, c, "mistv3");
  ASSERT_EQ(mist->size(), 1u);
  EXPECT_EQ((*mist)[0], (VoiceEntry{"cove", "Cove", "en", "male", std::nullopt}));
  // An answer without the wanted model gives an empty list, not an error.
  EXPECT_TRUE(rime_voices_parse(njson::object(), "coda").empty());
  // Two voice lists cost two downloads, so the catalogue is not kept between calls.
  EXPECT_EQ(requests_to(*fake, "/data/voices/voice_details.json").size(), 2u);

  // Overrides the fixture's language for the rest of the test, so the description is expected in
  // Romanian.
  LangScope ro(0);
  auto models = rime_models();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0], (ModelEntry{"coda", "coda", "Cel mai nou (mai 2026) · 10 limbi, FĂRĂ română", ModelSource::static_}));
  EXPECT_EQ(models[1].id, "mistv3");
  EXPECT_EQ(provider_model_list("rime", PipelineStage::tts), models);
}

// One fake plays both parts: the stock Sarvam routes answer normally, and the scripted route under
// /refuse answers 400. A test picks the behaviour by the base address it passes.
struct SarvamTest : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  HttpClient http;
  FakeProvider fake{{.routes = {route("POST", "/refuse/text-to-speech/stream",
                                      {{"status", 400}, {"json", {{"error", {{"message", "Speaker not found"}}}}}})},
                     .providers = {"sarvam"}}};
};

TEST_F(SarvamTest, BodiesRatesAndLanguages) {
  struct Case {
    std::string model;
    std::optional<std::string> voice;
    std::optional<std::string> language;
    std::uint32_t rate;
    float speed;
    std::string body;
  };
  // A blank model becomes bulbul:v3, a blank voice is left out, and both are trimmed otherwise.
  // Languages map to Indian codes: "ta" to ta-IN, or-IN to od-IN, and Romanian or none to en-IN.
  // The rate 44100 becomes 16000. Pace is kept within 0.5 to 2.0, so 0.3 gives 0.5 and 3.0 gives
  // 2.0, and it is left out at 1.0.
  const Case cases[] = {
      {"", "  ", "ro-RO", 44100, 1.0f,
       R"({"language_code":"en-IN","model":"bulbul:v3","output_audio_codec":"linear16","speech_sample_rate":16000,"text":"Hi"})"},
      {" bulbul:v4-flash ", " shubh ", "or-IN", 22050, 0.3f,
       R"({"language_code":"od-IN","model":"bulbul:v4-flash","output_audio_codec":"linear16","pace":0.5,"speaker":"shubh","speech_sample_rate":22050,"text":"Hi"})"},
      {"bulbul:v3", std::nullopt, "ta", 8000, 1.25f,
       R"({"language_code":"ta-IN","model":"bulbul:v3","output_audio_codec":"linear16","pace":1.25,"speech_sample_rate":8000,"text":"Hi"})"},
      {"bulbul:v3", std::nullopt, std::nullopt, 24000, 3.0f,
       R"({"language_code":"en-IN","model":"bulbul:v3","output_audio_codec":"linear16","pace":2.0,"speech_sample_rate":24000,"text":"Hi"})"},
  };
  for (const auto& c : cases) {
    SarvamTts tts(ProviderEndpoint{fake.base(), "sk", http, c.speed});
    auto stream = start(rt, tts, "Hi", opts(c.model, c.voice, c.language, c.rate));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    Drained d = drain(rt, *stream);
    // The expected rate comes from the client's own function, while the literal bodies above pin
    // its results. Half the rate is 500 ms of audio, for example 11025 samples at 22050.
    const std::uint32_t effective = sarvam_sample_rate(c.rate);
    EXPECT_EQ(d.samples.size(), effective / 2);
    for (auto r : d.rates) EXPECT_EQ(r, effective);
    auto req = requests_to(fake, "/text-to-speech/stream").back();
    EXPECT_EQ(req["body"], c.body);
    EXPECT_EQ(req["headers"]["api-subscription-key"], "sk");
  }
}

TEST_F(SarvamTest, RefusalGetsTheModelHint) {
  // The hint must name the model that was asked for, so a v4 model is used with a voice the
  // refusal calls unknown.
  SarvamTts tts(ProviderEndpoint{fake.base() + "/refuse/", "sk", http, 1.0f});
  auto stream = start(rt, tts, "Hi", opts("bulbul:v4-flash", "shubh", std::nullopt, 16000));
  ASSERT_FALSE(stream.ok());
  EXPECT_TRUE(stream.error().message.find("(400)") != std::string::npos);
  EXPECT_TRUE(stream.error().message.ends_with(
      " Sarvam voices belong to a model: the ones in the bulbul:v3 list don't work with bulbul:v4-flash."));
}

TEST(SarvamCatalogue, VoicesAndModels) {
  EXPECT_EQ(sarvam_voice_list("bulbul:v4-flash").size(), 3u);
  EXPECT_EQ(sarvam_voice_list("").size(), 37u);
  EXPECT_EQ(sarvam_voice_list("bulbul:v3").back().id, "rupali");
  // An unknown model name with "v4" in it still gets the v4 voices, and an empty name gets the
  // longer list. The display name is the id with spaces for underscores and a capital first
  // letter.
  EXPECT_EQ(sarvam_voice_list("x-v4")[0], (VoiceEntry{"shubh_enhi_ads", "Shubh enhi ads", "hi-IN", "male", std::nullopt}));
  // Language 3 is Spanish. The direct list and the one from provider_model_list are both built
  // under it, so their descriptions can be compared.
  LangScope es(3);
  auto models = sarvam_tts_models();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[1], (ModelEntry{"bulbul:v4-flash", "bulbul:v4-flash",
                                   "Más económico · más de 200 voces (escribe el id), SIN rumano", ModelSource::static_}));
  EXPECT_EQ(provider_model_list("sarvam", PipelineStage::tts), models);
}

}  // namespace
}  // namespace corvane
