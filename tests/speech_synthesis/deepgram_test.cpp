// Deepgram synthesis and its model lists against the fake Deepgram.
#include "providers/voice/deepgram.hpp"
#include "speech_synthesis/synth_util.hpp"

namespace corvane {
namespace {

using namespace synth_test;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// Drives one Deepgram client against a fake that start_fake creates together with it. Both
// pointers are null until then, and a test that needs scripted answers passes its routes in that
// call. Synthesis results are read by draining the stream, and requests are checked afterwards in
// the fake's log.
struct DeepgramTest : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  HttpClient http;
  std::unique_ptr<FakeProvider> fake;
  std::unique_ptr<DeepgramClient> client;

  // Builds the fake first because the client needs its address. The trailing slash on the base
  // must not show up in the recorded paths.
  void start_fake(FakeProviderOptions o = {}) {
    o.providers.push_back("deepgram");
    fake = std::make_unique<FakeProvider>(std::move(o));
    client = std::make_unique<DeepgramClient>(ProviderEndpoint{fake->base() + "/", "dg-key", http, 1.0f});
  }
};

// Deepgram takes the voice in the model parameter. A voice that is set wins over the stage's
// model; a blank or missing one falls back to that model.
TEST_F(DeepgramTest, SpeakQueryCarriesTheVoiceAsModelAndAnAcceptedRate) {
  start_fake();
  struct Case {
    std::optional<std::string> voice;
    std::uint32_t rate;
    std::string query;
    std::uint32_t effective;
  };
  // 22050 is not accepted and turns into 16000, while 48000 and 8000 are kept. The language ro-RO
  // is passed in each case but never shows in the query.
  const Case cases[] = {
      {"aura-2-thalia-en", 22050, "model=aura-2-thalia-en&encoding=linear16&sample_rate=16000&container=none", 16000},
      {"   ", 48000, "model=aura-2-zeus-en&encoding=linear16&sample_rate=48000&container=none", 48000},
      {std::nullopt, 8000, "model=aura-2-zeus-en&encoding=linear16&sample_rate=8000&container=none", 8000},
  };
  for (const auto& c : cases) {
    auto stream = start(rt, *client, "Bună ziua", opts("aura-2-zeus-en", c.voice, "ro-RO", c.rate));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    Drained d = drain(rt, *stream);
    EXPECT_FALSE(d.error) << d.error->text();
    EXPECT_EQ(d.samples.size(), c.effective / 2) << "500 ms at the effective rate";
    // More than one chunk shows that audio is handed on as it arrives instead of being collected
    // into a single piece.
    EXPECT_GT(d.chunk_sizes.size(), 1u);
    for (auto r : d.rates) EXPECT_EQ(r, c.effective);
    auto req = requests_to(*fake, "/v1/speak").back();
    EXPECT_EQ(req["query"], c.query);
    EXPECT_EQ(req["headers"]["authorization"], "Token dg-key");
    // The text travels as plain UTF-8, without escapes for the Romanian letters.
    EXPECT_EQ(req["body"], "{\"text\":\"Bună ziua\"}");
  }
}

// One answer holds both lists, yet the two readers follow different rules for names, duplicates
// and missing members.
TEST_F(DeepgramTest, ListReadersKeepTheRulesOfEachList) {
  // For transcription, a repeated name keeps its first entry, an entry with batch set to false is
  // dropped, and one where batch is the text "no" stays. The name member replaces a missing
  // canonical_name. For voices, canonical_name is required, so no-id is dropped, while both
  // v-neutral entries are kept.
  njson answer = {
      {"stt",
       {{{"canonical_name", "nova-3"}, {"languages", {"en", "ro-RO", "de"}}, {"batch", true}},
        {{"canonical_name", "nova-3"}, {"languages", {"en"}}},
        {{"canonical_name", "streaming-only"}, {"languages", {"en"}}, {"batch", false}},
        {{"name", "nova-2-phonecall"}, {"languages", {"en", "es"}}, {"batch", "no"}},
        {{"canonical_name", "whisper-large"}, {"languages", {"en", "fr", "de", "it", 5}}},
        {{"canonical_name", 7}},
        {{"name", "ro-only"}, {"languages", {"ro"}}}}},
      {"tts",
       {{{"canonical_name", "aura-2-thalia-en"}, {"name", "thalia"}, {"languages", {"en-US"}},
         {"metadata", {{"tags", {"Feminine", "american"}}, {"sample", "https://x/thalia.wav"}}}},
        {{"canonical_name", "v-female"}, {"metadata", {{"tags", {"female"}}}}},
        {{"canonical_name", "v-male"}, {"metadata", {{"tags", {"MALE", "masculine-ish"}}}}},
        {{"canonical_name", "v-neutral"}, {"metadata", {{"tags", {"neutral"}}}}},
        {{"canonical_name", "v-neutral"}, {"name", "ünal"}},
        {{"name", "no-id"}}}}};
  start_fake({.routes = {route("GET", "/v1/models", {{"json", answer}})}});

  auto stt = run(rt, client->stt_models());
  ASSERT_TRUE(stt.ok());
  // The count in "5 languages" includes the number 5 in that array, so entries are counted without
  // checking their type. Both ro and ro-RO count as Romanian.
  std::vector<ModelEntry> want_stt = {
      {"nova-3", "nova-3", "Supports Romanian", ModelSource::api},
      {"nova-2-phonecall", "nova-2-phonecall", "English only — doesn't work with Romanian agents", ModelSource::api},
      {"whisper-large", "whisper-large", "5 languages, no Romanian", ModelSource::api},
      {"ro-only", "ro-only", "Supports Romanian", ModelSource::api},
  };
  EXPECT_EQ(*stt, want_stt);

  // The model argument has no influence on the Deepgram voice list.
  auto tts = voices(rt, *client, "ignored");
  ASSERT_TRUE(tts.ok());
  // Gender comes from the tags regardless of case, so Feminine gives female and MALE gives male,
  // while neutral gives none. A display name gets a capital first letter, also beyond ASCII, as in
  // Ünal; an id used in its place stays as it is.
  std::vector<VoiceEntry> want_voices = {
      {"aura-2-thalia-en", "Thalia", "en-US", "female", "https://x/thalia.wav"},
      {"v-female", "v-female", std::nullopt, "female", std::nullopt},
      {"v-male", "v-male", std::nullopt, "male", std::nullopt},
      {"v-neutral", "v-neutral", std::nullopt, std::nullopt, std::nullopt},
      {"v-neutral", "Ünal", std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*tts, want_voices);

  // The general model list is made of the voices, not the transcription models, hence five entries
  // with the duplicate included. The description names the language and is absent when the voice
  // has none.
  auto m = models(rt, *client);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->size(), 5u);
  EXPECT_EQ((*m)[0], (ModelEntry{"aura-2-thalia-en", "Thalia", "Voice en-US", ModelSource::api}));
  EXPECT_EQ((*m)[1].description, std::nullopt);

  for (auto& r : requests_to(*fake, "/v1/models")) EXPECT_EQ(r["headers"]["authorization"], "Token dg-key");
}

// One member has the wrong type and the other is missing. Both readers must succeed with an empty
// list; neither may report an error.
TEST_F(DeepgramTest, ListsWithoutTheirMemberAreEmpty) {
  start_fake({.routes = {route("GET", "/v1/models", {{"json", {{"stt", "none"}}}})}});
  EXPECT_TRUE(run(rt, client->stt_models())->empty());
  EXPECT_TRUE(voices(rt, *client)->empty());
}

// Both endpoints answer 401. For synthesis the failure has to surface from the start call itself,
// before there is a stream to read.
TEST_F(DeepgramTest, RejectedKeyIsUnauthorizedWithTheLabel) {
  start_fake({.routes = {route("POST", "/v1/speak", {{"status", 401}, {"json", {{"err_msg", "Invalid credentials."}}}}),
                         route("GET", "/v1/models", {{"status", 401}, {"json", {{"err_msg", "Invalid credentials."}}}})}});
  auto stream = start(rt, *client, "x", opts("aura-2-thalia-en", std::nullopt, std::nullopt, 16000));
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().code, "unauthorized");
  EXPECT_NE(stream.error().message.find("Deepgram"), std::string::npos) << stream.error().message;
  auto listed = run(rt, client->stt_models());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().code, "unauthorized");
}

