// Cartesia synthesis over its event stream, the body it sends, its error
// messages, its paged voice list and its model list.
#include "providers/cartesia/cartesia.hpp"
#include "providers/defaults.hpp"
#include "providers/errors.hpp"
#include "providers/http/send.hpp"
#include "speech_synthesis/synth_util.hpp"

namespace corvane {
namespace {

using namespace synth_test;
using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// Runs Cartesia clients against a fake service that each test scripts through its routes. A test
// calls start_fake first, then client, then start and drain, and finally checks both the audio
// received and the requests the fake recorded. The HTTP client holds a pointer to the manual
// clock, so the clock is declared before it and is destroyed after it.
struct CartesiaTest : ::testing::Test {
  LangScope en{1};
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClient http{HttpClientOptions{.clock = &clock}};
  // Null until start_fake runs; client reads its base address, so calling client first would
  // dereference null.
  std::unique_ptr<FakeProvider> fake;

  // Can be called again within a test. The new fake replaces the old one, so a client built
  // earlier still points at the previous base address and has to be rebuilt.
  void start_fake(FakeProviderOptions o = {}) {
    o.providers.push_back("cartesia");
    fake = std::make_unique<FakeProvider>(std::move(o));
  }
  // The two extra slashes are deliberate: paths recorded by the fake must still start with a
  // single slash, which shows that the client trims its base address.
  CartesiaClient client(std::string key = "ck", float speed = 1.0f) {
    return CartesiaClient(ProviderEndpoint{fake->base() + "//", std::move(key), http, speed});
  }
  // Wraps each string as the data of one server-sent event, in the given order and with no event
  // name. The strings need not be valid JSON.
  std::vector<njson> sse_route(std::vector<std::string> datas) {
    std::vector<njson> events;
    for (auto& d : datas) events.push_back({{"data", d}});
    return events;
  }
};

// The rate in the request and the rate stamped on the chunks have to agree, or audio would play at
// the wrong speed. 44100 and 8000 pass through, while 32000 is replaced by 16000.
TEST_F(CartesiaTest, SynthesisAsksForTheRateItDeliversAndCarriesVersionAndKey) {
  start_fake();
  auto c = client();
  struct Case {
    std::uint32_t asked;
    std::uint32_t effective;
  };
  for (const Case& k : {Case{44100, 44100}, Case{32000, 16000}, Case{8000, 8000}}) {
    auto stream = start(rt, c, "Salut", opts("", "voice-1", "ro-RO", k.asked));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    Drained d = drain(rt, *stream);
    // The streamed text is evaluated only when the expectation fails, which is exactly when the
    // error is present, so the dereference is never reached on an empty value.
    EXPECT_FALSE(d.error) << d.error->text();
    // The fake delivers half a second of audio, so 32000 asked becomes 16000 effective and 8000
    // samples.
    EXPECT_EQ(d.samples.size(), k.effective / 2);
    for (auto r : d.rates) EXPECT_EQ(r, k.effective);
    // The fake lives through the whole loop and its log grows, so the last entry is the one
    // belonging to this case.
    auto req = requests_to(*fake, "/tts/sse").back();
    EXPECT_EQ(req["json"]["output_format"]["sample_rate"], k.effective);
  }
  // Adds a voice list request to the log so that the header checks below cover both endpoints.
  ASSERT_TRUE(voices(rt, c).ok());
  for (auto& r : fake->requests()) {
    EXPECT_EQ(r["headers"]["cartesia-version"], "2026-08-14") << r["path"];
    EXPECT_EQ(r["headers"]["authorization"], "Bearer ck");
    EXPECT_TRUE(r["path"] == "/tts/sse" || r["path"] == "/voices") << "one slash before the path: " << r["path"];
  }
}

TEST_F(CartesiaTest, BlankVoiceIsRefusedWithoutARequest) {
  start_fake();
  auto c = client();
  // Walks through the four interface languages to show that the error code stays the same while
  // the message is translated. The inner scope sets Romanian when it ends, not the language that
  // was active before, so nothing after this loop may count on English.
  for (std::uint8_t lang : {0, 1, 2, 3}) {
    LangScope scope(lang);
    // A voice of two spaces counts as missing, which shows that the check looks at the trimmed
    // text.
    auto stream = start(rt, c, "x", opts("sonic-3", "  ", std::nullopt, 16000));
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().code, "invalid_input");
    if (lang == 1) EXPECT_EQ(stream.error().message, "Choose a Cartesia voice for the agent's “Speaks” stage.");
    if (lang == 0) EXPECT_EQ(stream.error().message, "Alege o voce Cartesia pentru etapa „Vorbește” a agentului.");
  }
  // The refusal has to come before any network traffic, in every language.
  EXPECT_TRUE(fake->requests().empty());
}

// Pins the exact JSON text, so an added member or a changed number format fails here. A speed
// member appears only when the speed really differs from normal, and a language only when the
// client accepts it.
TEST(CartesiaBody, MembersFollowTheOptionsAndTheSpeed) {
  struct Case {
    std::string model;
    std::optional<std::string> language;
    float speed;
    std::string body;
  };
  // Expected members are in alphabetical order, so the ones that vary all come before
  // output_format and this ending can be shared by every row.
  const std::string tail = R"("output_format":{"container":"raw","encoding":"pcm_s16le","sample_rate":24000},"transcript":"Hi","voice":{"id":"v"}})";
  // Speeds are limited to 0.6 through 1.5 and rounded to two decimals: 0.5 gives 0.6, 2.0 gives
  // 1.5, 1.234 gives 1.23. 1.0005 is close enough to 1 to be left out, and so is NaN. Languages
  // shrink to a lower-case base code, with either separator, so pt_BR gives pt; ga-IE yields no
  // member at all. A blank model becomes sonic-3.6, and a padded one is trimmed.
  const Case cases[] = {
      {"", "ro-RO", 1.0f, R"({"language":"ro","model_id":"sonic-3.6",)" + tail},
      {" sonic-3 ", "pt_BR", 1.0005f, R"({"language":"pt","model_id":"sonic-3",)" + tail},
      {"  ", "ID", 0.5f, R"({"generation_config":{"speed":0.6},"language":"id","model_id":"sonic-3.6",)" + tail},
      {"sonic-3", "ga-IE", 2.0f, R"({"generation_config":{"speed":1.5},"model_id":"sonic-3",)" + tail},
      {"sonic-3", std::nullopt, 1.234f, R"({"generation_config":{"speed":1.23},"model_id":"sonic-3",)" + tail},
      {"sonic-3", std::nullopt, 0.855f, R"({"generation_config":{"speed":0.86},"model_id":"sonic-3",)" + tail},
      {"sonic-3", std::nullopt, std::nanf(""), R"({"model_id":"sonic-3",)" + tail},
  };
  for (const auto& c : cases) {
    auto body = cartesia_tts_request("Hi", opts(c.model, "v", c.language, 24000), "v", 24000, c.speed);
    EXPECT_EQ(json::dump(body), c.body) << c.model << " " << c.speed;
  }
}

// Covers samples split across events. The first event ends in the middle of a sample, so its last
// byte must be kept until the next usable event, even though events without audio come in between.
TEST_F(CartesiaTest, EventsBecomeChunksWithTheOddByteCarriedAndNothingAfterDone) {
  start_fake({.routes = {route("POST", "/tts/sse",
                               {{"sse",
                                 {{{"event", "chunk"}, {"data", R"({"type":"chunk","data":"AQIDBAU=","done":false})"}},
                                  {{"data", R"({"type":"chunk","data":7})"}},
                                  {{"data", "not json"}},
                                  {{"data", R"({"done":false})"}},
                                  {{"data", R"({"type":"chunk","data":"Bg=="})"}},
                                  {{"data", R"({"type":"chunk","data":""})"}},
                                  {{"data", R"({"type":"done","done":true})"}},
                                  {{"data", R"({"type":"chunk","data":"AQA="})"}}}}})}});
  auto c = client();
  auto stream = start(rt, c, "x", opts("", "v", std::nullopt, 24000));
  ASSERT_TRUE(stream.ok());
  Drained d = drain(rt, *stream);
  EXPECT_FALSE(d.error);
  // Two chunks come out of eight events: a numeric data member, text that is not JSON, a message
  // without audio and an empty payload add none, and the audio after the done event is not read.
  EXPECT_EQ(d.chunk_sizes, (std::vector<std::size_t>{2, 1}));
  // The third sample joins the byte left over from the first payload, 05, with the single byte of
  // the later one, 06. The low byte comes first, so the result is 0x0605.
  EXPECT_EQ(d.samples, (std::vector<std::int16_t>{0x0201, 0x0403, 0x0605}));
  EXPECT_EQ(d.rates, (std::vector<std::uint32_t>{24000, 24000}));
}

// Checks which events end a stream and how. Audio received before a failure is still delivered,
// and the error comes after it.
TEST_F(CartesiaTest, StreamEndingsAndErrors) {
  const std::string chunk = R"({"type":"chunk","data":"AQA="})";
  struct Case {
    std::string name;
    std::vector<std::string> datas;
    std::size_t samples;
    std::optional<std::string> code;
    std::optional<std::string> message;
  };
  // Each good chunk carries one sample, so the sample count tells where reading stopped. A
  // connection that closes without a done message is a normal end, which gives 2 samples and no
  // error. Base64 is read strictly: missing padding and non-canonical padding both end the stream
  // with an error. In the rows that put a chunk after the ending, that chunk must not be counted.
  const Case cases[] = {
      {"done member", {chunk, R"({"done":true})", chunk}, 1, std::nullopt, std::nullopt},
      {"end without done", {chunk, chunk}, 2, std::nullopt, std::nullopt},
      {"bad base64", {chunk, R"({"type":"chunk","data":"AQA"})", chunk}, 1, "provider",
       "Cartesia sent an invalid audio chunk."},
      {"non-canonical padding", {R"({"type":"chunk","data":"AR=="})"}, 0, "provider",
       "Cartesia sent an invalid audio chunk."},
      {"error event", {chunk, R"({"type":"error","message":"quota","error_code":"limit"})", chunk}, 1, "provider",
       "Cartesia stopped the synthesis: quota (limit)"},
      {"error 401", {R"({"type":"error","message":"bad key","error_code":"auth","status_code":401})"}, 0,
       "unauthorized", std::nullopt},
  };
  for (const auto& c : cases) {
    // Routes are fixed when the fake is built, so each case needs a new fake, and then a new
    // client for its address.
    start_fake({.routes = {route("POST", "/tts/sse", {{"sse", sse_route(c.datas)}})}});
    auto cl = client();
    auto stream = start(rt, cl, "x", opts("", "v", std::nullopt, 16000));
    ASSERT_TRUE(stream.ok()) << c.name;
    Drained d = drain(rt, *stream);
    EXPECT_EQ(d.samples.size(), c.samples) << c.name;
    // Comparing optionals checks both directions at once: an unexpected error fails, and so does a
    // missing one.
    EXPECT_EQ(d.error ? std::optional(d.error->code) : std::nullopt, c.code) << c.name;
    if (c.message) EXPECT_EQ(d.error->message, *c.message) << c.name;
    // Also expected to hold for the rows that end without an error.
    EXPECT_TRUE(d.error_last) << c.name;
  }
}

// Tests the event-to-error mapping directly, with no stream. The language scope matters because
// the texts are translated.
TEST(CartesiaErrors, MessagesOfErrorEvents) {
  LangScope en(1);
  struct Case {
    njson message;
    std::string code;
    std::string text;
  };
  // The text comes from message, then title, then a generic phrase; a number in message counts as
  // absent. The code in parentheses disappears when it is empty. Status 399 and -401 are not
  // treated as HTTP errors, so both keep the plain provider wording.
  const Case cases[] = {
      {{{"type", "error"}, {"message", "quota"}, {"error_code", "limit"}}, "provider",
       "Cartesia stopped the synthesis: quota (limit)"},
      {{{"type", "error"}, {"message", "quota"}, {"error_code", ""}}, "provider",
       "Cartesia stopped the synthesis: quota"},
      {{{"type", "error"}, {"title", "bad voice"}}, "provider", "Cartesia stopped the synthesis: bad voice"},
      {{{"type", "error"}, {"message", 5}}, "provider", "Cartesia stopped the synthesis: unknown error"},
      {{{"type", "error"}, {"message", "m"}, {"status_code", 399}}, "provider",
       "Cartesia stopped the synthesis: m"},
      {{{"type", "error"}, {"message", "m"}, {"status_code", -401}}, "provider",
       "Cartesia stopped the synthesis: m"},
  };
  for (const auto& c : cases) {
    AppError e = cartesia_error_parse(c.message);
    EXPECT_EQ(e.code, c.code) << c.message.dump();
    EXPECT_EQ(e.message, c.text) << c.message.dump();
  }
  // An event with status 401 must give the same error as an HTTP response with that status and the
  // same code and message. Both are built under the English scope, since the comparison includes
  // translated text.
  AppError http401 =
      provider_error_from_response("Cartesia", 401, R"({"error":{"code":"auth","message":"bad key"}})");
  EXPECT_EQ(cartesia_error_parse({{"type", "error"}, {"message", "bad key"}, {"error_code", "auth"}, {"status_code", 401}}),
            http401);
  EXPECT_EQ(http401.code, "unauthorized");
  // Declared after the English checks because it changes the language for the rest of the test.
  LangScope ro(0);
  EXPECT_EQ(cartesia_error_parse({{"type", "error"}}).message, "Cartesia a oprit sinteza: eroare necunoscută");
}

// The fake sends one chunk and then stays silent with the connection open. The timeout runs on the
// manual clock, so the test needs no real waiting.
TEST_F(CartesiaTest, SilenceAfterAudioEndsWithTimeout) {
  start_fake({.routes = {route("POST", "/tts/sse",
                               {{"sse", {{{"data", R"({"type":"chunk","data":"AQA="})"}, {"pause_ms", 600000}}}}})}});
  auto c = client();
  auto stream = start(rt, c, "x", opts("", "v", std::nullopt, 16000));
  ASSERT_TRUE(stream.ok());
  // The stream is passed as a pointer parameter because coroutine parameters are copied into the
  // frame, whereas captures would stay in the temporary lambda.
  auto first = run(rt, [](AudioStream* s) -> Async<std::optional<AudioStreamItem>> {
    auto recv = s->recv();
    co_return co_await std::move(recv);
  }(&*stream));
  ASSERT_TRUE(first && std::holds_alternative<AudioChunk>(*first));
  // Time may move only once the silence timer is waiting on the clock; advancing earlier would not
  // count towards a timer that is armed later.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(29s);
  // After 29 seconds the stream is still open with nothing to read; one more second reaches the 30
  // second limit.
  EXPECT_EQ(stream->try_recv().status, runtime::RecvStatus::empty);
  clock.advance(1s);
  Drained d = drain(rt, *stream);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->code, "timeout");
  EXPECT_EQ(d.error->message, "Cartesia stopped sending audio.");
}

