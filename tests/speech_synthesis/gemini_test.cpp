// Gemini voice: request bodies, the audio events, error mapping and the
// voice and model catalogues, against the fake Gemini.
#include "base/log.hpp"
#include "providers/defaults.hpp"
#include "providers/errors.hpp"
#include "providers/gemini_voice/gemini_voice.hpp"
#include "speech_synthesis/synth_util.hpp"

namespace corvane {
namespace {

using namespace synth_test;
using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeProviderOptions;
using Out = speech::AudioEventOutcome;

// The HTTP client gets the address of the manual clock, so the clock must be declared before it
// and outlive it. The silence test relies on this link to reach a timeout without waiting. The
// fake stays null until start_fake() runs.
struct GeminiTest : ::testing::Test {
  LangScope en{1};
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClient http{HttpClientOptions{.clock = &clock}};
  std::unique_ptr<FakeProvider> fake;
  // Routes given by the caller stay in the options beside the stock Gemini provider. A second call
  // replaces the fake, so a client has to be made again afterwards to get the new base address.
  void start_fake(FakeProviderOptions o = {}) {
    o.providers.push_back("gemini_voice");
    fake = std::make_unique<FakeProvider>(std::move(o));
  }
  // Dereferences the fake, so start_fake() must come first. The base carries a trailing slash, and
  // the tests still find the requests under paths such as /interactions.
  GeminiVoice client(std::string key = "gk", float rate = 1.0f) {
    return GeminiVoice(ProviderEndpoint{fake->base() + "/", std::move(key), http, rate});
  }
};

// Checks the request builder alone, with no server and no runtime.
TEST(GeminiBody, StyleRateWordsVoiceModelAndRate) {
  struct Case {
    std::string model;
    std::optional<std::string> voice;
    std::optional<std::string> language;
    float rate;
    std::uint32_t asked;
    std::string body;
  };
  // Expected JSON as text, compared character by character, so the alphabetical key order and the
  // lack of spaces matter. The annotations argument is either empty or a fragment that ends in its
  // own comma. The text keeps its outer spaces.
  auto body = [](std::string annotations, std::string voice, std::string model, int rate) {
    return R"({"generation_config":{"speech_config":[{"voice":")" + voice +
           R"("}]},"input":[{"content":[{)" + annotations + R"("text":" Hi ","type":"text"}],"type":"user_input"}],"model":")" +
           model + R"(","response_format":{"mime_type":"audio/l16","sample_rate":)" + std::to_string(rate) +
           R"(,"type":"audio"},"stream":true})";
  };
  // The trailing comma joins the fragment to the "text" key that follows it in body().
  auto style = [](std::string s) {
    return R"("annotations":[{"style":")" + s + R"(","type":"speech_metadata"}],)";
  };
  // A blank model or voice falls back to the lite model and Kore, and other names are trimmed.
  // Rates 8000 and 16000 pass, while 22050, 44100 and 0 become 24000. Speeds 0.85 and 0.9 read
  // "slowly", 1.1 "at a brisk pace" and 1.3 "rapidly"; 1.0 and NaN add no words. English and
  // Romanian add a tone, German adds none, so de-DE at 1.0 has no annotations at all.
  const Case cases[] = {
      {"", "  ", "ro-RO", 0.85f, 22050,
       body(style("warm, conversational, native Romanian speaker, speaking slowly"), "Kore", "gemini-3.8-flash-lite-tts",
            24000)},
      {" gemini-3.8-flash-tts ", " Puck ", "de-DE", 1.0f, 16000, body("", "Puck", "gemini-3.8-flash-tts", 16000)},
      {"m", std::nullopt, "en-US", 1.3f, 8000, body(style("warm, conversational, speaking rapidly"), "Kore", "m", 8000)},
      {"m", std::nullopt, std::nullopt, 1.1f, 44100, body(style("speaking at a brisk pace"), "Kore", "m", 24000)},
      {"m", std::nullopt, std::nullopt, 0.9f, 0, body(style("speaking slowly"), "Kore", "m", 24000)},
      {"m", std::nullopt, "en", std::nanf(""), 0, body(style("warm, conversational"), "Kore", "m", 24000)},
  };
  for (const auto& c : cases) {
    auto r = gemini_speech_request(" Hi ", opts(c.model, c.voice, c.language, c.asked), c.rate);
    EXPECT_EQ(json::dump(r.body), c.body) << c.model << " " << c.rate;
    // The rate returned beside the body must equal the one asked of Gemini, or the samples would
    // be labelled with the wrong speed.
    EXPECT_EQ(r.sample_rate, r.body["response_format"]["sample_rate"].get<std::uint32_t>());
  }
}

