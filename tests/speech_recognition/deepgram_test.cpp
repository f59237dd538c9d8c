// Deepgram transcription against the fake Deepgram: whole utterances over
// "/v1/listen" and Flux over the "/v2/listen" websocket, plain and TLS.
#include <fmt/format.h>

#include "providers/voice/deepgram.hpp"
#include "speech_recognition/transcribe_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// A test calls start_fake first; until then there is neither a server nor a client. Members are
// destroyed in reverse order, so the client goes before the fake and the HTTP client it was built
// with.
struct DeepgramStt : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  std::unique_ptr<HttpClient> http = std::make_unique<HttpClient>();
  std::unique_ptr<FakeProvider> fake;
  std::unique_ptr<DeepgramClient> client;

  void start_fake(FakeProviderOptions o = {}, std::string key = "dg-key") {
    o.providers.push_back("deepgram");
    // Read now, because the options are moved into the fake on the next line.
    const bool tls = o.tls;
    fake = std::make_unique<FakeProvider>(std::move(o));
    // The fake's certificate comes from its own test authority, which a default client doesn't
    // know. The replacement must happen before the DeepgramClient is built, since that one is
    // given *http.
    if (tls) http = std::make_unique<HttpClient>(HttpClientOptions{.extra_ca_pem = fake->ca_pem()});
    // The extra slashes make the tests that use this client also check that the base address is
    // cleaned: the requests must still arrive at "/v1/listen" and "/v2/listen".
    client = std::make_unique<DeepgramClient>(ProviderEndpoint{fake->base() + "//", std::move(key), *http, 1.0f});
  }

  std::vector<std::size_t> binary_sizes() const {
    std::vector<std::size_t> out;
    for (auto& f : ws_frames(*fake))
      if (f["ws"] == "binary") out.push_back(f["hex"].get<std::string>().size() / 2);
    return out;
  }
  // Covers every connection the fake has logged so far, so a test with several sessions has to
  // count across them.
  std::vector<std::string> texts_sent() const {
    std::vector<std::string> out;
    for (auto& f : ws_frames(*fake))
      if (f["ws"] == "text") out.push_back(f["data"]);
    return out;
  }
};

TEST_F(DeepgramStt, WholeUtteranceGoesAsWavWithItsQuery) {
  start_fake();
  // One second at 16000 Hz is 16000 samples of two bytes, hence the 32000 bytes heard; the WAV
  // header isn't part of that count.
  auto heard = transcribe(rt, *client, clip_ms(16000, 1000), opts("nova-3", "ro-RO", {{"Ana, Pop", 1.0f}}));
  ASSERT_TRUE(heard.ok()) << heard.error().text();
  EXPECT_EQ(heard->text, "heard 32000 bytes at 16000 Hz");
  EXPECT_EQ(heard->duration_ms, 1000u);
  // No language comes back when the request named one; the second clip, sent with automatic
  // detection, gets "en".
  EXPECT_EQ(heard->language, std::nullopt);
  auto req = requests_to(*fake, "/v1/listen").at(0);
  EXPECT_EQ(req["query"], "model=nova-3&smart_format=true&numerals=true&language=ro&keyterm=Ana Pop");
  EXPECT_EQ(req["headers"]["authorization"], "Token dg-key");
  EXPECT_EQ(req["headers"]["content-type"], "audio/wav");
  // Eight hex digits are the first four bytes of the body, enough to tell a WAV file from bare
  // samples.
  EXPECT_EQ(req["body_hex"].get<std::string>().substr(0, 8), "52494646") << "RIFF";

  auto detected = transcribe(rt, *client, clip_ms(8000, 500), opts("nova-2", std::nullopt));
  ASSERT_TRUE(detected.ok()) << detected.error().text();
  EXPECT_EQ(detected->text, "heard 8000 bytes at 8000 Hz");
  EXPECT_EQ(detected->language, "en");
  EXPECT_EQ(detected->duration_ms, 500u);
  EXPECT_EQ(requests_to(*fake, "/v1/listen").at(1)["query"], "model=nova-2&smart_format=true&detect_language=true");
}