// Lists voices page by page and compares the exact query of each request, so a wrong cursor or a
// surplus request is noticed.
TEST_F(CartesiaTest, VoicePagesFollowTheCursor) {
  start_fake();
  struct Case {
    std::string key;
    std::vector<std::string> queries;
    std::vector<std::string> ids;
    std::optional<std::string> code;
  };
  std::vector<std::string> endless_queries{"limit=100"};
  std::vector<std::string> endless_ids{"p0"};
  // The service never stops offering a next page here, so the client has to stop by itself: the
  // first request has no cursor, c1 to c9 follow, and the ten pages collected are returned without
  // an error.
  for (int i = 1; i < 10; ++i) {
    endless_queries.push_back("limit=100&starting_after=c" + std::to_string(i));
    endless_ids.push_back("p" + std::to_string(i));
  }
  // The API key selects the paging behaviour of the fake. With paging-last-id the second request
  // continues from v2, the last id of the first page. With paging-fail the second page fails and
  // the whole listing becomes an error, not a partial list.
  const Case cases[] = {
      {"ck", {"limit=100"}, {"a0e99841-438c-4a64-b679-ae501e7d6091", "ro-voice-1"}, std::nullopt},
      {"paging-last-id", {"limit=100", "limit=100&starting_after=v2"}, {"v1", "v2", "v3"}, std::nullopt},
      {"paging-empty", {"limit=100"}, {}, std::nullopt},
      {"paging-endless", endless_queries, endless_ids, std::nullopt},
      {"paging-fail", {"limit=100", "limit=100&starting_after="}, {}, "provider_unavailable"},
  };
  for (const auto& c : cases) {
    start_fake();
    auto cl = client(c.key);
    auto listed = voices(rt, cl);
    std::vector<std::string> queries;
    for (auto& r : requests_to(*fake, "/voices")) queries.push_back(r["query"]);
    // Checked before the error branch so that the failing listing has its requests compared too.
    EXPECT_EQ(queries, c.queries) << c.key;
    if (c.code) {
      ASSERT_FALSE(listed.ok()) << c.key;
      EXPECT_EQ(listed.error().code, *c.code);
      continue;
    }
    ASSERT_TRUE(listed.ok()) << c.key;
    std::vector<std::string> ids;
    for (auto& v : *listed) ids.push_back(v.id);
    EXPECT_EQ(ids, c.ids) << c.key;
  }
}

