// Soniox per utterance and its protocol pieces: the start message, the
// reading of Soniox's messages, the frames of one utterance as the fake
// received them, rates, time limits on the manual clock and refusals.
#include <gtest/gtest.h>

#include "audio/convert.hpp"
#include "common/reserved_port.hpp"
#include "json/value.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/hub.hpp"
#include "secrets/vault.hpp"
#include "providers/soniox/soniox.hpp"
#include "speech_recognition/stt_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;

// Checks the Soniox client from its smallest pieces up to whole calls. Pure functions (start
// message, term list, message reading, addresses, model lists) are compared with tables. Then a
// World supplies a fake provider, a manual clock and a runtime, and a client built on its endpoint
// transcribes short tones. The frames the fake logged are compared with arithmetic on the sample
// count, and scripted routes replace the fake's own answers where a test needs errors, partials or
// silence. The factory test at the end reaches the same calls through the provider table.
TranscribeOptions with_terms(std::vector<SttTerm> terms, std::optional<std::string> language = std::nullopt,
                             std::string model = "") {
  TranscribeOptions o;
  o.model = std::move(model);
  o.language = std::move(language);
  o.vocabulary = std::move(terms);
  return o;
}

TEST(SonioxStart, MessageGoldens) {
  struct Case {
    TranscribeOptions options;
    std::uint32_t rate;
    std::string json;
  };
  // The language is cut to its first part, so "ro-RO" and "en_US" give "ro" and "en", and a blank
  // language leaves the hint out. A blank model falls back to stt-rt-v6, while a padded one is
  // trimmed. In the last row seven terms become two: the second spelling of Târgu Mureș is dropped
  // although its boost is higher, and Ștefan stays because an unset boost doesn't exclude a term.
  const Case cases[] = {
      {{}, 16000,
       R"({"audio_format":"pcm_s16le","enable_endpoint_detection":false,"model":"stt-rt-v6","num_channels":1,"sample_rate":16000})"},
      {with_terms({}, "ro-RO"), 16000,
       R"({"audio_format":"pcm_s16le","enable_endpoint_detection":false,"language_hints":["ro"],"model":"stt-rt-v6","num_channels":1,"sample_rate":16000})"},
      {with_terms({}, "en_US", "  stt-rt-preview "), 8000,
       R"({"audio_format":"pcm_s16le","enable_endpoint_detection":false,"language_hints":["en"],"model":"stt-rt-preview","num_channels":1,"sample_rate":8000})"},
      {with_terms({}, "   ", "   "), 16000,
       R"({"audio_format":"pcm_s16le","enable_endpoint_detection":false,"model":"stt-rt-v6","num_channels":1,"sample_rate":16000})"},
      // Extra spaces go, the same words in lower case fold to the first,
      // a term without a positive boost is never sent, Ș folds to s.
      {with_terms({{"  Târgu   Mureș ", 1.0f}, {"târgu mureș", 2.0f}, {"zero", 0.0f}, {"Ștefan", std::nullopt},
                   {"stefan", 1.0f}, {"nan", std::nanf("")}, {"negativ", -1.0f}}),
       16000,
       R"({"audio_format":"pcm_s16le","context":{"terms":["Târgu Mureș","Ștefan"]},"enable_endpoint_detection":false,"model":"stt-rt-v6","num_channels":1,"sample_rate":16000})"},
  };
  // The whole dumped text is compared, so key order counts, and so does the absence of "context"
  // or "language_hints" when there is nothing to put in them.
  for (const auto& c : cases) EXPECT_EQ(json::dump(soniox_stream_config(c.options, c.rate)), c.json);
}

