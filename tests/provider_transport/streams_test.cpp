// Streamed answers read by their own tasks: raw PCM audio and event
// streams through a test parser, with silence limits on a manual clock,
// back-pressure and dropped consumers.
#include <gtest/gtest.h>

#include <atomic>

#include "common/fake_provider.hpp"
#include "provider_transport/test_util.hpp"
#include "providers/http/send.hpp"
#include "providers/http/streams.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace transport_test;
using njson = nlohmann::json;
using testing::FakeProvider;

// Sends the request and hands the successful response to `start`.
template <typename Stream, typename Start>
Stream open_stream(runtime::Runtime& rt, const HttpClient& client, const std::string& url, Start start) {
  // The lambda captures nothing and takes its own client and URL, so the coroutine frame holds all
  // it needs while suspended.
  auto response = run(rt, [](HttpClient c, std::string u) -> asio::awaitable<Result<HttpResponse>> {
    auto send = http_send_checked(c, HttpRequest::get(u), "X");
    co_return co_await std::move(send);
  }(client, url));
  // Fatal gtest assertions need a function returning void, so a failed request throws instead, and
  // its text shows up in the test report.
  if (!response.ok()) throw std::runtime_error(response.error().text());
  return start(std::move(response).value());
}

template <typename Item>
std::optional<Item> next(runtime::Runtime& rt, runtime::Receiver<Item>& rx) {
  // The receiver goes in by pointer because the caller keeps reading from it afterwards. That is
  // sound because run hands back the result only once the coroutine is done, while the caller's
  // receiver still exists. An empty optional means the stream has ended.
  return run(rt, [](runtime::Receiver<Item>* r) -> asio::awaitable<std::optional<Item>> {
    co_return co_await r->recv();
  }(&rx));
}

// LlmEventStream has its own recv and keeps its receiver behind channel(), so it gets a separate
// overload.
std::optional<LlmStreamItem> next(runtime::Runtime& rt, LlmEventStream& s) {
  return run(rt, [](LlmEventStream* r) -> asio::awaitable<std::optional<LlmStreamItem>> {
    co_return co_await r->recv();
  }(&s));
}

// Reads to the end of the stream and joins the chunks, because how the network splits the audio is
// not fixed and only the joined samples can be compared.
std::vector<std::int16_t> all_samples(runtime::Runtime& rt, AudioStream& s, std::optional<AppError>* error) {
  std::vector<std::int16_t> out;
  while (auto item = next(rt, s)) {
    if (auto* e = std::get_if<AppError>(&*item)) {
      *error = *e;
      // Reading goes on after an error, so samples that wrongly followed it would still show up in
      // the result.
      continue;
    }
    auto& chunk = std::get<AudioChunk>(*item);
    EXPECT_FALSE(chunk.samples.empty());
    // The rate is fixed here, so callers must spawn their streams with 24000.
    EXPECT_EQ(chunk.sample_rate, 24000u);
    out.insert(out.end(), chunk.samples.begin(), chunk.samples.end());
  }
  return out;
}

