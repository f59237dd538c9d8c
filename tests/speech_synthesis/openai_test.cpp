// OpenAI speech: synthesis bodies, voices and model filters, and the
// transcription form, against the fake OpenAI audio routes.
#include "providers/openai/speech.hpp"
#include "speech_synthesis/synth_util.hpp"

namespace corvane {
namespace {

using namespace synth_test;
using testing::FakeProvider;

// The fake serves the stock OpenAI routes. The target pairs a provider id with a label, and the
// label is what the error messages show to the user.
struct OpenAiTest : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  HttpClient http;
  FakeProvider fake{{.providers = {"openai"}}};
  OpenAiCompatTarget target() const { return OpenAiCompatTarget{fake.base() + "/", "sk-1", "openai", "OpenAI", http}; }
};

// Each case sends a real request to the fake and compares the raw body text, so key order and
// number format count too.
TEST_F(OpenAiTest, SpeechBodiesAndTheAudioAt24kHz) {
  struct Case {
    std::string model;
    std::optional<std::string> voice;
    std::optional<std::string> language;
    float speed;
    std::string body;
  };
  // Speed is kept within 0.25 to 4.0 and rounded to two decimals, and left out when it comes to 1:
  // 1.0005 vanishes, 5.0 becomes 4.0, 0.333 becomes 0.33. Instructions need both a language and
  // gpt-4o-mini-tts; tts-1-hd gets none even with en-US. A blank voice becomes alloy, but " coral"
  // goes out with its space.
  const Case cases[] = {
      {"gpt-4o-mini-tts", std::nullopt, "ro-RO", 1.0005f,
       R"({"input":"Salut","instructions":"Vorbește natural, cald și clar, ca la telefon, în limba română.","model":"gpt-4o-mini-tts","response_format":"pcm","voice":"alloy"})"},
      {"gpt-4o-mini-tts", "  ", "fr-FR", 5.0f,
       R"({"input":"Salut","instructions":"Speak naturally, warmly and clearly, as on the phone, in the language of the text (ISO code fr).","model":"gpt-4o-mini-tts","response_format":"pcm","speed":4.0,"voice":"alloy"})"},
      {"tts-1-hd", " coral", "en-US", 0.333f,
       R"({"input":"Salut","model":"tts-1-hd","response_format":"pcm","speed":0.33,"voice":" coral"})"},
      {"gpt-4o-mini-tts", "verse", std::nullopt, 0.1f,
       R"({"input":"Salut","model":"gpt-4o-mini-tts","response_format":"pcm","speed":0.25,"voice":"verse"})"},
  };
  for (const auto& c : cases) {
    OpenAiSpeech tts(target(), c.speed);
    auto stream = start(rt, tts, "Salut", opts(c.model, c.voice, c.language, 8000));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    Drained d = drain(rt, *stream);
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.samples.size(), 12000u) << "500 ms at 24 kHz whatever was asked";
    for (auto r : d.rates) EXPECT_EQ(r, 24000u);
    // The fake keeps the requests of earlier cases, so the last one belongs to this case.
    auto req = requests_to(fake, "/audio/speech").back();
    EXPECT_EQ(req["body"], c.body) << c.model;
    EXPECT_EQ(req["headers"]["authorization"], "Bearer sk-1");
  }
}

TEST_F(OpenAiTest, VoicesAndModelLists) {
  OpenAiSpeech tts(target(), 1.0f);
  // The voice list depends on the model: tts-1-hd has 9 voices starting with Alloy,
  // gpt-4o-mini-tts has 13 starting with Marin.
  auto older = voices(rt, tts, "tts-1-hd");
  ASSERT_EQ(older->size(), 9u);
  EXPECT_EQ((*older)[0], (VoiceEntry{"alloy", "Alloy", std::nullopt, std::nullopt, std::nullopt}));
  auto newer = voices(rt, tts, "gpt-4o-mini-tts");
  ASSERT_EQ(newer->size(), 13u);
  EXPECT_EQ((*newer)[0].name, "Marin");
  EXPECT_EQ(newer->back().id, "verse");

  auto m = models(rt, tts);
  ASSERT_TRUE(m.ok()) << m.error().text();
  std::vector<std::string> ids;
  for (auto& e : *m) ids.push_back(e.id);
  // The provider's model list is filtered by use, so the transcription models checked below must
  // not show up here, nor these there.
  EXPECT_EQ(ids, (std::vector<std::string>{"gpt-4o-mini-tts", "tts-1"}));
  OpenAiTranscriber stt(target());
  auto sm = run(rt, stt.stt_models());
  ASSERT_TRUE(sm.ok());
  ids.clear();
  for (auto& e : *sm) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"gpt-transcribe", "whisper-1"}));
}