TEST(SonioxStart, TermsStopAtTwoHundredOrSixThousandCharacters) {
  std::vector<SttTerm> many;
  for (int i = 0; i < 250; ++i) many.push_back({"t" + std::to_string(i), 1.0f});
  auto first = soniox_context_terms(with_terms(many));
  // The size is asserted rather than expected because front() and back() on an empty vector are
  // undefined.
  ASSERT_EQ(first.size(), 200u);
  EXPECT_EQ(first.front(), "t0");
  EXPECT_EQ(first.back(), "t199");

  // 3000 + 2999 = 5999; the next 2 would make 6001: the walk stops there,
  // even though the short term after it would fit. Characters, not bytes.
  auto terms = soniox_context_terms(with_terms({{std::string(3000, 'a'), 1.0f},
                                                {[] { std::string s; for (int i = 0; i < 2999; ++i) s += "ă"; return s; }(), 1.0f},
                                                {"bb", 1.0f},
                                                {"c", 1.0f}}));
  ASSERT_EQ(terms.size(), 2u);
  // "ă" takes two bytes in UTF-8, so this term is 5998 bytes long. Counted in bytes the two terms
  // would come to 8998 and the second would already be over the limit.
  EXPECT_EQ(terms[1].size(), 2999u * 2);
}

TEST(SonioxMessages, ReadingTable) {
  // The unknown-error check at the end looks for English words. The scope's destructor sets the
  // language to Romanian, whatever it was before.
  LangScope en(UiLanguage::En);
  struct Case {
    std::string text;
    SonioxMessage::Kind kind;
    std::string final_text;
    std::string partial_text;
    std::string error_code;
  };
  using K = SonioxMessage::Kind;
  // The markers <end> and <fin> are removed from the text. A token whose is_final is missing or
  // isn't a boolean counts as partial, and one whose text isn't a string is skipped. A finished
  // message drops its partials, so " y" is gone. An error needs a positive integer code: "401", -1
  // and 401.0 read as token messages, as does text that isn't a JSON object, with empty strings
  // instead of a failure.
  const Case cases[] = {
      {R"({"tokens":[{"text":"Bun","is_final":true},{"text":"ă","is_final":true},{"text":" zi","is_final":false},{"text":"<end>","is_final":true}]})",
       K::tokens, "Bună", " zi", ""},
      {R"({"tokens":[{"text":"a","is_final":true},{"text":"<fin>","is_final":true},{"text":"b"},{"text":"c","is_final":"yes"},{"text":5,"is_final":true}]})",
       K::tokens, "a", "bc", ""},
      {R"({"tokens":[],"finished":true})", K::finished, "", "", ""},
      {R"({"tokens":[{"text":"x","is_final":true},{"text":" y","is_final":false}],"finished":true})", K::finished, "x", "", ""},
      {R"({"error_code":401})", K::error, "", "", "unauthorized"},
      {R"({"error_code":401,"error_message":"Invalid API key.","error_type":"unauthenticated"})", K::error, "", "", "unauthorized"},
      {R"({"error_code":402,"error_message":"Out of credit"})", K::error, "", "", "no_credit"},
      {R"({"error_code":429,"error_message":"slow down"})", K::error, "", "", "rate_limited"},
      {R"({"error_code":503,"error_message":"busy"})", K::error, "", "", "provider_unavailable"},
      {R"({"error_code":400,"error_message":"bad config"})", K::error, "", "", "provider"},
      {R"({"error_code":"401","tokens":[{"text":"t","is_final":true}]})", K::tokens, "t", "", ""},
      {R"({"error_code":-1})", K::tokens, "", "", ""},
      {R"({"error_code":401.0})", K::tokens, "", "", ""},
      {"not json", K::tokens, "", "", ""},
      {"[1,2]", K::tokens, "", "", ""},
      {R"({"tokens":"x"})", K::tokens, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SonioxMessage m = soniox_message_parse(c.text);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.final_text, c.final_text);
    EXPECT_EQ(m.partial_text, c.partial_text);
    if (c.kind == K::error) {
      // Stops the test before the dereference below if the error is missing; the rows after it
      // then don't run.
      ASSERT_TRUE(m.error);
      EXPECT_EQ(m.error->code, c.error_code);
    }
  }
  // Without a message of its own the provider's text names the unknown error.
  EXPECT_NE(soniox_message_parse(R"({"error_code":401})").error->message.find("unknown error"), std::string::npos);
}