TEST_F(DeepgramStt, ModelThatCantTakeTheLanguageSendsNothing) {
  start_fake();
  // One model would go over plain HTTP and the other over the websocket, so the language check is
  // shown to come before both.
  for (std::string model : {"nova-2-phonecall", "flux-general-en"}) {
    auto refused = transcribe(rt, *client, clip_ms(16000, 100), opts(model, "ro-RO"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "provider");
    EXPECT_NE(refused.error().message.find("only supports English"), std::string::npos) << refused.error().message;
  }
  // The log is empty after both tries: the refusals were made locally and no audio left the
  // client.
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(DeepgramStt, RefusedModelNamesTheLanguageOrAutomaticDetection) {
  // The scripted route answers 400 in place of the fake's usual transcript, to reach the message
  // for a model the service itself turns down.
  start_fake({.routes = {route("POST", "/v1/listen",
                               {{"status", 400},
                                {"json", {{"err_code", "Bad Request"}, {"err_msg", "No such model/language/tier."}}}})}});
  auto automatic = transcribe(rt, *client, clip_ms(16000, 100), opts("nova-2", std::nullopt));
  ASSERT_FALSE(automatic.ok());
  // The message is checked in pieces: the model and language at the start, the status in the
  // middle, the advice at the end. The reference points into the result, which must stay alive
  // while it is used.
  const std::string& m = automatic.error().message;
  EXPECT_TRUE(m.starts_with("Deepgram rejected the model “nova-2” with language “automatic”: ")) << m;
  EXPECT_NE(m.find("(400)"), std::string::npos) << m;
  EXPECT_TRUE(m.ends_with(" Choose another model in the “Listens” stage (for Romanian: nova-3).")) << m;

  // The message shows the language as it was sent, "it", not the "it-IT" of the settings.
  auto italian = transcribe(rt, *client, clip_ms(16000, 100), opts("nova-2", "it-IT"));
  ASSERT_FALSE(italian.ok());
  EXPECT_EQ(italian.error().code, automatic.error().code);
  EXPECT_NE(italian.error().message.find("with language “it”"), std::string::npos);
}

TEST_F(DeepgramStt, FluxStreamsChunksThenEndsTheTurnAndCloses) {
  start_fake();
  struct Case {
    std::uint32_t rate;
    std::size_t chunk;
  };
  // Counts the sessions finished so far, because the fake's log keeps the frames of both passes.
  std::size_t closes = 0;
  for (const Case& c : {Case{16000, 2560}, Case{8000, 1280}}) {
    // Frames from this position on belong to the current pass; without the mark the second pass
    // would also read the first one's audio.
    const std::size_t frames_before = ws_frames(*fake).size();
    auto heard = transcribe(rt, *client, clip_ms(c.rate, 1000), opts("flux-general-en", std::nullopt));
    ASSERT_TRUE(heard.ok()) << heard.error().text();
    EXPECT_EQ(heard->text, fmt::format("heard {} bytes at {} Hz", c.rate * 2, c.rate));
    EXPECT_EQ(heard->duration_ms, 1000u);
    EXPECT_EQ(heard->language, std::nullopt);
    ++closes;
    // The fake logs the close on its own side, possibly after transcribe has returned. Reading the
    // frames without this wait could miss the last text.
    ASSERT_TRUE(fake->wait_for([&](const njson&) {
      std::size_t seen = 0;
      for (auto& t : texts_sent()) seen += t == R"({"type":"CloseStream"})";
      return seen == closes;
    }));
    std::vector<std::size_t> sizes;
    std::vector<std::string> texts;
    auto frames = ws_frames(*fake);
    for (std::size_t i = frames_before; i < frames.size(); ++i) {
      if (frames[i]["ws"] == "binary") {
        // No audio may follow ForceEndTurn, so a binary frame is accepted only while no text has
        // been seen.
        EXPECT_TRUE(texts.empty()) << "audio after the end of the turn";
        sizes.push_back(frames[i]["hex"].get<std::string>().size() / 2);
      } else if (frames[i]["ws"] == "text") {
        texts.push_back(frames[i]["data"]);
      }
    }
    // At 16000 Hz, 32000 bytes make 12 chunks of 2560 and a rest of 1280; at 8000 Hz, 16000 bytes
    // make 12 of 1280 and a rest of 640. The last frame is sent short, not padded.
    std::vector<std::size_t> want(c.rate * 2 / c.chunk, c.chunk);
    if (c.rate * 2 % c.chunk) want.push_back(c.rate * 2 % c.chunk);
    EXPECT_EQ(sizes, want);
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"type":"ForceEndTurn"})", R"({"type":"CloseStream"})"}));
  }
  // The first upgrade is the 16000 Hz pass, which is why that rate stands in the query.
  auto upgrade = requests_to(*fake, "/v2/listen").at(0);
  EXPECT_EQ(upgrade["query"], "model=flux-general-en&encoding=linear16&sample_rate=16000");
  EXPECT_EQ(upgrade["headers"]["authorization"], "Token dg-key");

  // The family is read trimmed and in any case; the model goes as written
  // (and this fake, like the service, refuses the upgrade for it).
  auto odd = transcribe(rt, *client, clip_ms(16000, 100), opts(" Flux-General-EN ", std::nullopt));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().code, "provider");
  EXPECT_NE(odd.error().message.find("(400)"), std::string::npos) << odd.error().message;
  EXPECT_EQ(requests_to(*fake, "/v2/listen").back()["query"],
            "model= Flux-General-EN &encoding=linear16&sample_rate=16000");
}

TEST_F(DeepgramStt, FluxOverTlsWithTheTestAuthority) {
  start_fake({.tls = true});
  ASSERT_TRUE(fake->base().starts_with("https://"));
  // The websocket has to accept the same test authority as the HTTP client, or the handshake would
  // fail. A quarter of a second is 4000 samples, 8000 bytes.
  auto heard = transcribe(rt, *client, clip_ms(16000, 250), opts("flux-general-multi", "es-ES", {{"Corvane", 1.0f}}));
  ASSERT_TRUE(heard.ok()) << heard.error().text();
  EXPECT_EQ(heard->text, "heard 8000 bytes at 16000 Hz");
  auto upgrade = requests_to(*fake, "/v2/listen").at(0);
  // The server name must be sent in the TLS handshake of the websocket too.
  EXPECT_EQ(upgrade["sni"], "localhost");
  EXPECT_EQ(upgrade["query"], "model=flux-general-multi&encoding=linear16&sample_rate=16000&language_hint=es&keyterm=Corvane");
}