// Feeds single events to the parser and checks which of three outcomes comes back: audio, nothing
// or an error.
TEST(GeminiEvents, AudioDeltasHeadersAndErrors) {
  LangScope en(1);
  // The optional name is the SSE event name, which can stand in for an "event_type" member in the
  // data.
  auto ev = [](std::string data, std::optional<std::string> name = std::nullopt) { return SseEvent{data, name}; };
  // A WAV header and two samples.
  std::string wav = "RIFF" + std::string(4, '\0') + "WAVE" + std::string(32, 'x') + std::string("\x01\x00\x02\x00", 4);
  // Small base64 encoder that turns each 3 bytes into 4 characters. The 48-byte WAV above becomes
  // 64 characters without padding.
  auto b64 = [](std::string_view bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      // The cast to an unsigned byte comes before the shift, because a plain char may be signed
      // and a byte of 0x80 or more would then spill ones into the higher bits.
      std::uint32_t n = std::uint8_t(bytes[i]) << 16;
      if (i + 1 < bytes.size()) n |= std::uint8_t(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) n |= std::uint8_t(bytes[i + 2]);
      out += a[(n >> 18) & 63];
      out += a[(n >> 12) & 63];
      // A missing second or third byte is written as "=", so one leftover byte gives two signs and
      // two leftover bytes give one.
      out += i + 1 < bytes.size() ? a[(n >> 6) & 63] : '=';
      out += i + 2 < bytes.size() ? a[n & 63] : '=';
    }
    return out;
  };
  Out header = gemini_audio_event_parse(
      ev(R"({"event_type":"step.delta","delta":{"type":"audio","data":")" + b64(wav) + R"("}})"));
  EXPECT_EQ(header.kind, Out::Kind::audio);
  // The 44 header bytes are gone and only the 4 sample bytes remain. The explicit length is needed
  // because the data holds zero bytes, which would end a plain C string early.
  EXPECT_EQ(header.bytes, std::string("\x01\x00\x02\x00", 4));
  // The data has no event_type here, so the event name alone marks it as a delta. "AQI=" decodes
  // to the bytes 01 02, which have no RIFF header to strip.
  Out named = gemini_audio_event_parse(ev(R"({"delta":{"type":"audio","data":"AQI="}})", "step.delta"));
  EXPECT_EQ(named.bytes, "\x01\x02");
  EXPECT_EQ(gemini_audio_event_parse(ev(R"({"event_type":"step.delta","delta":{"type":"text","data":"AQI="}})")).kind,
            Out::Kind::nothing);
  // The end marker is recognised with spaces around it. Neither it nor unreadable JSON counts as a
  // failure.
  EXPECT_EQ(gemini_audio_event_parse(ev(" [DONE] ")).kind, Out::Kind::nothing);
  EXPECT_EQ(gemini_audio_event_parse(ev("{not json")).kind, Out::Kind::nothing);
  // "AQI" is "AQI=" without its padding. The decoder is strict, so this is an error and not two
  // bytes of audio.
  Out bad = gemini_audio_event_parse(ev(R"({"event_type":"step.delta","delta":{"type":"audio","data":"AQI"}})"));
  ASSERT_EQ(bad.kind, Out::Kind::error);
  EXPECT_EQ(bad.error->message, "Gemini sent invalid audio (base64).");

  struct Case {
    std::string data;
    std::string text;
  };
  // A quota_exceeded code adds the status 429 to the text, while resource_exhausted adds none. A
  // numeric code appears only in the brackets. An absent message reads "unknown error", and an
  // absent error object leaves the brackets empty. The two middle rows show that an error member
  // is enough without an event_type.
  const Case errors[] = {
      {R"({"event_type":"error","error":{"code":"quota_exceeded","message":"Too much"}})",
       "Gemini stopped the synthesis (429): Too much [quota_exceeded]"},
      {R"({"error":{"code":"resource_exhausted","message":"m"}})", "Gemini stopped the synthesis: m [resource_exhausted]"},
      {R"({"error":{"code":429}})", "Gemini stopped the synthesis: unknown error [429]"},
      {R"({"event_type":"error"})", "Gemini stopped the synthesis: unknown error []"},
  };
  for (const auto& c : errors) {
    Out e = gemini_audio_event_parse(ev(c.data));
    ASSERT_EQ(e.kind, Out::Kind::error) << c.data;
    EXPECT_EQ(e.error->code, "provider");
    EXPECT_EQ(e.error->message, c.text);
  }
  EXPECT_EQ(gemini_audio_event_parse(ev(R"({"error":{"code":1},"delta":{"type":"text"}})")).kind, Out::Kind::nothing)
      << "an error member beside a delta is no failure";
}