// Expected entries read as id, name, language, gender and preview. The name falls back to the id,
// and the language to the locale of an accent. Only the exact lower-case words feminine and
// masculine are translated here; Male and neutral leave the gender empty. Without a string id, or
// with a value that is no object, there is no entry.
TEST(CartesiaVoices, EntryReader) {
  struct Case {
    njson v;
    std::optional<VoiceEntry> entry;
  };
  const Case cases[] = {
      {{{"id", "a"}}, VoiceEntry{"a", "a", std::nullopt, std::nullopt, std::nullopt}},
      {{{"id", "a"}, {"name", "Ana"}, {"gender", "feminine"}, {"language", "ro"}, {"preview_file_url", "u"}},
       VoiceEntry{"a", "Ana", "ro", "female", "u"}},
      {{{"id", "a"}, {"gender", "masculine"}, {"accents", {{{"locale", "en-US"}}}}},
       VoiceEntry{"a", "a", "en-US", "male", std::nullopt}},
      {{{"id", "a"}, {"gender", "Male"}}, VoiceEntry{"a", "a", std::nullopt, std::nullopt, std::nullopt}},
      {{{"id", "a"}, {"gender", "neutral"}, {"name", 3}}, VoiceEntry{"a", "a", std::nullopt, std::nullopt, std::nullopt}},
      {{{"id", 4}}, std::nullopt},
      {"a string", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(voice_entry_from_json(c.v), c.entry) << c.v.dump();
}

// The list is built in, with descriptions in the interface language, so all three ways of getting
// it are compared under one Italian scope.
TEST(CartesiaModels, ThreeModelsNewestFirstWithoutARequest) {
  LangScope it(2);
  auto list = cartesia_model_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (ModelEntry{"sonic-3.6", "sonic-3.6", "Consigliato · il Sonic più recente, 44 lingue, rumeno compreso",
                                 ModelSource::static_}));
  EXPECT_EQ(list[1].id, "sonic-3.5");
  EXPECT_EQ(list[2].id, "sonic-3");
  EXPECT_EQ(provider_model_list("cartesia", PipelineStage::tts), list);
  runtime::Runtime rt;
  // No fake is started for this endpoint, so the model list can only succeed if the client answers
  // without the network.
  CartesiaClient c(ProviderEndpoint{"http://127.0.0.1:9", "k", HttpClient(), 1.0f});
  EXPECT_EQ(*models(rt, c), list);
}

// The fake has to exist before the HTTP client, because its certificate authority is handed over
// in the client's options and the handshake is verified against it.
TEST(CartesiaTls, SynthesisOverHttpsWithTheTestCa) {
  LangScope en(1);
  FakeProvider fake({.tls = true, .providers = {"cartesia"}});
  runtime::Runtime rt;
  HttpClient http(HttpClientOptions{.extra_ca_pem = fake.ca_pem()});
  CartesiaClient c(ProviderEndpoint{fake.base(), "ck", http, 1.0f});
  auto stream = start(rt, c, "x", opts("", "v", std::nullopt, 22050));
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  Drained d = drain(rt, *stream);
  EXPECT_FALSE(d.error);
  // 22050 is an accepted rate and stays unchanged, so half a second gives 11025 samples.
  EXPECT_EQ(d.samples.size(), 11025u);
  EXPECT_EQ(requests_to(fake, "/tts/sse").at(0)["sni"], "localhost");
}

}  // namespace
}  // namespace corvane