TEST(PcmStream, PiecesBecomeSamplesWithTheOddByteCarried) {
  LangScope en(1);
  // Samples are 16 bits, low byte first. In /three-one the bytes 01 02 give 0x0201 at once, while
  // 03 has to wait for the 04 of the next piece to become 0x0403. /cut sends one whole sample
  // before the connection drops, so that sample must arrive ahead of the error.
  FakeProvider fake({.routes = {
                         route("GET", "/ten", {{"pieces", {{{"hex", "01000200"}, {"repeat", 10}, {"pause_ms", 1}}}}}),
                         route("GET", "/three-one", {{"pieces", {{{"hex", "010203"}, {"pause_ms", 5}}, {{"hex", "04"}}}}}),
                         route("GET", "/odd", {{"pieces", {{{"hex", "0102030405"}}}}}),
                         route("GET", "/empty", {{"pieces", njson::array()}}),
                         route("GET", "/cut", {{"pieces", {{{"hex", "0100"}}}}, {"disconnect", true}}),
                     }});
  runtime::Runtime rt;
  HttpClient client;
  struct Case {
    std::string path;
    std::vector<std::int16_t> samples;
    std::optional<std::string> error;
  };
  std::vector<std::int16_t> ten;
  for (int i = 0; i < 10; ++i) ten.insert(ten.end(), {1, 2});
  const Case cases[] = {
      {"/ten", ten, std::nullopt},
      {"/three-one", {0x0201, 0x0403}, std::nullopt},
      {"/odd", {0x0201, 0x0403}, std::nullopt},  // the last byte is dropped without notice
      {"/empty", {}, std::nullopt},
      {"/cut", {1}, "The response from Rime was cut off or is invalid."},
  };
  for (const auto& c : cases) {
    auto stream = open_stream<AudioStream>(rt, client, fake.base() + c.path, [](HttpResponse r) {
      return http_spawn_stream("Rime", std::move(r), 24000);
    });
    std::optional<AppError> error;
    EXPECT_EQ(all_samples(rt, stream, &error), c.samples) << c.path;
    // Both sides are optionals, so this also fails when a case that expects no error gets one.
    EXPECT_EQ(error ? std::optional(error->message) : std::nullopt, c.error) << c.path;
  }
}

TEST(PcmStream, ThirtySecondsOfSilenceEndWithTimeout) {
  LangScope en(1);
  // The server's pause of 600 seconds outlasts the test, so the connection stays open and silent
  // and only the manual clock can bring the timeout.
  FakeProvider fake({.routes = {route("GET", "/stall", {{"pieces", {{{"hex", "0100"}, {"pause_ms", 600000}}}}})}});
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClient client(HttpClientOptions{.clock = &clock});
  auto stream = open_stream<AudioStream>(rt, client, fake.base() + "/stall", [](HttpResponse r) {
    return http_spawn_stream("Rime", std::move(r), 24000);
  });
  auto first = next(rt, stream);
  ASSERT_TRUE(first && std::holds_alternative<AudioChunk>(*first));
  // The reader must have set its timer before the clock moves. A timer set after the advance would
  // count from the later time, and 29 s plus 1 s would no longer reach it.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(29s);
  // One second short of the limit the stream must be empty but still open, which the status tells
  // apart from closed.
  EXPECT_EQ(stream.try_recv().status, runtime::RecvStatus::empty);
  clock.advance(1s);
  auto error = next(rt, stream);
  ASSERT_TRUE(error && std::holds_alternative<AppError>(*error));
  EXPECT_EQ(std::get<AppError>(*error).code, "timeout");
  EXPECT_EQ(std::get<AppError>(*error).message, "Rime stopped sending audio.");
  EXPECT_FALSE(next(rt, stream)) << "the error is the last item";
}

TEST(PcmStream, DroppingTheStreamClosesTheConnection) {
  // 400 pieces with 5 ms between them last about two seconds, so the body is still under way when
  // the stream is dropped.
  FakeProvider fake({.routes = {route("GET", "/long", {{"pieces", {{{"hex", "0100"}, {"repeat", 400}, {"pause_ms", 5}}}}})}});
  runtime::Runtime rt;
  HttpClient client;
  {
    auto stream = open_stream<AudioStream>(rt, client, fake.base() + "/long", [](HttpResponse r) {
      return http_spawn_stream("Rime", std::move(r), 24000);
    });
    // One chunk is read first, so the drop at the end of this block hits a reader that is already
    // at work.
    ASSERT_TRUE(next(rt, stream));
  }
  // The connection's id ties this request to the later log entry that says it closed.
  auto conn = fake.requests().at(0)["conn"];
  EXPECT_TRUE(fake.wait_for([&](const njson& l) { return l.contains("closed") && l["conn"] == conn; }))
      << "the reading task stopped at its next send and let the connection go";
  // A connection with half its body unread cannot serve another request, so it must not return to
  // the idle pool.
  EXPECT_EQ(client.idle_connections(), 0u);
}