TEST_F(DeepgramStt, FluxKeyWithAControlCharacterIsRefusedBeforeConnecting) {
  // A line break would cut the Authorization header in two, so the key is refused before a
  // connection is opened.
  start_fake({}, "dg\nkey");
  auto refused = transcribe(rt, *client, clip_ms(16000, 100), opts("flux-general-en", std::nullopt));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "unauthorized");
  EXPECT_EQ(refused.error().message, "The Deepgram key contains invalid characters.");
  EXPECT_TRUE(fake->requests().empty());

  // A tab is allowed inside a header value, so this key goes through unchanged. The fake is the
  // same one and its log was still empty, so the upgrade read below is this one.
  client = std::make_unique<DeepgramClient>(ProviderEndpoint{fake->base(), "dg\tkey", *http, 1.0f});
  auto tab = transcribe(rt, *client, clip_ms(16000, 100), opts("flux-general-en", std::nullopt));
  ASSERT_TRUE(tab.ok()) << tab.error().text();
  EXPECT_EQ(requests_to(*fake, "/v2/listen").at(0)["headers"]["authorization"], "Token dg\tkey");
}

TEST_F(DeepgramStt, FluxRefusedUpgradeAndUnreachableServer) {
  start_fake({.routes = {route("GET", "/v2/listen",
                               {{"status", 401},
                                {"json", {{"err_code", "INVALID_AUTH"}, {"err_msg", "Invalid credentials."}}}})}});
  auto refused = transcribe(rt, *client, clip_ms(16000, 100), opts("flux-general-en", std::nullopt));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "unauthorized");
  EXPECT_NE(refused.error().message.find("Deepgram"), std::string::npos);

  // The address is copied while the fake still runs; after the stop nothing answers there, which
  // gives a connection failure instead of a refusal.
  const std::string base = fake->base();
  fake->stop();
  client = std::make_unique<DeepgramClient>(ProviderEndpoint{base, "dg-key", *http, 1.0f});
  auto gone = transcribe(rt, *client, clip_ms(16000, 100), opts("flux-general-en", std::nullopt));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "network");
  EXPECT_TRUE(gone.error().message.starts_with("Can't connect to Deepgram Flux: ")) << gone.error().message;
}

TEST_F(DeepgramStt, FluxErrorEventEndsTheUtterance) {
  // The first event leaves a usable text, "part", so the failure below shows that an error event
  // outweighs what was already heard.
  njson steps = njson::array({
      {{"send_text", R"({"type":"TurnInfo","event":"Update","turn_index":0,"transcript":"part"})"}},
      {{"send_text", R"({"type":"Error","description":"Audio could not be decoded."})"}},
  });
  start_fake({.routes = {route("GET", "/v2/listen", {{"ws", steps}})}});
  auto failed = transcribe(rt, *client, clip_ms(16000, 100), opts("flux-general-en", std::nullopt));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "provider");
  // The event has no code, which leaves the parentheses empty.
  EXPECT_EQ(failed.error().message, "Deepgram Flux rejected the transcription: Audio could not be decoded. ().");
}

TEST_F(DeepgramStt, FluxManualEndOfTurnAnswersWithTheTurnsSoFar) {
  // Turn 1 ends by hand while turn 0 is still open: the answer comes at
  // once, with both texts in turn order.
  njson steps = njson::array({
      {{"expect", "binary"}},
      {{"expect", "text"}},
      {{"send_text", R"({"type":"TurnInfo","event":"EndOfTurn","turn_index":1,"transcript":" world "})"}},
      {{"send_text", R"({"type":"TurnInfo","event":"Update","turn_index":0,"transcript":" hello "})"}},
      {{"send_text",
        R"({"type":"TurnInfo","event":"EndOfTurn","turn_index":1,"transcript":"","trigger":"manual"})"}},
  });
  start_fake({.routes = {route("GET", "/v2/listen", {{"ws", steps}})}});
  // 50 ms at 16000 Hz is 1600 bytes, less than one chunk, so the script sees a single binary frame
  // and then the request to end the turn.
  auto heard = transcribe(rt, *client, clip_ms(16000, 50), opts("flux-general-en", std::nullopt));
  ASSERT_TRUE(heard.ok()) << heard.error().text();
  // The manual end comes with an empty transcript, so turn 1 keeps the " world " it had; both
  // texts are trimmed before they are joined.
  EXPECT_EQ(heard->text, "hello world");
  EXPECT_EQ(heard->duration_ms, 50u);
  // The stream is closed properly even when the answer came from a manual end.
  ASSERT_TRUE(fake->wait_for([](const njson& l) { return field(l, "ws") == "text" &&
                                                         field(l, "data") == R"({"type":"CloseStream"})"; }));
}

}  // namespace
}  // namespace corvane
