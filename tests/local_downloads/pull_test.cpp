// A model pulled into the local LLM server: the pull's lines as progress,
// its end, its failures, the 120-second silence limit on the client's clock
// and the cancel, against the fake provider server.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/fake_provider.hpp"
#include "common/wait_until.hpp"
#include "i18n/language.hpp"
#include "local_models/orchestrate.hpp"
#include "runtime/clock.hpp"

namespace corvane::local_models {
namespace {

using njson = nlohmann::json;
using namespace std::chrono_literals;
using testing::FakeProvider;

struct Report {
  LocalProgressState state;
  std::uint64_t done;
  std::optional<std::uint64_t> total;
  bool operator==(const Report&) const = default;
};

// Collects what a reader or a pull reports. The callback from fn() points back to this object, so
// it must outlive whatever holds the callback. The lock matters when a spawned pull reports while
// the test looks on.
struct Reports {
  std::mutex mu;
  std::vector<Report> seen;
  LocalProgressFn fn() {
    return [this](LocalProgressState s, std::uint64_t d, std::optional<std::uint64_t> t) {
      std::lock_guard l(mu);
      seen.push_back({s, d, t});
    };
  }
};

constexpr auto D = LocalProgressState::downloading;
constexpr auto V = LocalProgressState::verifying;

// Feeds the reader by hand with chosen times, so throttling can be checked without waiting. Totals
// and counts are summed over the digests: layer a gives 10 of 100, layer b 50 of 50, together 60
// of 150.
TEST(PullReader, LayersBecomeOneFigure) {
  const runtime::TimePoint t0{std::chrono::hours(5)};
  Reports r;
  OllamaPullReader reader(t0);
  ASSERT_TRUE(reader.feed(R"({"status":"pulling manifest"})" "\n", t0, r.fn()));
  // 300 ms after the first report is long enough for a new one, so {D, 10, 100} goes out.
  ASSERT_TRUE(reader.feed(R"({"status":"pulling a","digest":"a","total":100,"completed":10})" "\n", t0 + 300ms, r.fn()));
  // 100 ms later: no report; a line with no total changes nothing.
  ASSERT_TRUE(reader.feed(R"({"status":"pulling b","digest":"b","completed":5})" "\n", t0 + 400ms, r.fn()));
  // Split across two reads, completed above total counts as the total.
  ASSERT_TRUE(reader.feed(R"({"status":"pulling b","digest":"b","tot)", t0 + 600ms, r.fn()));
  // Completes the line begun in the previous call: 80 is cut to 50, which gives 60 of 150, 300 ms
  // after the last report. The text that isn't JSON and the empty line are passed over without an
  // error.
  ASSERT_TRUE(reader.feed(R"(al":50,"completed":80})" "\nnot json\n\n", t0 + 600ms, r.fn()));
  // Only the exact finishing texts report at once.
  ASSERT_TRUE(reader.feed(R"({"status":"verifying sha256 digest"})" "\n", t0 + 610ms, r.fn()));
  // Not one of the exact texts, and only 5 ms after the last report, so it adds nothing to the
  // list.
  ASSERT_TRUE(reader.feed(R"({"status":"verifying"})" "\n", t0 + 615ms, r.fn()));
  ASSERT_TRUE(reader.feed(R"({"status":"writing manifest"})" "\n", t0 + 620ms, r.fn()));
  EXPECT_FALSE(reader.finished());
  // Success sets finished() but sends no report of its own, so the list ends with the two
  // verifying entries. The bytes after it do no harm.
  ASSERT_TRUE(reader.feed(R"({"status":"success"})" "\n" "trailing bytes", t0 + 630ms, r.fn()));
  EXPECT_TRUE(reader.finished());
  EXPECT_EQ(r.seen, (std::vector<Report>{{D, 0, std::nullopt},
                                         {D, 10, 100},
                                         {D, 60, 150},
                                         {V, 60, 150},
                                         {V, 60, 150}}));
}

// The error comes back from feed() itself, with the server's text after a translated opening, and
// no progress is reported for that line.
TEST(PullReader, AnErrorLineFailsWithItsText) {
  ui_language_set(UiLanguage::En);
  Reports r;
  OllamaPullReader reader(runtime::TimePoint{});
  Status s = reader.feed(R"({"error":"pull model manifest: file does not exist"})" "\n", runtime::TimePoint{}, r.fn());
  // Romanian is restored before the assertions, so a failed one cannot leave English on for the
  // tests that follow.
  ui_language_set(UiLanguage::Ro);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::provider);
  EXPECT_EQ(s.error().message, "Ollama couldn't download the model: pull model manifest: file does not exist");
  EXPECT_TRUE(r.seen.empty());
}

TEST(PullReader, AnUnfinishedLineIsKeptUpToOneMebibyte) {
  Reports r;
  OllamaPullReader reader(runtime::TimePoint{});
  // Exactly the limit, with no newline, is still accepted. One more byte fails, which bounds the
  // memory that a server sending no line end can take.
  const std::string part(kPullLineLimit, 'x');
  ASSERT_TRUE(reader.feed(part, runtime::TimePoint{}, r.fn()));
  Status s = reader.feed("y", runtime::TimePoint{}, r.fn());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::provider);
}

// The pieces are sent one after another as the answer's body. They need not match whole lines,
// which the silence test uses to send half of one.
njson pull_route(njson pieces, int status = 200) {
  return njson{{"method", "POST"}, {"path", "/api/pull"}, {"status", status}, {"pieces", std::move(pieces)}};
}
// One whole line of the pull's stream; the newline is what makes the reader act on it. The pause
// comes after the text has been sent.
njson line(const njson& v, int pause_ms = 0) { return njson{{"text", v.dump() + "\n"}, {"pause_ms", pause_ms}}; }

// One fake server with a single route, and a client that can run on a clock moved by hand. Members
// are initialised in the order they are declared, so manual must stay above http, whose options
// take its pointer.
struct PullWorld {
  explicit PullWorld(njson route, bool manual_clock = false)
      : fake({.routes = njson::array({std::move(route)})}),
        manual(manual_clock ? std::make_unique<runtime::ManualClock>() : nullptr),
        http([&] {
          HttpClientOptions o;
          // Null unless the test asked for a manual clock.
          o.clock = manual.get();
          return o;
        }()) {}
  // Returns only when the pull has ended, so the reports can then be read without the lock.
  Status run(runtime::CancelToken cancel = {}) {
    return rt.block_on(ollama_pull(rt, http, fake.base(), "qwen3.5:4b",
                                   std::move(cancel), reports.fn()));
  }
  FakeProvider fake;
  std::unique_ptr<runtime::ManualClock> manual;
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, nullptr}};
  // After the runtime: its pooled connections' sockets live on the
  // runtime's loops, so it goes first.
  HttpClient http;
  Reports reports;
};