// A consumer that does not keep up: 32 chunks wait in the channel, the
// reader waits for room with no silence limit running, and once the
// consumer reads again every sample arrives, in order, with nothing lost.
TEST(PcmStream, AFullChannelHoldsTheReaderBackWithoutLosingAudio) {
  // 60 pieces of 64 KiB: more chunks than the channel holds, however the
  // reads split them. Each run of 20 pieces carries its own sample value.
  auto piece = [](const char* sample_hex) {
    // 32768 samples of two bytes each make 65536 bytes, the 64 KiB of one piece.
    std::string hex;
    for (int i = 0; i < 32768; ++i) hex += sample_hex;
    return njson{{"hex", hex}, {"repeat", 20}};
  };
  FakeProvider fake({.routes = {route("GET", "/long", {{"pieces", {piece("0100"), piece("0200"), piece("0300")}}})}});
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClient client(HttpClientOptions{.clock = &clock});
  auto stream = open_stream<AudioStream>(rt, client, fake.base() + "/long", [](HttpResponse r) {
    return http_spawn_stream("Rime", std::move(r), 24000);
  });
  // The deadline uses real time, since the manual clock stands still until the test advances it.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (stream.waiting_sends() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  // One waiting send together with a full queue shows that the reader is held at the channel and
  // not at the network.
  ASSERT_EQ(stream.waiting_sends(), 1u) << "the reader waits for room";
  EXPECT_EQ(stream.queued(), kAudioStreamCapacity);
  EXPECT_EQ(clock.pending(), 0u) << "waiting for room is not silence";
  // Twice the silence limit passes; with no timer set, this must not produce an error.
  clock.advance(60s);

  std::optional<AppError> error;
  auto samples = all_samples(rt, stream, &error);
  EXPECT_FALSE(error) << error->message;
  // The size is checked first, so lost audio is reported as such and not as a wrong sample.
  ASSERT_EQ(samples.size(), 3u * 20 * 32768);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each run holds 20 * 32768 = 655360 samples, so index 655359 still expects 1, index 655360
    // expects 2 and index 1310720 expects 3.
    if (samples[i] != std::int16_t(1 + i / (20 * 32768))) {
      ADD_FAILURE() << "sample " << i << " is " << samples[i];
      // One failure is enough; a single lost sample could otherwise shift values and report many
      // more.
      break;
    }
  }
}

// ---------------------------------------------------------------- event streams

// Each event becomes a text record of its data; the event name "fail"
// makes an error; finish gives one Finished.
struct TestParser {
  // Shared pointers let the test keep watching the counters after the parser itself has moved into
  // the reading task.
  std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  bool finished = false;
  bool owner = true;

  TestParser() = default;
  // The shared pointers are copied, not moved, and the source gives up ownership. Without that,
  // destroying a moved-from parser would set gone while the reading task still runs. Declaring
  // this constructor also rules out copies.
  TestParser(TestParser&& o) noexcept : seen(o.seen), gone(o.gone), finished(o.finished) { o.owner = false; }
  ~TestParser() {
    // Reached with owner set only for the parser that was not moved on, so gone means that the
    // reading task has let go of it.
    if (owner) *gone = true;
  }

  Result<std::vector<LlmStreamEvent>> on_event(const SseEvent& e) {
    // Counted before the result is returned, so an event whose record still waits for room in the
    // channel is included.
    ++*seen;
    if (e.event == "fail") return app_error_new("provider", "refused: " + e.data);
    return std::vector<LlmStreamEvent>{llm::TextDelta{e.data}};
  }
  std::vector<LlmStreamEvent> finish() {
    // A second call adds nothing, which keeps Finished to one per answer.
    if (finished) return {};
    finished = true;
    return {llm::Finished{TokenUsage{1, 2}, StopReason::Stop}};
  }
};
// Checked here so that a mismatch with the concept is reported at the parser and not from within
// the spawn call.
static_assert(StreamParser<TestParser>);