// Trailing slashes are removed, however many, before the path is added. https becomes wss and http
// becomes ws; a base without a scheme is kept without one.
TEST(SonioxAddresses, WebsocketAddressOfABase) {
  EXPECT_EQ(soniox_ws_url("https://api.soniox.com"), kSonioxDefaultWsUrl);
  EXPECT_EQ(soniox_ws_url("https://api.soniox.com//"), kSonioxDefaultWsUrl);
  EXPECT_EQ(soniox_ws_url("https://proxy.example///"), "wss://proxy.example/transcribe-websocket");
  EXPECT_EQ(soniox_ws_url("http://127.0.0.1:9000/"), "ws://127.0.0.1:9000/transcribe-websocket");
  EXPECT_EQ(soniox_ws_url("proxy.example"), "proxy.example/transcribe-websocket");
}

TEST(SonioxModels, BuiltInAndFromTheApi) {
  LangScope en(UiLanguage::En);
  auto fixed = soniox_model_list();
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].id, "stt-rt-v6");
  EXPECT_EQ(fixed[0].source, ModelSource::static_);
  auto listed = soniox_models_response_parse(json::parse(
      R"({"models":[{"id":"stt-rt-preview","transcription_mode":"real_time","aliased_model_id":"stt-rt-v6"},{"id":"stt-async-v4","transcription_mode":"async"},{"transcription_mode":"real_time"}]})").value());
  // One of three entries survives: the async model is left out, and so is the real-time entry
  // without an id.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "stt-rt-preview");
  EXPECT_EQ(listed[0].description, "alias for stt-rt-v6");
  EXPECT_TRUE(soniox_models_response_parse(json::parse("{}").value()).empty());
}

// --- one utterance against the fake --------------------------------------------

struct SonioxUtterance : ::testing::Test {
  // Declared before the client, so it is destroyed after it: the client holds a pointer to this
  // runtime's I/O context. Each test gets a new World, and with it an empty request log.
  World w{fake_with({"soniox"})};
  SonioxClient client{w.endpoint(), &w.rt.io()};
};

TEST_F(SonioxUtterance, FramesOfOneUtteranceAndItsText) {
  TranscribeOptions options = with_terms({{"Corvane", 1.0f}}, "ro-RO");
  auto t = transcribe(w, client, AudioClip{tone(4000), 16000}, options);
  ASSERT_TRUE(t) << t.error().message;
  // 4000 samples of two bytes are 8000 bytes, and 4000 / 16000 s is 250 ms. The audio goes out in
  // frames of at most 3200 bytes (100 ms at this rate), hence 3200 + 3200 + 1600, and an empty
  // text frame marks its end.
  EXPECT_EQ(t->text, "heard 8000 bytes at 16000 Hz");
  EXPECT_EQ(t->duration_ms, 250u);
  // The language hint in the options isn't echoed back as a detected language.
  EXPECT_FALSE(t->language);
  const std::string start = json::dump(soniox_stream_config(options, 16000));
  EXPECT_EQ(frames(w.fake), (std::vector<std::string>{"text:" + start, "binary:3200", "binary:3200", "binary:1600",
                                                       "text:"}));
  auto upgrade = w.fake.requests().at(0);
  EXPECT_EQ(upgrade["headers"]["authorization"], "Bearer test-key");
  // The audio goes unchanged at 16000 Hz.
  std::string hex;
  // Joins the binary frames in the order they arrived, so the comparison covers content and order
  // regardless of where the frames were cut.
  for (const auto& l : w.fake.log())
    if (l.value("ws", "") == "binary") hex += l["hex"].get<std::string>();
  std::string bytes = engine::audio::pcm16_to_le_bytes(tone(4000));
  std::string want;
  // Taking each byte as unsigned gives exactly two hex digits per byte, from 00 to ff.
  for (unsigned char c : bytes) want += fmt::format("{:02x}", c);
  EXPECT_EQ(hex, want);
}

