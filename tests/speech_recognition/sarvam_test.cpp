// Sarvam AI transcription against the fake Sarvam: the language check, the
// form, key terms and the answer.
#include "providers/sarvam/sarvam_stt.hpp"
#include "speech_recognition/transcribe_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// The client is declared last, so it is destroyed before the fake and the HTTP client it was built
// with. The English scope is needed for the messages compared below.
struct SarvamSttTest : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  HttpClient http;
  std::unique_ptr<FakeProvider> fake;
  std::unique_ptr<SarvamStt> client;

  // A second call replaces the fake and then the client, because the new fake has its own address.
  void start_fake(FakeProviderOptions o = {}) {
    o.providers.push_back("sarvam");
    fake = std::make_unique<FakeProvider>(std::move(o));
    client = std::make_unique<SarvamStt>(ProviderEndpoint{fake->base() + "/", "sv-key", http, 1.0f});
  }
};

TEST_F(SarvamSttTest, RomanianIsRefusedWithoutARequest) {
  start_fake();
  // The model is a valid one, so the language alone causes the refusal. The empty request list
  // below shows that the check runs before anything is sent.
  auto refused = transcribe(rt, *client, clip_ms(16000, 1000), opts("saaras:v4", "ro-RO"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "provider");
  EXPECT_EQ(refused.error().message,
            "Sarvam AI doesn't transcribe “ro-RO”: it only has Indian languages and English. Choose another provider "
            "in the “Listens” stage (for Romanian: Whisper, Deepgram nova-3, Gladia or Soniox).");
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(SarvamSttTest, FormCarriesTheLanguageCodeAndModel) {
  start_fake();
  struct Case {
    std::string model;
    std::optional<std::string> language;
    std::string sent_model;
    std::string sent_language;
  };
  // No language is sent as "unknown", "or-IN" under the code "od-IN", regional English as "en-IN",
  // and a bare "mai" gains "-IN". The model is trimmed, and an empty one becomes "saaras:v4".
  const Case cases[] = {
      {"saaras:v4", std::nullopt, "saaras:v4", "unknown"},
      {"  saaras:v3 ", "or-IN", "saaras:v3", "od-IN"},
      {"", "hi-IN", "saaras:v4", "hi-IN"},
      {"saaras:v4", "en-GB", "saaras:v4", "en-IN"},
      {"saaras:v4", "mai", "saaras:v4", "mai-IN"},
  };
  for (const auto& c : cases) {
    auto heard = transcribe(rt, *client, clip_ms(16000, 1000), opts(c.model, c.language));
    ASSERT_TRUE(heard.ok()) << heard.error().text();
    EXPECT_EQ(heard->text, "heard 32000 bytes at 16000 Hz");
    EXPECT_EQ(heard->duration_ms, 1000u);
    // The language is the one in the answer, not the one requested. When "unknown" was sent, the
    // fake reports "en-IN"; otherwise it repeats the code from the form.
    EXPECT_EQ(heard->language, c.sent_language == "unknown" ? "en-IN" : c.sent_language);
    // One fake serves all the cases, so the latest form is the one for this call.
    njson form = forms(*fake).back();
    std::vector<std::string> names;
    for (auto& p : form) names.push_back(p["name"]);
    // The exact list also shows that no "keyterms" field is sent without a vocabulary.
    EXPECT_EQ(names, (std::vector<std::string>{"file", "model", "mode", "language_code"}));
    EXPECT_EQ(form[0]["filename"], "audio.wav");
    EXPECT_EQ(form[0]["content_type"], "audio/wav");
    EXPECT_EQ(form[1]["value"], c.sent_model);
    EXPECT_EQ(form[2]["value"], "transcribe");
    EXPECT_EQ(form[3]["value"], c.sent_language);
  }
  auto req = requests_to(*fake, "/speech-to-text").at(0);
  EXPECT_EQ(req["headers"]["api-subscription-key"], "sv-key");
}

TEST_F(SarvamSttTest, KeyTermsOnlyForVersionFourAndAtMostFifty) {
  start_fake();
  std::vector<SttTerm> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back({"termen " + std::to_string(i), 1.0f});
  njson first_fifty = njson::array();
  for (int i = 0; i < 50; ++i) first_fifty.push_back("termen " + std::to_string(i));
  struct Case {
    std::string model;
    std::vector<SttTerm> vocabulary;
    // Empty means that the field must be missing from the form, not sent as an empty list.
    std::optional<njson> keyterms;
  };
  // The version check ignores outer spaces and accepts a suffix such as "-beta". "Ana  Maria" is
  // collapsed, its variants in case, diacritics and tab count as duplicates, and the 65-character
  // term is dropped as too long. A vocabulary of blanks sends no field.
  const Case cases[] = {
      {"saaras:v4", sixty, first_fifty},
      {" saaras:v4-beta", {{"Ana  Maria", 1.0f}, {"ana maria", 2.0f}, {"Ană\tMaria", 1.0f}, {std::string(65, 'x'), 1.0f}},
       njson::array({"Ana Maria"})},
      {"  saaras:v3 ", sixty, std::nullopt},
      {"", sixty, std::nullopt},
      {"saaras:v4", {{"   ", 1.0f}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto heard = transcribe(rt, *client, clip_ms(16000, 100), opts(c.model, "hi-IN", c.vocabulary));
    ASSERT_TRUE(heard.ok()) << heard.error().text();
    auto field = form_field(forms(*fake).back(), "keyterms");
    // Must be an ASSERT: the comparison further down reads c.keyterms, which is only valid when
    // both sides have a value.
    ASSERT_EQ(field.has_value(), c.keyterms.has_value()) << c.model;
    if (field) {
      const std::string text = (*field)["value"];
      // No term contains a comma, so a comma followed by a space could only come from the JSON
      // formatting.
      EXPECT_EQ(text.find(", "), std::string::npos) << "compact";
      EXPECT_EQ(njson::parse(text), *c.keyterms);
    }
  }
}

TEST_F(SarvamSttTest, RateDurationAndAnswerShapes) {
  // This answer has only a transcript: the text is trimmed, the language stays unset although
  // "hi-IN" was requested, and the duration must come from the clip.
  start_fake({.routes = {route("POST", "/speech-to-text", {{"json", {{"transcript", "  namaste  "}}}})}});
  auto eight = transcribe(rt, *client, clip_ms(8000, 2000), opts("saaras:v4", "hi-IN"));
  ASSERT_TRUE(eight.ok()) << eight.error().text();
  EXPECT_EQ(eight->duration_ms, 2000u);
  EXPECT_EQ(eight->text, "namaste");
  EXPECT_EQ(eight->language, std::nullopt);
  auto body = requests_to(*fake, "/speech-to-text").at(0);
  // 8000 Hz in the WAV header's rate field (bytes 24..27 little endian).
  EXPECT_NE(body["body_hex"].get<std::string>().find("57415645666d74201000000001000100401f0000"), std::string::npos);

  // A missing transcript reads as empty text and a language code that isn't a string as no
  // language; neither makes the call fail.
  start_fake({.routes = {route("POST", "/speech-to-text", {{"json", {{"language_code", 5}}}})}});
  auto empty = transcribe(rt, *client, clip_ms(16000, 100), opts("saaras:v4", "hi-IN"));
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->language, std::nullopt);

  // A 401 gets its own error code, and the message must name the provider so the user knows which
  // key to look at.
  start_fake({.routes = {route("POST", "/speech-to-text",
                               {{"status", 401}, {"json", {{"error", {{"message", "Invalid API key"}}}}}})}});
  auto refused = transcribe(rt, *client, clip_ms(16000, 100), opts("saaras:v4", "hi-IN"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "unauthorized");
  EXPECT_NE(refused.error().message.find("Sarvam AI"), std::string::npos) << refused.error().message;
}

TEST(SarvamSttModels, TwoSaarasModels) {
  LangScope en{1};
  auto models = sarvam_stt_models();
  ASSERT_EQ(models.size(), 2u);
  // The order is part of the check: the recommended model comes first.
  EXPECT_EQ(models[0].id, "saaras:v4");
  EXPECT_EQ(models[0].description,
            "Recommended · 22 Indian languages and English, NO Romanian · words to recognize: keyterms");
  EXPECT_EQ(models[1].id, "saaras:v3");
  EXPECT_EQ(models[1].source, ModelSource::static_);
}

}  // namespace
}  // namespace corvane