// The mapper puts an explanation in front and keeps the provider's own text at the end, so the
// detail is not lost.
TEST(GeminiErrors, MappingOfRequestLimitsAndModelAccess) {
  LangScope en(1);
  const std::string model = "gemini-3.8-flash-tts";
  struct Case {
    AppError in;
    std::string code;
    std::string prefix;
  };
  // The decision rests on the code or on words in the message: resource_exhausted and
  // PERMISSION_DENIED are found in the text of plain "provider" errors. A rate_limited code turns
  // into "provider", while not_found keeps its code. The network row gets no explanation in front.
  const Case cases[] = {
      {{"rate_limited", "Gemini (429) slow down"}, "provider", "Gemini (Speaks) hit the key's request limit."},
      {{"provider", "Gemini stopped the synthesis: m [resource_exhausted]"}, "provider",
       "Gemini (Speaks) hit the key's request limit."},
      {{"not_found", "x (404) y"}, "not_found",
       "The Gemini key has no access to the model “gemini-3.8-flash-tts” (Speaks)."},
      {{"provider", "PERMISSION_DENIED here"}, "provider", "The Gemini key has no access to the model"},
      {{"network", "no route"}, "network", "no route"},
  };
  for (const auto& c : cases) {
    AppError out = gemini_voice_error_map(c.in, gemini_speaks_word(), model);
    EXPECT_EQ(out.code, c.code) << c.in.message;
    EXPECT_TRUE(out.message.starts_with(c.prefix)) << out.message;
    EXPECT_TRUE(out.message.ends_with(c.in.message)) << out.message;
  }
}

TEST_F(GeminiTest, SynthesisStreamsTheAudioAtTheOutputRate) {
  start_fake();
  auto c = client("gk", 1.0f);
  auto stream = start(rt, c, "Bună", opts("", std::nullopt, "ro-RO", 22050));
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  Drained d = drain(rt, *stream);
  EXPECT_FALSE(d.error) << d.error->text();
  // 12000 samples are 500 ms at 24 kHz. The caller asked for 22050, so each chunk must carry the
  // rate really used and not the one requested.
  EXPECT_EQ(d.samples.size(), 12000u);
  for (auto r : d.rates) EXPECT_EQ(r, 24000u);
  auto req = requests_to(*fake, "/interactions").at(0);
  EXPECT_EQ(req["headers"]["x-goog-api-key"], "gk");
  EXPECT_EQ(req["headers"]["api-revision"], "2026-05-20");
  EXPECT_EQ(req["headers"]["accept"], "text/event-stream");
}