TEST_F(SonioxUtterance, RatesAndDurations) {
  struct Case {
    std::size_t samples;
    std::uint32_t rate;
    std::string text;
    std::string first_frame;
    std::uint64_t ms;
  };
  // 8000 Hz is sent as it is, so 100 ms is 1600 bytes there. Higher rates are brought down to
  // 16000 Hz: 441 samples at 44100 Hz last 10 ms and become 160 samples, or 320 bytes, in one
  // short frame. The duration follows from the clip's own samples and rate.
  const Case cases[] = {
      {8000, 8000, "heard 16000 bytes at 8000 Hz", "binary:1600", 1000},
      {441, 44100, "heard 320 bytes at 16000 Hz", "binary:320", 10},
      {44100, 44100, "heard 32000 bytes at 16000 Hz", "binary:3200", 1000},
      {4800, 48000, "heard 3200 bytes at 16000 Hz", "binary:3200", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // The fake's log grows across the rows. The frame at this index is the new utterance's start
    // message, and the one after it is its first audio.
    const std::size_t before = frames(w.fake).size();
    auto t = transcribe(w, client, AudioClip{tone(c.samples, c.rate), c.rate});
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->text, c.text);
    EXPECT_EQ(t->duration_ms, c.ms);
    auto fr = frames(w.fake);
    ASSERT_GT(fr.size(), before + 1);
    EXPECT_EQ(fr[before + 1], c.first_frame);
  }
}

// An empty clip is a success with empty text and no duration, not an error, and the fake sees no
// request.
TEST_F(SonioxUtterance, NoSamplesNoConnection) {
  auto t = transcribe(w, client, AudioClip{{}, 16000});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "");
  EXPECT_FALSE(t->duration_ms);
  EXPECT_TRUE(w.fake.requests().empty());
}

TEST_F(SonioxUtterance, KeyWithAControlCharacterIsRefusedBeforeConnecting) {
  LangScope en(UiLanguage::En);
  SonioxClient bad{w.endpoint("sk\nx"), &w.rt.io()};
  auto t = transcribe(w, bad, AudioClip{tone(160), 16000});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, "unauthorized");
  EXPECT_EQ(t.error().message, "The Soniox key contains invalid characters.");
  EXPECT_TRUE(w.fake.requests().empty());
  // The header check is narrower than the test's name: a tab inside the key and letters outside
  // ASCII are accepted, while the newline above is refused.
  EXPECT_TRUE(soniox_auth_header("a\tb"));
  EXPECT_TRUE(soniox_auth_header("cheie-ș"));
}

TEST(SonioxRefusals, UpgradeRefusedAndNothingListening) {
  LangScope en(UiLanguage::En);
  // The setting makes the fake answer the websocket upgrade with 401, so the refusal comes before
  // any Soniox message could be read.
  World w{fake_with({"soniox"}, {{"soniox", {{"upgrade_status", 401}}}})};
  SonioxClient client{w.endpoint(), &w.rt.io()};
  auto refused = transcribe(w, client, AudioClip{tone(160), 16000});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "unauthorized");
  // The same code as an error message with code 401.
  EXPECT_EQ(soniox_message_parse(R"({"error_code":401})").error->code, refused.error().code);

  testing::ReservedPort refusing;
  // Built by hand because w.endpoint() would point at the fake. The reserved port has to stay in
  // scope until the call has ended.
  SonioxClient gone{ProviderEndpoint{refusing.base(), "k", w.http, 1.0f}, &w.rt.io()};
  auto t = transcribe(w, gone, AudioClip{tone(160), 16000});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, "network");
  EXPECT_TRUE(t.error().message.starts_with("Can't connect to Soniox: ")) << t.error().message;
}

