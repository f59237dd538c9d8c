// ElevenLabs and Azure Speech: request bodies and documents, paths and
// formats, errors, and their lists, against the fake services.
#include "providers/azure/speech.hpp"
#include "providers/azure_voices.hpp"
#include "providers/defaults.hpp"
#include "providers/voice/elevenlabs.hpp"
#include "speech_synthesis/synth_util.hpp"

namespace corvane {
namespace {

using namespace synth_test;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// Compares whole ElevenLabs bodies as text. Two members are optional: the language code depends on
// the model, and the voice settings appear only for a speed that differs from normal.
TEST(ElevenLabsBody, SpeedAndLanguageOnlyWhereTheyCount) {
  struct Case {
    std::string model;
    std::optional<std::string> language;
    float speed;
    std::string body;
  };
  // Speed is limited to 0.7 through 1.2 and rounded to two decimals, so 1.234 gives 1.2, 0.5 gives
  // 0.7 and 1.116 gives 1.12; 1.0005 and NaN add nothing. The multilingual, monolingual, flash_v2
  // and turbo_v2 models get no language code. flash_v2_5 does get one, so the match is not a plain
  // prefix test, and Eleven_Turbo_v2 gets one because case counts.
  const Case cases[] = {
      {"eleven_flash_v2_5", "ro-RO", 1.0f, R"({"language_code":"ro","model_id":"eleven_flash_v2_5","text":"Hi"})"},
      {"eleven_v3", std::nullopt, 1.234f, R"({"model_id":"eleven_v3","text":"Hi","voice_settings":{"speed":1.2}})"},
      {"eleven_v3", "es", 0.5f, R"({"language_code":"es","model_id":"eleven_v3","text":"Hi","voice_settings":{"speed":0.7}})"},
      {"eleven_v3", std::nullopt, 1.116f, R"({"model_id":"eleven_v3","text":"Hi","voice_settings":{"speed":1.12}})"},
      {"eleven_v3", std::nullopt, 1.0005f, R"({"model_id":"eleven_v3","text":"Hi"})"},
      {"eleven_v3", std::nullopt, std::nanf(""), R"({"model_id":"eleven_v3","text":"Hi"})"},
      {"eleven_multilingual_v2", "ro-RO", 1.0f, R"({"model_id":"eleven_multilingual_v2","text":"Hi"})"},
      {"x_multilingual_v1_y", "ro-RO", 1.0f, R"({"model_id":"x_multilingual_v1_y","text":"Hi"})"},
      {"eleven_monolingual_v1", "ro-RO", 1.0f, R"({"model_id":"eleven_monolingual_v1","text":"Hi"})"},
      {"eleven_flash_v2", "ro-RO", 1.0f, R"({"model_id":"eleven_flash_v2","text":"Hi"})"},
      {"eleven_turbo_v2", "ro-RO", 1.0f, R"({"model_id":"eleven_turbo_v2","text":"Hi"})"},
      {"Eleven_Turbo_v2", "ro-RO", 1.0f, R"({"language_code":"ro","model_id":"Eleven_Turbo_v2","text":"Hi"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump(elevenlabs_request_body("Hi", opts(c.model, "v", c.language, 16000), c.speed)), c.body)
        << c.model << " " << c.speed;
  }
}

// Starts the fake with every test, since no routes need scripting here. The client helper only
// varies the key, which selects the paging behaviour of the fake.
struct ElevenLabsTest : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  HttpClient http;
  FakeProvider fake{{.providers = {"elevenlabs"}}};
  ElevenLabsClient client(std::string key = "xi") {
    return ElevenLabsClient(ProviderEndpoint{fake.base() + "/", std::move(key), http, 1.0f});
  }
};

// Checks that the voice becomes one path segment and the rate an output format, then that a
// missing voice is refused.
TEST_F(ElevenLabsTest, SynthesisPathFormatAndRefusal) {
  auto c = client();
  struct Case {
    std::string voice;
    std::uint32_t rate;
    std::string path;
    std::string query;
    std::uint32_t effective;
  };
  // The space and the slash of "a b/c" must be escaped, or the slash would split the path. 44100
  // is replaced by 16000, while 22050 is kept.
  const Case cases[] = {
      {"a b/c", 44100, "/v1/text-to-speech/a%20b%2Fc/stream", "output_format=pcm_16000", 16000},
      {"ro-1", 22050, "/v1/text-to-speech/ro-1/stream", "output_format=pcm_22050", 22050},
  };
  for (const auto& k : cases) {
    auto stream = start(rt, c, "Hi", opts("eleven_v3", k.voice, std::nullopt, k.rate));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    Drained d = drain(rt, *stream);
    EXPECT_EQ(d.samples.size(), k.effective / 2);
    for (auto r : d.rates) EXPECT_EQ(r, k.effective);
    auto req = fake.requests().back();
    // Uses the raw path because a decoded one would hide whether the escaping took place.
    EXPECT_EQ(req["raw_path"], k.path);
    EXPECT_EQ(req["query"], k.query);
    EXPECT_EQ(req["headers"]["xi-api-key"], "xi");
  }
  // The earlier cases already filled the log, so the refusal is proved by an unchanged count and
  // not by an empty log.
  auto before = fake.requests().size();
  LangScope es(3);
  auto refused = start(rt, c, "Hi", opts("eleven_v3", std::nullopt, std::nullopt, 16000));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "invalid_input");
  EXPECT_EQ(refused.error().message, "Elige una voz de ElevenLabs para la fase TTS del agente.");
  EXPECT_EQ(fake.requests().size(), before);
}

// Covers the model list and then the voice pages, which are followed through a token that the
// service returns.
TEST_F(ElevenLabsTest, ModelsAndVoicePages) {
  auto c = client();
  auto m = models(rt, c);
  ASSERT_TRUE(m.ok());
  std::vector<ModelEntry> want_models = {
      {"eleven_flash_v2_5", "Eleven Flash v2.5", "Supports Romanian", ModelSource::api},
      {"eleven_v3", "eleven_v3", std::nullopt, ModelSource::api},
  };
  EXPECT_EQ(*m, want_models);

  struct Case {
    std::string key;
    std::vector<std::string> ids;
    std::size_t requests;
  };
  std::vector<std::string> endless;
  // Ten pages with one voice each: the client gives up asking after the tenth and returns what it
  // has.
  for (int i = 0; i < 10; ++i) endless.push_back("p" + std::to_string(i));
  // An empty token means the same as no token, so paging-empty-token ends after one request.
  const Case cases[] = {
      {"xi", {"ro-1", "en-1", "last"}, 2},
      {"paging-empty-token", {"v1"}, 1},
      {"paging-endless", endless, 10},
  };
  for (const auto& k : cases) {
    // The fake is shared by all cases and its log only grows, so this count marks where the
    // requests of the present case begin.
    auto before = requests_to(fake, "/v2/voices").size();
    auto cl = client(k.key);
    auto list = voices(rt, cl);
    ASSERT_TRUE(list.ok()) << k.key;
    std::vector<std::string> ids;
    for (auto& v : *list) ids.push_back(v.id);
    EXPECT_EQ(ids, k.ids) << k.key;
    auto reqs = requests_to(fake, "/v2/voices");
    EXPECT_EQ(reqs.size() - before, k.requests) << k.key;
    EXPECT_EQ(reqs[before]["query"], "page_size=100&include_total_count=false");
    // The first request has no token; the second repeats its parameters and adds the token from
    // the first page.
    if (k.requests > 1) EXPECT_EQ(reqs[before + 1]["query"], "page_size=100&include_total_count=false&next_page_token=t1");
    if (k.key == "xi") {
      EXPECT_EQ((*list)[0], (VoiceEntry{"ro-1", "Ioana", "ro", "female", "https://example.invalid/ioana.mp3"}));
      // The name falls back to the id, and the gender text is passed on as received: Male keeps
      // its capital, unlike in the Cartesia reader.
      EXPECT_EQ((*list)[1], (VoiceEntry{"en-1", "en-1", "en", "Male", std::nullopt}));
    }
  }
}

// Runs Azure Speech clients against a fake that start_fake has to create first, because client
// reads its address. The region is a setting of its own and comes back in error messages, which
// the tests check by name.
struct AzureTest : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  HttpClient http;
  std::unique_ptr<FakeProvider> fake;
  void start_fake(FakeProviderOptions o = {}) {
    o.providers.push_back("azure_speech");
    fake = std::make_unique<FakeProvider>(std::move(o));
  }
  AzureSpeechClient client(float speed = 1.0f) {
    return AzureSpeechClient(AzureSpeechEndpoint{fake->base() + "/", "westeurope", "az-key", http, speed});
  }
};