// Samples are 16-bit, so a delta with an odd byte count splits one in half, and the reader has to
// hold that byte until the next delta.
TEST_F(GeminiTest, OddDeltaCarriesItsLastByteAndDoneEndsTheStream) {
  // 45 bytes: 22 samples and one byte carried into the next delta.
  start_fake({.routes = {route(
                  "POST", "/interactions",
                  {{"sse",
                    {{{"data", R"({"event_type":"step.delta","delta":{"type":"audio","data":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"}})"}},
                     {{"data", R"({"event_type":"step.delta","delta":{"type":"audio","data":"AgMD"}})"}},
                     {{"data", "[DONE]"}},
                     {{"data", R"({"event_type":"step.delta","delta":{"type":"audio","data":"AQA="}})"}, {"pause_ms", 600000}}}}})}});
  auto c = client();
  auto stream = start(rt, c, "x", opts("", std::nullopt, std::nullopt, 16000));
  ASSERT_TRUE(stream.ok());
  Drained d = drain(rt, *stream);
  EXPECT_FALSE(d.error);
  // The deltas hold 45 and 3 bytes, 48 in all, which makes 24 samples. The delta scripted after
  // [DONE] would add a 25th if the stream read on.
  ASSERT_EQ(d.chunk_sizes, (std::vector<std::size_t>{22, 2}));
  // "AgMD" decodes to 02 03 03. The held 01 pairs with 02 to give 0x0201 in little-endian order,
  // and the two bytes left give 0x0303.
  EXPECT_EQ(d.samples[22], std::int16_t(0x0201)) << "the carried byte is the low byte of the 23rd sample";
  EXPECT_EQ(d.samples[23], std::int16_t(0x0303));
  EXPECT_EQ(d.rates[0], 16000u);
}

TEST_F(GeminiTest, ErrorEventsAndSilenceEndTheStream) {
  start_fake({.routes = {route("POST", "/interactions",
                               {{"sse", {{{"data", R"({"event_type":"step.delta","delta":{"type":"audio","data":"AQA="}})"}},
                                         {{"data", R"({"event_type":"error","error":{"code":"too_many_requests","message":"slow"}})"}}}}})}});
  auto c = client();
  auto stream = start(rt, c, "x", opts("", std::nullopt, std::nullopt, 16000));
  ASSERT_TRUE(stream.ok());
  Drained d = drain(rt, *stream);
  ASSERT_TRUE(d.error);
  // The sample that arrived before the error event is still delivered; the failure comes after it,
  // already passed through the error mapping.
  EXPECT_EQ(d.samples.size(), 1u);
  EXPECT_EQ(d.error->code, "provider");
  EXPECT_TRUE(d.error->message.starts_with("Gemini (Speaks) hit the key's request limit.")) << d.error->message;
  EXPECT_TRUE(d.error->message.ends_with("Gemini stopped the synthesis (429): slow [too_many_requests]"));

  // Second half: one delta arrives and then the fake goes quiet for ten minutes, far beyond the
  // reader's own limit.
  start_fake({.routes = {route("POST", "/interactions",
                               {{"sse", {{{"data", R"({"event_type":"step.delta","delta":{"type":"audio","data":"AQA="}})"},
                                          {"pause_ms", 600000}}}}})}});
  auto c2 = client();
  auto silent = start(rt, c2, "x", opts("", std::nullopt, std::nullopt, 16000));
  ASSERT_TRUE(silent.ok());
  // The stream goes in as a parameter and not as a capture: a coroutine copies its parameters into
  // its frame, while captures live in the lambda object, which may be gone when the coroutine
  // resumes.
  auto first = run(rt, [](AudioStream* s) -> Async<std::optional<AudioStreamItem>> {
    auto recv = s->recv();
    co_return co_await std::move(recv);
  }(&*silent));
  ASSERT_TRUE(first && std::holds_alternative<AudioChunk>(*first));
  // The clock may move only once a timer is waiting on it. A timer started after the jump would
  // count its 30 seconds from the new time and not fire.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(30s);
  Drained rest = drain(rt, *silent);
  ASSERT_TRUE(rest.error);
  EXPECT_EQ(rest.error->code, "timeout");
  EXPECT_EQ(rest.error->message, "Gemini stopped sending audio.");
}

// A refused request fails in start() itself, before there is a stream to drain. The model was
// given with outer spaces, and the message shows it trimmed.
TEST_F(GeminiTest, NotFoundNamesTheModelAndTheStage) {
  start_fake({.routes = {route("POST", "/interactions",
                               {{"status", 404}, {"json", {{"error", {{"code", 404}, {"message", "model not found"}}}}}})}});
  auto c = client();
  auto stream = start(rt, c, "x", opts(" gemini-3.8-flash-tts ", std::nullopt, std::nullopt, 16000));
  ASSERT_FALSE(stream.ok());
  EXPECT_TRUE(stream.error().message.starts_with(
      "The Gemini key has no access to the model “gemini-3.8-flash-tts” (Speaks)."))
      << stream.error().message;
}

