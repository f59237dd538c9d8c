// Gladia against the fake: the session configuration, the frames of one
// utterance, kept and converted rates, the session address (relative, or
// refused when it would send audio in clear elsewhere), refusals with their
// hint, the transcript from utterances or the full text, and the limits on
// the manual clock.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "providers/gladia/gladia.hpp"
#include "speech_recognition/stt_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;

// Terms come first because most cases vary them. Fields not set here keep their defaults, and an
// empty model leaves the choice to the client.
TranscribeOptions opts(std::vector<SttTerm> terms = {}, std::optional<std::string> language = std::nullopt,
                       std::string model = "") {
  TranscribeOptions o;
  o.model = std::move(model);
  o.language = std::move(language);
  o.vocabulary = std::move(terms);
  return o;
}

// A fragment without outer braces, to be spliced between "language_config" and "model". The
// expected texts are compared byte for byte, so its members must stay in ascending order.
constexpr std::string_view kMessages =
    R"("messages_config":{"receive_acknowledgments":false,"receive_final_transcripts":true,"receive_lifecycle_events":true,"receive_partial_transcripts":false,"receive_post_processing_events":true,"receive_pre_processing_events":false,"receive_realtime_processing_events":false,"receive_speech_events":false})";

TEST(GladiaConfig, Goldens) {
  struct Case {
    TranscribeOptions options;
    std::uint32_t rate;
    std::string json;
  };
  const std::string head = R"({"bit_depth":16,"channels":1,"encoding":"wav/pcm",)";
  // Intensity is half the weight, held between 0.1 and 1.0 and rounded to two decimals: 3.0 gives
  // 1.5, cut to 1.0; 0.1 gives 0.05, raised to 0.1; 1.234 gives 0.617, so 0.62; 0.25 gives 0.125,
  // so 0.13. No weight means 0.5, while zero and negative weights drop the term. Spellings that
  // differ only in case or diacritics count as one and the first wins, so "Târgu Mureș" keeps 0.5
  // despite the later 3.0. Language tags are cut to their first part, with either separator.
  const Case cases[] = {
      {opts(), 16000,
       head + R"("language_config":{"code_switching":false,"languages":[]},)" + std::string(kMessages) +
           R"(,"model":"solaria-1","sample_rate":16000})"},
      {opts({}, "ro-RO", "  solaria-1 "), 44100,
       head + R"("language_config":{"code_switching":false,"languages":["ro"]},)" + std::string(kMessages) +
           R"(,"model":"solaria-1","sample_rate":44100})"},
      {opts({{"  Târgu   Mureș ", 1.0f}, {"târgu mureș", 3.0f}, {"Ștefan", 3.0f}, {"stefan", 1.0f},
             {"mic", 0.1f}, {"rotunjit", 1.234f}, {"jumătate", 0.25f}, {"nimic", 0.0f}, {"minus", -2.0f},
             {"   ", 2.0f}, {"neutru", std::nullopt}},
            "en_US"),
       8000,
       head + R"("language_config":{"code_switching":false,"languages":["en"]},)" + std::string(kMessages) +
           R"(,"model":"solaria-1","realtime_processing":{"custom_vocabulary":true,"custom_vocabulary_config":{"default_intensity":0.5,"vocabulary":[)"
           R"({"intensity":0.5,"value":"Târgu Mureș"},{"intensity":1.0,"value":"Ștefan"},{"intensity":0.1,"value":"mic"},)"
           R"({"intensity":0.62,"value":"rotunjit"},{"intensity":0.13,"value":"jumătate"},{"intensity":0.5,"value":"neutru"}]}},"sample_rate":8000})"},
      // Only unusable terms: no vocabulary at all.
      {opts({{"zero", 0.0f}, {"  ", 1.0f}}), 16000,
       head + R"("language_config":{"code_switching":false,"languages":[]},)" + std::string(kMessages) +
           R"(,"model":"solaria-1","sample_rate":16000})"},
  };
  // Compares the dumped text, not parsed values, so member order and number format (1.0, not 1)
  // are fixed too.
  for (const auto& c : cases) EXPECT_EQ(json::dump(gladia_live_config(c.options, c.rate)), c.json);
}