// Pins the complete document, since text, voice and language are all placed inside markup and need
// escaping there.
TEST(AzureSsml, DocumentGoldens) {
  struct Case {
    std::string text;
    std::string voice;
    std::optional<std::string> language;
    float speed;
    std::string doc;
  };
  // The language comes from the voice name when it starts with a locale, then from the option, and
  // finally is ro-RO; so AlinaNeural stays ro-RO despite en-US. Speed is limited to 0.5 through 2.
  // 1.0005 adds no prosody element, while 1.004 does add one, although it is rounded to rate 1.
  // Text that already looks escaped is escaped again, so it is spoken as written.
  const Case cases[] = {
      {R"(A & B < C > "D" 'E' &amp;)", "ro-RO-AlinaNeural", "en-US", 1.0005f,
       "<speak version='1.0' xml:lang='ro-RO'><voice xml:lang='ro-RO' name='ro-RO-AlinaNeural'>"
       "A &amp; B &lt; C &gt; &quot;D&quot; &apos;E&apos; &amp;amp;</voice></speak>"},
      {"Hi", "abc", "it-IT", 3.0f,
       "<speak version='1.0' xml:lang='it-IT'><voice xml:lang='it-IT' name='abc'><prosody rate='2'>Hi</prosody></voice></speak>"},
      {"Hi", "abc", std::nullopt, 0.3f,
       "<speak version='1.0' xml:lang='ro-RO'><voice xml:lang='ro-RO' name='abc'><prosody rate='0.5'>Hi</prosody></voice></speak>"},
      {"Hi", "ro-RO-Ioana:MAI-Voice-2", std::nullopt, 1.004f,
       "<speak version='1.0' xml:lang='ro-RO'><voice xml:lang='ro-RO' name='ro-RO-Ioana:MAI-Voice-2'><prosody rate='1'>Hi</prosody></voice></speak>"},
      {"Hi", "x", "a'b", 1.25f,
       "<speak version='1.0' xml:lang='a&apos;b'><voice xml:lang='a&apos;b' name='x'><prosody rate='1.25'>Hi</prosody></voice></speak>"},
  };
  for (const auto& c : cases) EXPECT_EQ(azure_ssml(c.text, c.voice, c.language, c.speed), c.doc) << c.voice;
}