TEST(SonioxAnswers, ErrorMessageWinsAndPartialsCount) {
  // Scripted exchanges: the start message and the audio are read, then the
  // answers; the last one keeps silent.
  auto script = [](njson answers, bool wait_end = true) {
    njson steps = njson::array({{{"expect", "text"}}, {{"expect", "binary"}}});
    if (wait_end) steps.push_back({{"expect", "text"}});
    for (auto& a : answers) steps.push_back(a);
    return njson::array({{{"method", "GET"}, {"path", "/transcribe-websocket"}, {"ws", steps}}});
  };
  // text_or_code holds the expected transcript or, after the prefix "error:", the expected error
  // code.
  struct Case {
    njson answers;
    std::string text_or_code;
    bool silent_after;
  };
  // Final text accumulates, while partial text lasts until the next message. On a plain close the
  // last partial is added to the final text ("Bună" + " zi"); after a finished message it isn't,
  // so "c" is lost, and runs of spaces shrink to one. A close with no text before it gives an
  // empty transcript.
  const Case cases[] = {
      // Partials are replaced by the next message's; the close ends it.
      {njson::array({{{"send_text", R"({"tokens":[{"text":"Bună","is_final":true},{"text":" zi","is_final":false}]})"}},
                     {{"send_text", R"({"tokens":[{"text":" ziua","is_final":true}]})"}},
                     {{"close", 1000}}}),
       "Bună ziua", false},
      {njson::array({{{"send_text", R"({"tokens":[{"text":"Bună","is_final":true},{"text":" zi","is_final":false}]})"}},
                     {{"close", 1000}}}),
       "Bună zi", false},
      {njson::array({{{"send_text", R"({"tokens":[{"text":" a  b ","is_final":true},{"text":"c","is_final":false}]})"}},
                     {{"send_text", R"({"tokens":[],"finished":true})"}}}),
       "a b", false},
      {njson::array({{{"close", 1000}}}), "", false},
      {njson::array({{{"send_text", R"({"error_code":401,"error_message":"Invalid API key."})"}}, {{"close", 1000}}}),
       "error:unauthorized", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.dump());
    // Routes are fixed when the fake is built, so each row needs a World of its own.
    World w{fake_with({}, njson::object(), script(c.answers))};
    SonioxClient client{w.endpoint(), &w.rt.io()};
    // 1000 samples are 2000 bytes, which fit in one frame and so match the script's single binary
    // step. A clip over 1600 samples would send a second one.
    auto t = transcribe(w, client, AudioClip{tone(1000), 16000});
    if (c.text_or_code.starts_with("error:")) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().code, c.text_or_code.substr(6));
    } else {
      ASSERT_TRUE(t) << t.error().message;
      EXPECT_EQ(t->text, c.text_or_code);
    }
  }
}