TEST(GladiaConfig, AtMostOneHundredEntriesInVocabularyOrder) {
  std::vector<SttTerm> terms;
  // Distinct terms, so duplicates play no part in the count and the 50 lost at the end are due to
  // the cap alone.
  for (int i = 0; i < 150; ++i) terms.push_back({"termen " + std::to_string(i), 1.0f});
  json::Value c = gladia_live_config(opts(terms), 16000);
  const auto& v = c["realtime_processing"]["custom_vocabulary_config"]["vocabulary"];
  ASSERT_EQ(v.size(), 100u);
  EXPECT_EQ(v.front()["value"], "termen 0");
  EXPECT_EQ(v.back()["value"], "termen 99");
}

// The list needs neither a key nor a client, which is what the static source stands for.
TEST(GladiaModels, OneBuiltInModel) {
  auto list = gladia_model_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "solaria-1");
  EXPECT_EQ(list[0].source, ModelSource::static_);
}

// The settings steer how the fake behaves. The default argument lets the plain TEST_F cases
// construct the fixture, and w has to be declared before client, whose initializer reads the
// endpoint from it.
struct Gladia : ::testing::Test {
  explicit Gladia(njson settings = njson::object()) : w(fake_with({"gladia"}, {{"gladia", settings}})) {}
  World w;
  GladiaClient client{w.endpoint()};
};

TEST_F(Gladia, SessionThenFramesThenStopRecording) {
  TranscribeOptions o = opts({{"Corvane", 2.0f}}, "ro-RO");
  // 3300 samples are 6600 bytes. Frames hold 100 ms, here 1600 samples or 3200 bytes, so the audio
  // leaves as 3200 + 3200 + 200. The duration is 3300 / 16000 s = 206.25 ms, cut to 206.
  auto t = transcribe(w, client, AudioClip{tone(3300), 16000}, o);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->text, "heard 6600 bytes at 16000 Hz");
  EXPECT_EQ(t->duration_ms, 206u);
  // The requested language goes into the session configuration but is not copied into the
  // transcript.
  EXPECT_FALSE(t->language);
  // Order matters: the POST opens the session, and only its answer gives the address for the
  // websocket request that follows.
  auto session = w.fake.requests().at(0);
  EXPECT_EQ(session["method"], "POST");
  EXPECT_EQ(session["path"], "/v2/live");
  EXPECT_EQ(session["headers"]["x-gladia-key"], "test-key");
  EXPECT_EQ(json::dump(session["json"]), json::dump(gladia_live_config(o, 16000)));
  auto socket = w.fake.requests().at(1);
  EXPECT_EQ(socket["method"], "GET");
  EXPECT_FALSE(socket["headers"].contains("x-gladia-key"));  // the key is not sent on the websocket
  // The stop message must come after the last audio frame, the short one included.
  EXPECT_EQ(frames(w.fake), (std::vector<std::string>{"binary:3200", "binary:3200", "binary:200",
                                                       R"(text:{"type":"stop_recording"})"}));
}

TEST_F(Gladia, RatesKeptOrConverted) {
  struct Case {
    std::size_t samples;
    std::uint32_t rate;
    std::string text;
    std::string first_frame;
    std::uint64_t ms;
  };
  // Of these rates only 22050 Hz is converted, to 16000 Hz: one second then arrives as 32000 bytes
  // instead of 44100. The frame size follows the rate sent, so 44100 Hz gives 4410 samples or 8820
  // bytes. The duration comes out the same with or without conversion.
  const Case cases[] = {
      {44100, 44100, "heard 88200 bytes at 44100 Hz", "binary:8820", 1000},
      {22050, 22050, "heard 32000 bytes at 16000 Hz", "binary:3200", 1000},
      {800, 8000, "heard 1600 bytes at 8000 Hz", "binary:1600", 100},
      {4800, 48000, "heard 9600 bytes at 48000 Hz", "binary:9600", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // The fake serves all the cases and its log keeps growing, so the first frame of this case
    // sits at the count taken before the call.
    const std::size_t before = frames(w.fake).size();
    auto t = transcribe(w, client, AudioClip{tone(c.samples, c.rate), c.rate});
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->text, c.text);
    EXPECT_EQ(t->duration_ms, c.ms);
    EXPECT_EQ(frames(w.fake).at(before), c.first_frame);
  }
}