// Follows voice, rate and language from the options to the headers and the document.
TEST_F(AzureTest, SynthesisVoiceFormatAndDocument) {
  start_fake();
  struct Case {
    std::string model;
    std::optional<std::string> voice;
    std::uint32_t rate;
    std::string voice_sent;
    std::string format;
    std::uint32_t effective;
  };
  // A voice that is set is trimmed and used as it is. A blank one is chosen by model: the trimmed,
  // lower-case MAI names give their Elena voices, while MAI-VOICE-2 in capitals falls through to
  // the neural default. 11025 has no format of its own and becomes 24000. The format names write
  // 8000 as 8khz but 22050 and 44100 in full hertz.
  const Case cases[] = {
      {"neural", "  ro-RO-EmilNeural ", 11025, "ro-RO-EmilNeural", "raw-24khz-16bit-mono-pcm", 24000},
      {" mai-voice-2-flash ", std::nullopt, 8000, "ro-RO-Elena:MAI-Voice-2-Flash", "raw-8khz-16bit-mono-pcm", 8000},
      {"mai-voice-2", "", 44100, "ro-RO-Elena:MAI-Voice-2", "raw-44100hz-16bit-mono-pcm", 44100},
      {"MAI-VOICE-2", std::nullopt, 22050, "ro-RO-AlinaNeural", "raw-22050hz-16bit-mono-pcm", 22050},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto stream = start(rt, c, "Bună", opts(k.model, k.voice, "en-US", k.rate));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    Drained d = drain(rt, *stream);
    EXPECT_EQ(d.samples.size(), k.effective / 2);
    for (auto r : d.rates) EXPECT_EQ(r, k.effective);
    auto req = requests_to(*fake, "/cognitiveservices/v1").back();
    EXPECT_EQ(req["headers"]["x-microsoft-outputformat"], k.format);
    EXPECT_EQ(req["headers"]["content-type"], "application/ssml+xml");
    EXPECT_EQ(req["headers"]["ocp-apim-subscription-key"], "az-key");
    EXPECT_EQ(req["headers"]["user-agent"], "Corvane");
    // The expected document comes from the same builder the client uses, so this proves which
    // voice was sent; the document's own form is pinned by the golden test.
    EXPECT_EQ(req["body"], azure_ssml("Bună", k.voice_sent, "en-US", 1.0f));
  }
}