// Destroying a stream halfway must stop the transfer, otherwise an interrupted reply would keep
// its connection busy.
TEST_F(DeepgramTest, DroppingTheStreamClosesTheConnection) {
  // 400 repeats with 5 ms pauses take about two seconds, so the fake is still sending when the
  // stream goes away.
  start_fake({.routes = {route("POST", "/v1/speak", {{"pieces", {{{"hex", "0100"}, {"repeat", 400}, {"pause_ms", 5}}}}})}});
  {
    // The inner block ends the stream's life before the checks. One chunk is read first to make
    // sure the transfer has really begun.
    auto stream = start(rt, *client, "x", opts("m", std::nullopt, std::nullopt, 16000));
    ASSERT_TRUE(stream.ok());
    auto first = run(rt, [](AudioStream* s) -> Async<std::optional<AudioStreamItem>> {
      auto recv = s->recv();
      co_return co_await std::move(recv);
    }(&*stream));
    ASSERT_TRUE(first && std::holds_alternative<AudioChunk>(*first));
  }
  auto conn = requests_to(*fake, "/v1/speak").at(0)["conn"];
  // The closing is logged by the fake in its own time, so the test waits for the line and matches
  // it by the connection of the speak request.
  EXPECT_TRUE(fake->wait_for([&](const njson& l) { return l.contains("closed") && l["conn"] == conn; }));
  // A connection with unread audio must not return to the pool, where the next request would read
  // the remains.
  EXPECT_EQ(http.idle_connections(), 0u);
}

// The three bytes 01 00 02 form one full sample with value 1 and half of another. The full sample
// is delivered, the half is discarded when the connection drops, and the error follows as the last
// item.
TEST_F(DeepgramTest, FailureWhileStreamingIsTheLastItem) {
  start_fake({.routes = {route("POST", "/v1/speak", {{"pieces", {{{"hex", "010002"}}}}, {"disconnect", true}})}});
  auto stream = start(rt, *client, "x", opts("m", std::nullopt, std::nullopt, 24000));
  ASSERT_TRUE(stream.ok());
  Drained d = drain(rt, *stream);
  EXPECT_EQ(d.samples, std::vector<std::int16_t>{1});
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(d.error_last);
  EXPECT_EQ(d.error->code, "provider");
  EXPECT_EQ(d.rates, std::vector<std::uint32_t>{24000});
}

}  // namespace
}  // namespace corvane