// Empty audio is a success with empty text and no duration, decided before a session is opened.
TEST_F(Gladia, NoSamplesNoRequest) {
  auto t = transcribe(w, client, AudioClip{{}, 16000});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "");
  EXPECT_FALSE(t->duration_ms);
  EXPECT_TRUE(w.fake.requests().empty());
}

// One row for the parameterized test. On failure `text` is only a prefix of the message, so an
// empty one leaves just the code to be checked. A count of 2 means session plus websocket; 1 means
// that no socket was opened.
struct SessionCase {
  const char* name;
  njson settings;
  std::string code;  // empty: success with `text`
  std::string text;  // message on failure
  int requests;      // the fake saw this many
};

// googletest finds this by argument type and prints the case name in its reports instead of the
// raw bytes of the struct.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

struct GladiaSession : ::testing::TestWithParam<SessionCase> {};

TEST_P(GladiaSession, AddressAndRefusals) {
  LangScope en(UiLanguage::En);
  const SessionCase& c = GetParam();
  // The world is built in the body, since its settings come from the parameter.
  World w{fake_with({"gladia"}, {{"gladia", c.settings}})};
  GladiaClient client{w.endpoint()};
  auto t = transcribe(w, client, AudioClip{tone(1600), 16000});
  if (c.code.empty()) {
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->text, c.text);
  } else {
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, c.code);
    EXPECT_EQ(t.error().message.substr(0, c.text.size()), c.text) << t.error().message;
  }
  // The count is what proves that a refused address was never dialled; the error message alone
  // would not.
  EXPECT_EQ(int(w.fake.requests().size()), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Gladia, GladiaSession,
    ::testing::Values(
        SessionCase{"relative", {{"url", "relative"}}, "", "heard 3200 bytes at 16000 Hz", 2},
        SessionCase{"missing", {{"url", "missing"}}, "provider", "Gladia didn't return the session address.", 1},
        SessionCase{"number", {{"url", "number"}}, "provider", "Gladia didn't return the session address.", 1},
        // Audio never goes in clear to a host the answer names.
        SessionCase{"clear_elsewhere", {{"url", "ws://198.51.100.7/v2/live?token=x"}}, "provider",
                    "Gladia didn't return the session address.", 1},
        SessionCase{"clear_named_host", {{"url", "ws://gladia.example/v2/live?token=x"}}, "provider",
                    "Gladia didn't return the session address.", 1},
        SessionCase{"refused_422", {{"session_status", 422}}, "provider", "", 1},
        SessionCase{"refused_401", {{"session_status", 401}}, "unauthorized", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GladiaRefusals, TheHintFollows400And422Only) {
  LangScope en(UiLanguage::En);
  // 400 and 422 are the statuses where the configuration itself may be at fault; 401 and 500 stand
  // for the refusals where advice about model and language would mislead.
  for (int status : {400, 422, 401, 500}) {
    SCOPED_TRACE(status);
    World w{fake_with({"gladia"}, {{"gladia", {{"session_status", status}}}})};
    GladiaClient client{w.endpoint()};
    auto t = transcribe(w, client, AudioClip{tone(160), 16000});
    ASSERT_FALSE(t);
    // The leading space is part of the match: the hint is appended to a message that already names
    // the status in parentheses.
    const std::string hint = " Check the agent's model and language (Romanian only works with solaria-1).";
    const bool hinted = t.error().message.ends_with(hint);
    EXPECT_EQ(hinted, status == 400 || status == 422) << t.error().message;
    if (hinted) EXPECT_NE(t.error().message.find("(" + std::to_string(status) + ")"), std::string::npos);
  }
}

TEST(GladiaTranscript, FullTextOrTheUtterances) {
  struct Case {
    njson settings;
    std::string text;
  };
  // A full text that isn't blank wins and is trimmed. Otherwise the utterances are trimmed, empty
  // ones skipped, and the rest joined with single spaces: "  Bună ", "" and "ziua" give "Bună
  // ziua". Partials are not used, and having no utterances at all is an empty success.
  const Case cases[] = {
      {{{"utterances", {"  Bună ", "", "ziua"}}, {"full", nullptr}}, "Bună ziua"},
      {{{"utterances", {"unu", "doi"}}, {"full", "  Textul întreg  "}}, "Textul întreg"},
      {{{"utterances", {" unu ", "doi"}}, {"full", "   "}}, "unu doi"},
      {{{"partials", {"nu"}}, {"utterances", {"da"}}, {"full", nullptr}}, "da"},
      {{{"utterances", njson::array()}, {"full", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    World w{fake_with({"gladia"}, {{"gladia", c.settings}})};
    GladiaClient client{w.endpoint()};
    auto t = transcribe(w, client, AudioClip{tone(160), 16000});
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->text, c.text);
  }
}

TEST(GladiaTranscript, ErrorMessages) {
  LangScope en(UiLanguage::En);
  struct Case {
    njson error;
    std::string message;
  };
  // "data" takes precedence over the outer message even when its own message is unusable: with the
  // number 7 there, the result is "unknown error", not "top". The outer message is read only when
  // there is no "data".
  const Case cases[] = {
      {{{"data", {{"message", "Audio too short"}}}}, "Gladia rejected the transcription: Audio too short"},
      {{{"data", {{"message", 7}}}, {"message", "top"}}, "Gladia rejected the transcription: unknown error"},
      {{{"message", "top"}}, "Gladia rejected the transcription: top"},
      {njson::object(), "Gladia rejected the transcription: unknown error"},
  };
  for (const auto& c : cases) {
    World w{fake_with({"gladia"}, {{"gladia", {{"error", c.error}}}})};
    GladiaClient client{w.endpoint()};
    auto t = transcribe(w, client, AudioClip{tone(160), 16000});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, "provider");
    EXPECT_EQ(t.error().message, c.message);
  }
}

// After the stop message the client waits ten seconds at most. When they run out, utterances
// already received are returned as the transcript; with none, the result is a timeout.
TEST(GladiaTranscript, TenSecondsOfSilence) {
  LangScope en(UiLanguage::En);
  struct Case {
    njson settings;
    std::string expect;
  };
  // The silent case must stay first: it measures the timer count that the second case compares
  // against.
  const Case cases[] = {
      {{{"silent", true}}, "error:timeout:Gladia didn't send the transcript in time."},
      {{{"hang_after_utterances", true}, {"utterances", {"doar atât"}}}, "doar atât"},
  };
  // Timers the silent exchange has armed once its reader waits; reading the
  // utterance arms one more, so the clock moves only after it was read.
  std::uint64_t silent_arms = 0;
  for (const auto& c : cases) {
    World w{fake_with({"gladia"}, {{"gladia", c.settings}})};
    GladiaClient client{w.endpoint()};
    // The client is passed as a parameter, not captured: the lambda is a temporary that is gone
    // while the coroutine still runs, but parameters live in the coroutine's own frame.
    auto op = w.rt.spawn([](const SpeechToText* s) -> Async<Result<Transcript>> {
      auto t = s->transcribe(AudioClip{tone(160), 16000}, {});
      co_return co_await std::move(t);
    }(&client));
    // The clock must not move before the stop message is out, or the time would pass before the
    // wait being tested has begun.
    ASSERT_TRUE(w.fake.wait_for([](const njson& l) { return l.value("data", "") == R"({"type":"stop_recording"})"; }));
    if (c.settings.contains("utterances")) {
      ASSERT_TRUE(w.fake.wait_for([](const njson& l) { return l.value("gladia_sent", 0) == 1; }));
      // Guards the order of the cases: with a zero baseline the next wait could succeed before the
      // utterance was read.
      ASSERT_GT(silent_arms, 0u);
      // The fake having sent the utterance doesn't mean that the client has read it. One timer
      // more than in the silent case shows that it has, and a pending one that it is waiting
      // again.
      ASSERT_TRUE(eventually([&] { return w.clock.armed_total() > silent_arms && w.clock.pending() >= 1; }));
    } else {
      ASSERT_TRUE(w.clock.wait_pending(1));
      silent_arms = w.clock.armed_total();
    }
    // The two steps add up to the full 10000 ms on the manual clock, so the test spends no real
    // time on the limit.
    w.clock.advance(9999ms);
    w.clock.advance(1ms);
    auto t = op.wait();
    // The "error:" prefix marks an expected failure and packs code and message into one string.
    if (c.expect.starts_with("error:")) {
      ASSERT_FALSE(t);
      EXPECT_EQ("error:" + t.error().code + ":" + t.error().message, c.expect);
    } else {
      ASSERT_TRUE(t) << t.error().message;
      EXPECT_EQ(t->text, c.expect);
    }
  }
}

}  // namespace
}  // namespace corvane