TEST(SonioxAnswers, TenSecondsOfSilenceOnTheManualClock) {
  LangScope en(UiLanguage::En);
  struct Case {
    njson answers;
    std::string expect;
  };
  // The same silence ends in two ways: with nothing heard it is a timeout error, and with a
  // partial already read that partial becomes the transcript. The empty row must come first, since
  // the second compares its timer count with the first's.
  const Case cases[] = {
      {njson::array(), "error:timeout:Soniox didn't send the transcript in time."},
      {njson::array({{{"send_text", R"({"tokens":[{"text":"pe jumătate","is_final":false}]})"}}}), "pe jumătate"},
  };
  std::uint64_t armed_when_silent = 0;
  for (const auto& c : cases) {
    njson steps = njson::array({{{"expect", "text"}}, {{"expect", "binary"}}, {{"expect", "text"}}});
    for (auto& a : c.answers) steps.push_back(a);
    // Holds the connection open and silent after the last answer, so that the client's time limit
    // ends the call and not a close.
    steps.push_back({{"pause_ms", 60000}});
    World w{fake_with({}, njson::object(), njson::array({{{"method", "GET"}, {"path", "/transcribe-websocket"}, {"ws", steps}}}))};
    SonioxClient client{w.endpoint(), &w.rt.io()};
    // Spawned instead of going through transcribe(), which blocks until the result is there and
    // would leave no chance to move the clock. The client is passed as a parameter because a
    // coroutine copies its parameters into its frame, while captures would die with the temporary
    // lambda.
    auto op = w.rt.spawn([](const SpeechToText* s) -> Async<Result<Transcript>> {
      auto t = s->transcribe(AudioClip{tone(1000), 16000}, {});
      co_return co_await std::move(t);
    }(&client));
    // The empty text frame shows that the client has sent all its audio and is now waiting for the
    // transcript.
    ASSERT_TRUE(w.fake.wait_for([](const njson& l) { return l.value("ws", "") == "text" && l["data"] == ""; }));
    ASSERT_TRUE(w.clock.wait_pending(1));
    if (c.answers.empty()) {
      // Timers armed up to the reader's wait after the finish; with the
      // partial read, the reader has armed one more.
      ASSERT_TRUE(eventually([&] { return w.clock.armed_total() >= 1; }));
      armed_when_silent = w.clock.armed_total();
    } else {
      // More timers than in the silent row mean the partial has been read and the next wait armed.
      // Moving the clock earlier could expire the wait before the partial was taken in, and the
      // call would end as a timeout.
      ASSERT_TRUE(eventually([&] { return w.clock.armed_total() > armed_when_silent && w.clock.pending() >= 1; }));
    }
    // The two steps add up to exactly 10000 ms on the manual clock, so the test doesn't spend ten
    // real seconds.
    w.clock.advance(9999ms);
    w.clock.advance(1ms);
    auto t = op.wait();
    if (c.expect.starts_with("error:")) {
      ASSERT_FALSE(t);
      EXPECT_EQ("error:" + t.error().code + ":" + t.error().message, c.expect);
    } else {
      ASSERT_TRUE(t) << t.error().message;
      EXPECT_EQ(t->text, c.expect);
    }
  }
}

TEST(SttFactory, TheTableBuildsSonioxAndGladiaWithTheirKeysAndBases) {
  World w{fake_with({"soniox", "gladia"})};
  ProviderHub hub(w.http, {});
  ProviderContext ctx = provider_context_build(
      hub, secret_vault_with_store(std::make_shared<MemorySecretStore>()), "http://127.0.0.1:11434/v1");
  ASSERT_TRUE(secret_set(ctx.vault, "provider:soniox", "sk"));
  ASSERT_TRUE(secret_set(ctx.vault, "provider:gladia", "gk"));
  // One fake serves both modules, so both providers are pointed at the same base address instead
  // of their public ones.
  ctx.base_overrides["soniox"] = w.fake.base();
  ctx.base_overrides["gladia"] = w.fake.base();
  for (std::string id : {"soniox", "gladia"}) {
    SCOPED_TRACE(id);
    StageConfig stage;
    stage.provider = id;
    auto stt = stt_provider_build(hub, ctx, stage);
    ASSERT_TRUE(stt) << stt.error().message;
    EXPECT_EQ((*stt)->provider_name(), id);
    // Works although ctx.io is still unset: whole utterances don't depend on it, unlike the live
    // streams below. 1600 samples make the 3200 bytes expected from either provider.
    auto t = transcribe(w, **stt, AudioClip{tone(1600), 16000});
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->text, "heard 3200 bytes at 16000 Hz");
  }
  // Without the network context a Soniox object offers no live stream
  // (calls then go utterance by utterance); with it, one.
  StageConfig soniox;
  soniox.provider = "soniox";
  EXPECT_EQ((*stt_provider_build(hub, ctx, soniox))->open_stream({}, 16000), nullptr);
  // Set only now, because the check above needs the context without it. The provider is built
  // again afterwards to pick it up.
  ctx.io = &w.rt.io();
  EXPECT_NE((*stt_provider_build(hub, ctx, soniox))->open_stream({}, 16000), nullptr);
}

}  // namespace
}  // namespace corvane