// The items as short words: "t:<text>", "fin", "err:<message>".
std::vector<std::string> words(runtime::Runtime& rt, LlmEventStream& s) {
  std::vector<std::string> out;
  while (auto item = next(rt, s)) {
    if (auto* e = std::get_if<AppError>(&*item)) {
      out.push_back("err:" + e->message);
    } else {
      auto& ev = std::get<LlmStreamEvent>(*item);
      // Anything other than text or Finished becomes "?", so an unexpected event fails the
      // comparison instead of being skipped.
      if (auto* t = std::get_if<llm::TextDelta>(&ev)) out.push_back("t:" + t->text);
      else if (std::holds_alternative<llm::Finished>(ev)) out.push_back("fin");
      else out.push_back("?");
    }
  }
  return out;
}

LlmEventStream open_sse(runtime::Runtime& rt, const HttpClient& client, const std::string& url, TestParser parser) {
  // Capturing by reference is fine because open_stream calls this before it returns, and it may
  // run only once, since the parser is moved out.
  return open_stream<LlmEventStream>(rt, client, url, [&](HttpResponse r) {
    return sse_request_spawn("Gemini", std::move(r), std::move(parser));
  });
}

TEST(SseStream, HowAnswersEnd) {
  LangScope en(1);
  const std::string forever = "600000";
  FakeProvider fake({.routes = {
                         // An end marker mid-chunk: later events of the chunk still count;
                         // the open connection is not waited on.
                         route("GET", "/done", {{"pieces", {{{"text", "data: a\n\ndata:  [DONE] \n\ndata: b\n\n"}, {"pause_ms", 600000}}}}}),
                         route("GET", "/stop", {{"pieces", {{{"text", "event: message_stop\ndata: x\n\n"}, {"pause_ms", 600000}}}}}),
                         route("GET", "/plain-end", {{"sse", {{{"data", "a"}}, {{"data", "[done]"}}}}}),
                         route("GET", "/no-blank", {{"pieces", {{{"text", "data: a\n\ndata: last"}}}}}),
                         route("GET", "/refused", {{"sse", {{{"event", "fail"}, {"data", "no"}}, {{"data", "b"}}}}}),
                         route("GET", "/cut", {{"sse", {{{"data", "a"}}}}, {"disconnect", true}}),
                     }});
  runtime::Runtime rt;
  HttpClient client;
  // End markers still reach the parser as ordinary events: in /done the decoder removes one space
  // after the colon, leaving " [DONE] " as text, and "fin" follows the last event of that chunk.
  // "[done]" is no marker, so /plain-end finishes when the body does. After an error nothing
  // follows: /refused gives neither "b" nor "fin", and /cut has no "fin".
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"/done", {"t:a", "t: [DONE] ", "t:b", "fin"}},
      {"/stop", {"t:x", "fin"}},
      {"/plain-end", {"t:a", "t:[done]", "fin"}},
      {"/no-blank", {"t:a", "t:last", "fin"}},
      {"/refused", {"err:refused: no"}},
      {"/cut", {"t:a", "err:The response from Gemini was cut off or is invalid."}},
  };
  for (const auto& [path, expected] : cases) {
    auto stream = open_sse(rt, client, fake.base() + path, TestParser{});
    EXPECT_EQ(words(rt, stream), expected) << path;
  }
  // Whitespace around the data is ignored, line feeds and tabs included, but the rest must match
  // exactly, in upper case and with nothing added.
  for (const auto& [data, marker] : std::vector<std::pair<std::string, bool>>{
           {"[DONE]", true}, {" \n[DONE]\t", true}, {"[done]", false}, {"[DONE]x", false}}) {
    EXPECT_EQ(sse_end_marker(SseEvent{data, std::nullopt}), marker) << data;
  }
  EXPECT_TRUE(sse_end_marker(SseEvent{"anything", "message_stop"}));
  // Unlike the data, the event name is compared without trimming.
  EXPECT_FALSE(sse_end_marker(SseEvent{"x", " message_stop"}));
}