TEST_F(OpenAiTest, TranscriptionFormParts) {
  OpenAiTranscriber stt(target());
  struct Case {
    std::string model;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    njson parts;
  };
  // The size is a 44-byte WAV header plus 16000 samples of 2 bytes each.
  const njson file = {{"name", "file"}, {"filename", "replica.wav"}, {"content_type", "audio/wav"}, {"size", 44 + 32000}};
  auto text = [](std::string n, std::string v) { return njson{{"name", n}, {"value", v}}; };
  // Parts are compared in order. The language is cut to its first part, es-ES to "es", and
  // gpt-transcribe takes it as "languages[]" where the whisper model takes "language". A blank
  // prompt is dropped, and the diarize model gets no prompt even when one is given.
  const Case cases[] = {
      {"whisper-large-v3-turbo", "es-ES", "Ana, Pop",
       {file, text("model", "whisper-large-v3-turbo"), text("response_format", "json"), text("language", "es"),
        text("prompt", "Ana, Pop")}},
      {"gpt-transcribe", "es-ES", "   ",
       {file, text("model", "gpt-transcribe"), text("response_format", "json"), text("languages[]", "es")}},
      {"gpt-4o-transcribe-diarize", std::nullopt, "Ana",
       {file, text("model", "gpt-4o-transcribe-diarize"), text("response_format", "json")}},
  };
  for (const auto& c : cases) {
    // 16000 samples at 16 kHz last one second, hence the 1000 ms below. The fake's "32000 bytes"
    // counts the samples without the WAV header.
    AudioClip clip{std::vector<std::int16_t>(16000, 7), 16000};
    TranscribeOptions o;
    o.model = c.model;
    o.language = c.language;
    o.prompt = c.prompt;
    auto t = run(rt, stt.transcribe(clip, o));
    ASSERT_TRUE(t.ok()) << t.error().text();
    EXPECT_EQ(t->text, "heard 32000 bytes");
    EXPECT_EQ(t->duration_ms, 1000u);
    auto form = fake.wait_for([](const njson& l) { return l.contains("form"); });
    ASSERT_TRUE(form);
    // The log also holds the forms of earlier cases, so all are collected and the last is
    // compared.
    std::vector<njson> forms;
    for (auto& l : fake.log())
      if (l.contains("form")) forms.push_back(l["form"]);
    EXPECT_EQ(forms.back(), c.parts) << c.model;
  }
  // A sample rate of zero gives a duration of zero instead of a division by zero.
  EXPECT_EQ(clip_duration_ms(16000, 0), 0u);
}

TEST_F(OpenAiTest, TranscriptLanguageFromEitherMember) {
  // The answer has a number as its text and no "language" member. The text must come out empty
  // without failing the call, and the language must come from the first entry of "languages".
  FakeProvider scripted({.routes = {route("POST", "/audio/transcriptions",
                                          {{"json", {{"text", 5}, {"languages", {{{"code", "ro"}}}}}}})}});
  OpenAiTranscriber stt(OpenAiCompatTarget{scripted.base(), std::nullopt, "groq", "Groq", http});
  auto t = run(rt, stt.transcribe(AudioClip{{1, 2}, 8000}, TranscribeOptions{}));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->text, "");
  EXPECT_EQ(t->language, "ro");
  EXPECT_FALSE(scripted.requests().at(0)["headers"].contains("authorization")) << "no key, no header";
}

TEST_F(OpenAiTest, RejectedKeyIsUnauthorizedWithTheLabel) {
  OpenAiCompatTarget t = target();
  // Without a key no authorization header is sent, and the fake answers as for a rejected key. The
  // error surfaces in start(), and its text must contain the label and not just the id.
  t.key.reset();
  OpenAiSpeech tts(t, 1.0f);
  auto stream = start(rt, tts, "x", opts("gpt-4o-mini-tts", std::nullopt, std::nullopt, 24000));
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().code, "unauthorized");
  EXPECT_NE(stream.error().message.find("OpenAI"), std::string::npos) << stream.error().message;
}

}  // namespace
}  // namespace corvane