TEST_F(GeminiTest, VoiceListPutsTheLibraryFirstAndTheBuiltInVoicesOnce) {
  start_fake();
  auto c = client();
  auto list = voices(rt, c, "any");
  ASSERT_TRUE(list.ok());
  // Two library voices and the 30 built-in ones. The library entries take places 0 and 1, so
  // Zephyr opens the built-in list at place 2.
  ASSERT_EQ(list->size(), 32u);
  EXPECT_EQ((*list)[0], (VoiceEntry{"Nova", "Nova RO", "ro-RO", "FEMALE", std::nullopt}));
  EXPECT_EQ((*list)[1], (VoiceEntry{"Plain", "Plain", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ((*list)[2].id, "Zephyr");
  EXPECT_EQ((*list)[5], (VoiceEntry{"Kore", "Kore — firm (multilingual)", std::nullopt, std::nullopt, std::nullopt}));
  auto req = requests_to(*fake, "/voices").at(0);
  EXPECT_EQ(req["query"], "language_code=ro-RO&type=prebuilt&page_size=200");
  // The synthesis request carries an api-revision header; the voice library request must not.
  EXPECT_FALSE(req["headers"].contains("api-revision"));
}

TEST_F(GeminiTest, UnreachableLibraryGivesTheBuiltInVoicesAndOneLogLine) {
  struct Case {
    njson route;
    std::size_t lines;
    std::optional<std::string> code;
  };
  // A 404 falls back to the built-in voices and logs one line. An answer without the expected list
  // falls back silently. A rejected key is returned as an error, since hiding it would make a bad
  // key look like a working one.
  const Case cases[] = {
      {route("GET", "/voices", {{"status", 404}, {"json", {{"error", "nope"}}}}), 1, std::nullopt},
      {route("GET", "/voices", {{"json", {{"other", 1}}}}), 0, std::nullopt},
      {route("GET", "/voices", {{"status", 401}, {"json", {{"error", "bad key"}}}}), 0, "unauthorized"},
  };
  for (const auto& c : cases) {
    start_fake({.routes = {c.route}});
    // Made anew for each case, so the count covers one voice request only.
    log::Capture capture;
    auto cl = client();
    auto list = voices(rt, cl);
    EXPECT_EQ(capture.count(log::Level::info, log::target_of(kGeminiVoiceLog)), c.lines);
    if (c.code) {
      ASSERT_FALSE(list.ok());
      EXPECT_EQ(list.error().code, *c.code);
      // A failed result holds no list, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->size(), 30u);
  }
  // Nothing listens on the port: the built-in voices and one line naming the code.
  log::Capture capture;
  GeminiVoice closed(ProviderEndpoint{"http://127.0.0.1:9", "gk", http, 1.0f});
  auto list = voices(rt, closed);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 30u);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  // The log text is Romanian although the fixture selects language 1, whose messages are English.
  // The brackets hold the error code.
  EXPECT_EQ(records[0].text, "voci gemini: biblioteca extinsă nu a putut fi citită (network)");
}

TEST(GeminiModels, FixedListsInTheInterfaceLanguage) {
  // The descriptions follow the active language, so the scope must be in place before the lists
  // are built. Both sides of the later comparisons are made under the same scope.
  LangScope it(2);
  auto tts = gemini_tts_model_list();
  ASSERT_EQ(tts.size(), 2u);
  EXPECT_EQ(tts[0], (ModelEntry{"gemini-3.8-flash-lite-tts", "gemini-3.8-flash-lite-tts",
                                "Veloce ed economico, pensato per agenti vocali; rumeno. Consigliato per le chiamate",
                                ModelSource::static_}));
  EXPECT_EQ(tts[1].name, "gemini-3.8-flash-tts");
  EXPECT_EQ(gemini_stt_model_list()[0].id, "gemini-3.5-transcribe");
  EXPECT_EQ(provider_model_list("gemini", PipelineStage::tts), tts);
  EXPECT_EQ(provider_model_list("gemini", PipelineStage::stt), gemini_stt_model_list());
}

}  // namespace
}  // namespace corvane