TEST(OllamaPull, EndsWithSuccessAndSendsTheTag) {
  PullWorld w(pull_route(njson::array({line({{"status", "pulling manifest"}}),
                                       line({{"status", "pulling x"}, {"digest", "x"}, {"total", 10}, {"completed", 10}}),
                                       line({{"status", "success"}})})));
  Status s = w.run();
  ASSERT_TRUE(s) << s.error().text();
  auto reqs = w.fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The tag travels under "model", and streaming is asked for explicitly, since the progress lines
  // depend on it.
  EXPECT_EQ(reqs[0]["json"], (njson{{"model", "qwen3.5:4b"}, {"stream", true}}));
}

TEST(OllamaPull, AStreamEndingWithoutSuccessFails) {
  ui_language_set(UiLanguage::En);
  // The body ends normally after a finishing text. That is not enough: without a "success" line
  // the pull counts as cut off.
  PullWorld w(pull_route(njson::array({line({{"status", "writing manifest"}})})));
  Status s = w.run();
  ui_language_set(UiLanguage::Ro);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::network);
  EXPECT_EQ(s.error().message, "The connection to Ollama closed before the download finished. Try again.");
  // The line received before the end was still reported.
  EXPECT_EQ(w.reports.seen.back().state, V);
}

TEST(OllamaPull, AnErrorStatusIsTheServersAnswer) {
  PullWorld w(njson{{"method", "POST"}, {"path", "/api/pull"}, {"status", 500}, {"json", {{"error", "boom"}}}});
  Status s = w.run();
  ASSERT_FALSE(s);
  // The server's own error text must reach the message; the wording around it is left open.
  EXPECT_NE(s.error().message.find("boom"), std::string::npos) << s.error().message;
}

TEST(OllamaPull, SilenceOf120SecondsOnTheClientsClockStallsIt) {
  ui_language_set(UiLanguage::En);
  // A partial line at once, then nothing for a long while (real time).
  PullWorld w(pull_route(njson::array({njson{{"text", "{\"status\":"}, {"pause_ms", 30000}},
                                       line({{"status", "success"}})})),
              true);
  auto job = w.rt.spawn(ollama_pull(w.rt, w.http, w.fake.base(), "m", {}, w.reports.fn()));
  // Connecting, the head, the partial line's read and the wait after it:
  // any piece, even without a whole line, arms the limit afresh.
  testing::wait_until([&] { return w.manual->armed_total() >= 4 && w.manual->pending() == 1; });
  ASSERT_EQ(w.manual->pending(), 1u);
  // One second short of the limit the job must still be running; the next second makes it 120.
  w.manual->advance(119s);
  EXPECT_FALSE(job.is_finished());
  w.manual->advance(1s);
  Status s = job.wait();
  ui_language_set(UiLanguage::Ro);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::timeout);
  EXPECT_EQ(s.error().message, "Ollama hasn't reported progress for 2 minutes; the download seems stuck.");
}

TEST(OllamaPull, ACancelEndsItAsCancelled) {
  // The 30-second pause after the first line holds the stream open, so success cannot overtake the
  // cancel.
  PullWorld w(pull_route(njson::array({line({{"status", "pulling manifest"}}, 30000), line({{"status", "success"}})})));
  runtime::CancelToken cancel;
  auto job = w.rt.spawn(ollama_pull(w.rt, w.http, w.fake.base(), "m", cancel, w.reports.fn()));
  // Waiting for the first report makes sure the cancel hits a running stream and not a pull that
  // hasn't connected yet.
  testing::wait_until([&] {
    std::lock_guard l(w.reports.mu);
    return !w.reports.seen.empty();
  });
  cancel.cancel();
  Status s = job.wait();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::cancelled);
}

}  // namespace
}  // namespace corvane::local_models