TEST(SseStream, SilenceLimitRestartsWithEveryPiece) {
  LangScope en(1);
  // The second piece is a lone colon, the start of a comment line that the third piece ends. It
  // produces no event, yet its bytes count as a sign of life.
  FakeProvider fake({.routes = {route("GET", "/slow", {{"pieces", {
                                                                      {{"text", "data: a\n\n"}, {"pause_ms", 100}},
                                                                      {{"text", ":"}, {"pause_ms", 100}},
                                                                      {{"text", "\ndata: b\n\n"}, {"pause_ms", 600000}},
                                                                  }}})}});
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClient client(HttpClientOptions{.clock = &clock});
  auto stream = open_sse(rt, client, fake.base() + "/slow", TestParser{});
  // An ended stream, an error or another kind of event all become "?", so the comparisons below
  // fail with a readable value instead of throwing.
  auto text = [&](const std::optional<LlmStreamItem>& item) {
    if (!item || !std::holds_alternative<LlmStreamEvent>(*item)) return std::string("?");
    auto* t = std::get_if<llm::TextDelta>(&std::get<LlmStreamEvent>(*item));
    return t ? t->text : std::string("?");
  };
  EXPECT_EQ(text(next(rt, stream)), "a");
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(29s);  // the comment byte arrives meanwhile or after: either way no timeout
  EXPECT_EQ(text(next(rt, stream)), "b");
  // The wait for a pending timer comes before each advance, so the 29 s count against a limit that
  // is already running.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(29s);
  // The clock now stands at 58 s in total, well past 30, so an empty channel proves that the limit
  // restarted and does not cover the whole answer.
  EXPECT_EQ(stream.channel()->try_recv().status, runtime::RecvStatus::empty);
  clock.advance(1s);
  auto error = next(rt, stream);
  ASSERT_TRUE(error && std::holds_alternative<AppError>(*error));
  EXPECT_EQ(std::get<AppError>(*error).code, "timeout");
  EXPECT_EQ(std::get<AppError>(*error).message, "Gemini stopped responding (no data for 30 s).");
  EXPECT_FALSE(next(rt, stream));
}

TEST(SseStream, UnreadItemsHoldTheReaderBackWithoutTimingOut) {
  njson events = njson::array();
  // 100 events are more than the channel's 64 places, so the reader has to stop partway through
  // the body.
  for (int i = 0; i < 100; ++i) events.push_back({{"data", std::to_string(i)}});
  FakeProvider fake({.routes = {route("GET", "/many", {{"sse", events}})}});
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClient client(HttpClientOptions{.clock = &clock});
  TestParser parser;
  // Both handles are taken before the parser is moved into the stream.
  auto seen = parser.seen;
  auto gone = parser.gone;
  {
    auto stream = open_sse(rt, client, fake.base() + "/many", std::move(parser));
    // 64 records fill the channel; the 65th event is parsed and its send waits.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (seen->load() < 65 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(seen->load(), 65);
    EXPECT_EQ(clock.pending(), 0u) << "waiting for room is not silence";
    clock.advance(60s);
    EXPECT_EQ(seen->load(), 65) << "the body is not read while the channel is full";
    // The task is still alive and waiting here, so gone turning true later can only come from
    // dropping the stream.
    EXPECT_FALSE(gone->load());
  }
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!gone->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(gone->load()) << "dropping the stream ends the waiting task";
  auto conn = fake.requests().at(0)["conn"];
  // Ending the task is not enough: the server must also see its connection closed.
  EXPECT_TRUE(fake.wait_for([&](const njson& l) { return l.contains("closed") && l["conn"] == conn; }));
}

TEST(SseStream, OverlongUnfinishedLineIsABrokenAnswer) {
  LangScope en(1);
  // Each repeat is 65542 bytes and none holds a line feed, so 65 of them form a single line of
  // 4260230 bytes that never ends.
  FakeProvider fake({.routes = {route("GET", "/long", {{"pieces", {{{"text", "data: " + std::string(65536, 'x')}, {"repeat", 65}}}}})}});
  runtime::Runtime rt;
  HttpClient client;
  auto stream = open_sse(rt, client, fake.base() + "/long", TestParser{});
  // The error is the only item: the unfinished line is not passed on as text, and no "fin"
  // follows.
  EXPECT_EQ(words(rt, stream), std::vector<std::string>{"err:The response from Gemini was cut off or is invalid."});
}

}  // namespace
}  // namespace corvane