// Three path prefixes on one fake give three different failures. The response bodies are empty, so
// the wording checked here comes from the client.
TEST_F(AzureTest, ErrorsAreRewordedForAzure) {
  start_fake({.routes = {route("POST", "/k/cognitiveservices/v1", {{"status", 401}, {"text", ""}}),
                         route("POST", "/q/cognitiveservices/v1", {{"status", 429}, {"text", ""}}),
                         route("POST", "/b/cognitiveservices/v1", {{"status", 400}, {"text", ""}})}});
  // Builds a client whose base ends in the given prefix, which selects the matching route.
  auto at = [&](std::string prefix) {
    return AzureSpeechClient(AzureSpeechEndpoint{fake->base() + prefix, "westeurope", "k", http, 1.0f});
  };
  auto key = start(rt, at("/k"), "x", opts("", std::nullopt, std::nullopt, 16000));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().code, "unauthorized");
  EXPECT_TRUE(key.error().message.starts_with("Azure Speech rejected the key for region “westeurope”."));
  auto quota = start(rt, at("/q"), "x", opts("", std::nullopt, std::nullopt, 16000));
  EXPECT_EQ(quota.error().code, "provider");
  EXPECT_TRUE(quota.error().message.starts_with("Azure Speech hit the resource quota (429)."));
  // Serves as the reference for the next request: the same 400 with a neural voice keeps the
  // general message.
  auto neural = start(rt, at("/b"), "x", opts("", std::nullopt, std::nullopt, 16000));
  EXPECT_FALSE(neural.error().message.starts_with("The voice")) << "a neural voice keeps the transport's words";
  // For a MAI voice the same failure keeps its code and gets a hint about the region in front of
  // the general message, so the original cause stays readable.
  auto mai = start(rt, at("/b"), "x", opts("mai-voice-2", std::nullopt, std::nullopt, 16000));
  const std::string code = neural.error().code;
  EXPECT_EQ(mai.error().code, code);
  EXPECT_EQ(mai.error().message,
            "The voice “ro-RO-Elena:MAI-Voice-2” isn't available in region “westeurope” (MAI voices are in preview "
            "only in some regions, e.g. westeurope). " +
                neural.error().message);
}

// Checks the order, the display names and the model filter of the voice list, then the functions
// that sort voices into models.
TEST_F(AzureTest, VoiceListOrderSuffixesAndFamilies) {
  start_fake();
  auto c = client();
  auto all = voices(rt, c, "");
  ASSERT_TRUE(all.ok());
  // Romanian voices come before the others. MAI voices get a suffix for their family, and one
  // without a display name shows its id before that suffix.
  std::vector<VoiceEntry> want = {
      {"ro-RO-AlinaNeural", "Alina", "ro-RO", "female", std::nullopt},
      {"ro-RO-Ioana:MAI-Voice-2", "Ioana (MAI HD) · previzualizare", "ro-RO", "female", std::nullopt},
      {"ro-RO-Radu:MAI-Voice-2-Flash", "ro-RO-Radu:MAI-Voice-2-Flash (MAI Flash)", "ro-RO", std::nullopt, std::nullopt},
      {"en-US-AvaMultilingualNeural", "Ava Multilingual", "en-US", "female", std::nullopt},
  };
  EXPECT_EQ(*all, want);
  // The filter is trimmed and compared as a whole, so mai-voice-2 does not also bring in the Flash
  // voice.
  auto hd = voices(rt, c, " mai-voice-2 ");
  ASSERT_EQ(hd->size(), 1u);
  EXPECT_EQ((*hd)[0].id, "ro-RO-Ioana:MAI-Voice-2");
  // The filter distinguishes case: NEURAL matches no voice, and the result is an empty list, not
  // an error.
  EXPECT_TRUE(voices(rt, c, "NEURAL")->empty());
  // Voice ids, in contrast, are read without regard to case. The part after the colon must match
  // completely, so the extra x in the next check makes the voice count as neural.
  EXPECT_EQ(azure_voice_model("RO-RO-X:MAI-VOICE-2-FLASH"), "mai-voice-2-flash");
  EXPECT_EQ(azure_voice_model("ro-RO-X:MAI-Voice-2x"), "neural");

  // Set before either list is built, so both carry descriptions in the same language and can be
  // compared as a whole.
  LangScope ro(0);
  auto models = azure_model_choices();
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].id, "neural");
  EXPECT_EQ(models[2].id, "mai-voice-2");
  EXPECT_EQ(provider_model_list("azure_speech", PipelineStage::tts), models);
}

}  // namespace
}  // namespace corvane
