// Model file downloads against tests/peers/model_host.py: skipping present
// files, resuming partial files with `Range`, the server's refusals, bodies
// that end short, break off, stall or run long, digests, cancels, progress
// reports and redirects.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "local_models/download.hpp"
#include "local_models/jobs.hpp"
#include "util/download.hpp"
#include "files.hpp"
#include "model_host.hpp"
#include "runtime/clock.hpp"
#include "models/transfer/bundle_hashing.hpp"

namespace corvane::local_models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeProvider;
using testing::ModelHostFiles;
using testing::TempFolder;
// These names hide the POSIX read and write inside this namespace, so unqualified calls reach the
// fixture helpers.
constexpr auto read = testing::read_file;
constexpr auto write = testing::write_file;
using testing::model_host_options;
using testing::test_bytes;

constexpr auto hex_of = testing::sha256_of;


// One call of the progress callback. done counts bytes over the whole plan, including those
// already on disk, and verifying marks the digest phase. total is empty as soon as one item of the
// plan has no known size.
struct Report {
  bool verifying;
  std::uint64_t done;
  std::optional<std::uint64_t> total;
};

// One download world: a runtime, a client (on a manual clock when asked),
// a destination folder and the reports received.
struct World {
  runtime::Runtime rt;
  // Must stay declared before http. Members are built in this order, and the client is given a
  // pointer to this clock; on destruction the client goes first, while the clock still exists.
  std::unique_ptr<runtime::ManualClock> manual;
  HttpClient http;
  TempFolder out{"model-dl"};
  // Guards reports against callbacks from other threads. The tests read reports without it, which
  // is fine once run has returned.
  std::mutex mu;
  std::vector<Report> reports;
  // Lets another thread wait for the first report without taking the lock. It is raised after the
  // push, so a count of 1 means that the first report is already stored.
  std::atomic<int> report_count{0};

  explicit World(bool manual_clock = false)
      : manual(manual_clock ? std::make_unique<runtime::ManualClock>() : nullptr), http(options(manual.get())) {}
  static HttpClientOptions options(runtime::Clock* clock) {
    HttpClientOptions o;
    o.clock = clock;
    return o;
  }
  DownloadProgressFn progress() {
    // The callback keeps a pointer to this World, which must outlive the download. run blocks
    // until the download ends, so that holds for its callers.
    return [this](bool verifying, std::uint64_t done, std::optional<std::uint64_t> total) {
      std::lock_guard l(mu);
      reports.push_back({verifying, done, total});
      ++report_count;
    };
  }
  Status run(const DownloadPlan& plan, runtime::CancelToken cancel = {}) {
    return rt.block_on(download_model_files(rt, http, plan, std::move(cancel), progress()));
  }
  // The folder m isn't made by World. In FetchesChecksAndRenames nothing is written there
  // beforehand, so the download has to create it.
  fs::path dest(const std::string& name) const { return out.path / "m" / name; }
};

// Both optional values change what is checked: without a size a present file can't be recognised
// as complete, and without a digest no content is compared.
DownloadItem item(const FakeProvider& host, const std::string& path, const fs::path& dest,
                  std::optional<std::uint64_t> size, std::optional<std::string> sha = std::nullopt) {
  return DownloadItem{size, host.base() + path, dest, std::move(sha)};
}

// Keeps the GET requests, so that another kind of request in the host's log doesn't change the
// counts in the tests.
std::vector<json> gets(const FakeProvider& host) {
  std::vector<json> out;
  for (auto& r : host.requests())
    if (r["method"] == "GET") out.push_back(r);
  return out;
}

TEST(Download, EmptyPlanSucceedsWithoutReports) {
  World w;
  EXPECT_TRUE(w.run({}));
  EXPECT_TRUE(w.reports.empty());
}

TEST(Download, FetchesChecksAndRenames) {
  ModelHostFiles files;
  const std::string a = test_bytes(300000, 1), b = test_bytes(1234, 2);
  files.put("r/a.bin", a);
  files.put("r/b.json", b);
  FakeProvider host(model_host_options(files));
  World w;
  const DownloadPlan plan{item(host, "/r/a.bin", w.dest("a.bin"), a.size(), hex_of(a)),
                          item(host, "/r/b.json", w.dest("b.json"), b.size())};
  ASSERT_TRUE(w.run(plan));
  EXPECT_EQ(read(w.dest("a.bin")), a);
  EXPECT_EQ(read(w.dest("b.json")), b);
  EXPECT_FALSE(fs::exists(w.dest("a.bin.part")));
  // The first report comes at 0 bytes, before any progress, and the last one is a verifying report
  // at the full 300000 + 1234 = 301234 bytes.
  ASSERT_GE(w.reports.size(), 4u);
  EXPECT_FALSE(w.reports.front().verifying);
  EXPECT_EQ(w.reports.front().done, 0u);
  EXPECT_EQ(w.reports.front().total, a.size() + b.size());
  EXPECT_TRUE(w.reports.back().verifying);
  EXPECT_EQ(w.reports.back().done, a.size() + b.size());
  for (auto& r : gets(host)) EXPECT_TRUE(r["range"].is_null());
}

TEST(Download, PresentFileOfTheRightSizeIsSkippedWithoutARequest) {
  ModelHostFiles files;
  files.put("a", test_bytes(100, 1));
  files.put("b", test_bytes(50, 2));
  FakeProvider host(model_host_options(files));
  World w;
  // The size alone decides whether a file is skipped. The x's aren't what the host serves, and
  // they stay because the length is 100.
  write(w.dest("a"), std::string(100, 'x'));  // other content, same size
  write(w.dest("b"), std::string(50, 'y'));   // no size given: fetched again
  ASSERT_TRUE(w.run({item(host, "/a", w.dest("a"), 100), item(host, "/b", w.dest("b"), std::nullopt)}));
  EXPECT_EQ(read(w.dest("a")), std::string(100, 'x'));
  EXPECT_EQ(read(w.dest("b")), test_bytes(50, 2));
  auto requested = gets(host);
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0]["path"], "/b");
  EXPECT_FALSE(w.reports.front().verifying);
  // The skipped file counts as done from the start, so the progress begins at 100 and not at 0.
  EXPECT_EQ(w.reports.front().done, 100u);
  EXPECT_FALSE(w.reports.front().total);  // one item without size: no total
}

TEST(Download, ResumesAPartialFileWithARange) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(5000);
  files.put("f", bytes);
  FakeProvider host(model_host_options(files));
  World w;
  // These are the real first 1000 bytes. The digest covers the whole file, the part from the
  // earlier attempt included, so wrong bytes here would make the check fail.
  write(partial_download_path(w.dest("f")), bytes.substr(0, 1000));
  ASSERT_TRUE(w.run({item(host, "/f", w.dest("f"), bytes.size(), hex_of(bytes))}));
  EXPECT_EQ(read(w.dest("f")), bytes);
  auto requested = gets(host);
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0]["range"], "bytes=1000-");
  // Progress starts from what is already on disk, so a resumed download doesn't appear to begin
  // again.
  EXPECT_EQ(w.reports.front().done, 1000u);
}

TEST(Download, AServerIgnoringTheRangeRewritesFromTheStart) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(5000);
  files.put("f", bytes);
  FakeProvider host(model_host_options(files, {{"/f", {{"ignore_range", true}}}}));
  World w;
  // The z's are wrong on purpose. Appending the full body to them would give 6000 bytes and
  // another digest, so success shows that the partial file was overwritten.
  write(partial_download_path(w.dest("f")), std::string(1000, 'z'));
  ASSERT_TRUE(w.run({item(host, "/f", w.dest("f"), bytes.size(), hex_of(bytes))}));
  EXPECT_EQ(read(w.dest("f")), bytes);
  EXPECT_EQ(w.reports.front().done, 0u);
}

TEST(Download, APartialLongerThanTheFileIsDeletedFirst) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(500);
  files.put("f", bytes);
  FakeProvider host(model_host_options(files));
  World w;
  // 600 bytes can't be the start of a 500-byte file, so there is nothing to resume and the request
  // goes out without a range.
  write(partial_download_path(w.dest("f")), std::string(600, 'z'));
  ASSERT_TRUE(w.run({item(host, "/f", w.dest("f"), bytes.size())}));
  EXPECT_EQ(read(w.dest("f")), bytes);
  EXPECT_TRUE(gets(host).at(0)["range"].is_null());
}

TEST(Download, RefusedRanges) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(800);
  files.put("f", bytes);
  {
    // Partial already complete: the host refuses the range (416); the file
    // is finished from disk, checked by its digest.
    FakeProvider host(model_host_options(files));
    World w;
    // The partial file holds all 800 bytes, so a range would start at 800, one past the last byte.
    write(partial_download_path(w.dest("f")), bytes);
    ASSERT_TRUE(w.run({item(host, "/f", w.dest("f"), bytes.size(), hex_of(bytes))}));
    EXPECT_EQ(read(w.dest("f")), bytes);
    EXPECT_EQ(gets(host).size(), 1u);
    EXPECT_TRUE(w.reports.back().verifying);
  }
  {
    // Another length: fetched again from byte 0 without a range.
    FakeProvider host(model_host_options(files, {{"/f", {{"status", 416}, {"times", 1}}}}));
    // The host answers 416 once and then serves normally. With 300 of 800 bytes on disk the file
    // can't be finished locally, so the partial one is given up.
    World w;
    write(partial_download_path(w.dest("f")), bytes.substr(0, 300));
    ASSERT_TRUE(w.run({item(host, "/f", w.dest("f"), bytes.size(), hex_of(bytes))}));
    EXPECT_EQ(read(w.dest("f")), bytes);
    auto requested = gets(host);
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_EQ(requested[0]["range"], "bytes=300-");
    EXPECT_TRUE(requested[1]["range"].is_null());
  }
  {
    // Refused again on the second request: the other-status error.
    ui_language_set(std::uint8_t(1));
    // Without a times limit the host refuses again. One retry from byte 0 is made, and the second
    // 416 is reported instead of starting a loop.
    FakeProvider host(model_host_options(files, {{"/f", {{"status", 416}}}}));
    World w;
    write(partial_download_path(w.dest("f")), bytes.substr(0, 300));
    Status s = w.run({item(host, "/f", w.dest("f"), bytes.size())});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, codes::provider);
    EXPECT_EQ(s.error().message, "The model server responded with error 416. Try again later.");
    EXPECT_EQ(gets(host).size(), 2u);
    // The tests that follow compare Romanian messages, so the language has to go back to 0.
    ui_language_set(std::uint8_t(0));
  }
}

TEST(Download, StatusRefusals) {
  ModelHostFiles files;
  files.put("f", "x");
  FakeProvider host(model_host_options(files, {{"/err", {{"status", 500}}}}));
  World w;
  // A refusal by the server says nothing about the bytes already received. They must survive it,
  // so that a later attempt can resume.
  write(partial_download_path(w.dest("gone")), "keep");
  Status gone = w.run({item(host, "/gone", w.dest("gone"), 10)});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, codes::provider);
  EXPECT_EQ(gone.error().message, "Fișierul modelului nu mai există la sursă (404).");
  EXPECT_EQ(read(partial_download_path(w.dest("gone"))), "keep");
  Status err = w.run({item(host, "/err", w.dest("err"), 10)});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "Serverul de modele a răspuns cu eroarea 500. Reîncearcă mai târziu.");
}

TEST(Download, ABodyEndingShortIsKeptAndResumed) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(4000);
  files.put("f", bytes);
  // The body ends after 1500 bytes on the first request and is complete on the second, so running
  // the same plan twice shows both the break and the resumption.
  FakeProvider host(model_host_options(files, {{"/f", {{"end_after", 1500}, {"times", 1}}}}));
  World w;
  const DownloadPlan plan{item(host, "/f", w.dest("f"), bytes.size(), hex_of(bytes))};
  Status first = w.run(plan);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, codes::network);
  EXPECT_EQ(first.error().message,
            "Descărcarea s-a întrerupt (1500 din 4000 octeți). Reîncearcă; se va relua de unde a rămas.");
  EXPECT_EQ(read(partial_download_path(w.dest("f"))), bytes.substr(0, 1500));
  ASSERT_TRUE(w.run(plan));
  EXPECT_EQ(read(w.dest("f")), bytes);
  // The second request continues at 1500, exactly the length kept from the first run.
  EXPECT_EQ(gets(host).at(1)["range"], "bytes=1500-");
}

TEST(Download, APeerClosingEarlyIsAStreamErrorAndKeepsTheBytes) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(4000);
  files.put("f", bytes);
  // Here the connection breaks in the middle of the body, while end_after in the previous test
  // lets the body end early. The error comes from the transfer itself, and the 1000 bytes received
  // are still kept.
  FakeProvider host(model_host_options(files, {{"/f", {{"cut_after", 1000}}}}));
  World w;
  Status s = w.run({item(host, "/f", w.dest("f"), bytes.size())});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().code, codes::internal);
  EXPECT_NE(s.error().message.find("serverul de modele"), std::string::npos) << s.error().message;
  EXPECT_EQ(read(partial_download_path(w.dest("f"))), bytes.substr(0, 1000));
}

TEST(Download, OneByteTooManyDeletesThePartialFile) {
  ModelHostFiles files;
  // A single byte over the expected 1000 is enough. Unlike a short body, a long one can't be
  // mended by resuming, so the partial file is deleted and the next attempt starts from zero.
  files.put("f", test_bytes(1001));
  FakeProvider host(model_host_options(files));
  World w;
  Status s = w.run({item(host, "/f", w.dest("f"), 1000)});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::provider);
  EXPECT_EQ(s.error().message, "Fișierul primit este mai mare decât cel așteptat; l-am șters. Reîncearcă.");
  EXPECT_FALSE(fs::exists(partial_download_path(w.dest("f"))));
  EXPECT_FALSE(fs::exists(w.dest("f")));
}

TEST(Download, DigestsCompareWithoutCase) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(2000);
  files.put("f", bytes);
  FakeProvider host(model_host_options(files));
  std::string upper = hex_of(bytes);
  // The cast is needed because toupper is undefined for negative values, which a plain char may
  // hold.
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  World w;
  ASSERT_TRUE(w.run({item(host, "/f", w.dest("f"), bytes.size(), upper)}));
  EXPECT_EQ(read(w.dest("f")), bytes);
  // The digest of other content, then one character too few and one too many. The last two catch a
  // comparison that looks at a common prefix and ignores the length.
  for (const std::string& wrong : {hex_of("other"), hex_of(bytes).substr(0, 63), hex_of(bytes) + "0"}) {
    // A present file of the right size would be skipped without a look at its digest, so the one
    // from the successful run has to go. In later rounds there is nothing to remove, which isn't
    // an error.
    fs::remove(w.dest("f"));
    Status s = w.run({item(host, "/f", w.dest("f"), bytes.size(), wrong)});
    ASSERT_FALSE(s) << wrong;
    EXPECT_EQ(s.error().message,
              "Fișierul descărcat nu trece verificarea de integritate (SHA-256 diferit) și a fost șters. "
              "Reîncearcă descărcarea.");
    EXPECT_FALSE(fs::exists(partial_download_path(w.dest("f"))));
    EXPECT_FALSE(fs::exists(w.dest("f")));
  }
}

TEST(Download, ACancelKeepsTheBytesReceived) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(10000);
  files.put("f", bytes);
  // The host sends 3000 bytes and then holds the connection for a minute, so the download can't
  // finish by itself before the cancel.
  FakeProvider host(model_host_options(files, {{"/f", {{"stall_after", 3000}, {"stall_ms", 60000}}}}));
  World w;
  runtime::CancelToken cancel;
  std::thread canceller([&] {
    // Once the first bytes are in, the transfer is parked on the stall.
    while (w.report_count.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first report may come when the file opens, before the body has arrived. The pause gives
    // the 3000 bytes time to reach the disk, since their number is checked exactly below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.cancel();
  });
  // The token is passed as a copy, yet cancelling the original stops the download, so the copies
  // share one state.
  Status s = w.run({item(host, "/f", w.dest("f"), bytes.size(), hex_of(bytes))}, cancel);
  // Joined before the first ASSERT, because leaving the test with a thread still joinable would
  // end the whole process.
  canceller.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::cancelled);
  EXPECT_EQ(read(partial_download_path(w.dest("f"))), bytes.substr(0, 3000));
  // A token cancelled before the plan starts: no request at all.
  const std::size_t before = gets(host).size();
  EXPECT_EQ(w.run({item(host, "/f", w.dest("f"), bytes.size())}, cancel).error().code, codes::cancelled);
  EXPECT_EQ(gets(host).size(), before);
}

// The client waits for the next piece on its own clock: 59 s of silence
// pass, 60 s end the download.
TEST(Download, SilenceLimitIsSixtySecondsOnTheClientsClock) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(3000);
  files.put("f", bytes);
  for (const auto& [silence, fails] : {std::pair{std::chrono::seconds(59), false}, {std::chrono::seconds(60), true}}) {
    // The host really pauses for 1.5 s, while the client measures silence on the manual clock. A
    // minute of silence can thus be tested in a moment, and in the 59 s case the body still
    // arrives.
    FakeProvider host(model_host_options(files, {{"/f", {{"stall_after", 0}, {"stall_ms", 1500}}}}));
    World w(true);
    std::optional<Status> result;
    // run blocks, so it gets a thread of its own while this one moves the clock. result is read
    // after the join, so it needs no lock.
    std::thread runner([&] { result = w.run({item(host, "/f", w.dest("f"), bytes.size())}); });
    while (w.report_count.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The clock may move only once the client is waiting on it. An advance made earlier would pass
    // before the time limit had been set, and the 60 s case would not fail.
    EXPECT_TRUE(w.manual->wait_pending(1));
    w.manual->advance(silence);
    runner.join();
    ASSERT_TRUE(result);
    if (fails) {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().code, codes::timeout);
      EXPECT_EQ(result->error().message,
                "Descărcarea s-a blocat (niciun octet în 60 s). Reîncearcă; se va relua de unde a rămas.");
    } else {
      EXPECT_TRUE(*result) << result->error().text();
      EXPECT_EQ(read(w.dest("f")), bytes);
    }
  }
}

TEST(Download, ProgressIsReportedAtMostFourTimesASecond) {
  ModelHostFiles files;
  // 8 << 20 is 8 MiB, and the host pauses halfway through at 4 MiB.
  const std::string bytes = test_bytes(8 << 20);
  files.put("f", bytes);
  // Slow enough to take about a second and a half.
  FakeProvider host(model_host_options(files, {{"/f", {{"stall_after", 4 << 20}, {"stall_ms", 1500}}}}));
  World w;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(w.run({item(host, "/f", w.dest("f"), bytes.size())}));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // Reports of the verifying phase are left out, since the limit checked here concerns the
  // transfer. With 1600 ms elapsed the bound is 1 + 6 + 1 = 8, where the last 1 allows for a
  // report at the edge of an interval.
  int streaming = 0;
  for (const Report& r : w.reports) streaming += r.verifying ? 0 : 1;
  // One report when the file opens, then at most one per 250 ms.
  EXPECT_LE(streaming, 1 + int(elapsed / 250) + 1);
  // Progress must not run backwards, not even when the phase changes from transfer to verifying.
  for (std::size_t i = 1; i < w.reports.size(); ++i) EXPECT_GE(w.reports[i].done, w.reports[i - 1].done);
}

TEST(Download, RedirectsToAnotherPortAreFollowedWithTheRangeOthersRefused) {
  ModelHostFiles files;
  const std::string bytes = test_bytes(3000);
  files.put("real/f", bytes);
  FakeProvider target(model_host_options(files));
  FakeProvider front(model_host_options(
      files, {{"/f", {{"redirect", target.base() + "/real/f"}}}, {"/ftp", {{"redirect", "ftp://127.0.0.1/real/f"}}},
              {"/loop", {{"redirect", "/loop"}}}}));
  World w;
  // With 1000 bytes on disk the first request carries a range. The host behind the redirect must
  // receive it too, or it would send the file from the start.
  write(partial_download_path(w.dest("f")), bytes.substr(0, 1000));
  ASSERT_TRUE(w.run({item(front, "/f", w.dest("f"), bytes.size(), hex_of(bytes))}));
  EXPECT_EQ(read(w.dest("f")), bytes);
  ASSERT_EQ(gets(target).size(), 1u);
  EXPECT_EQ(gets(target)[0]["range"], "bytes=1000-");

  // A redirect to another scheme isn't followed. The 302 itself is then treated as the server's
  // answer and appears in the error message.
  Status ftp = w.run({item(front, "/ftp", w.dest("g"), 10)});
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().code, codes::provider);
  EXPECT_NE(ftp.error().message.find("302"), std::string::npos);
  Status loop = w.run({item(front, "/loop", w.dest("h"), 10)});
  ASSERT_FALSE(loop);
  std::size_t loops = 0;
  for (auto& r : gets(front)) loops += r["path"] == "/loop" ? 1 : 0;
  // The first request plus the permitted number of redirects, after which the download gives up.
  EXPECT_EQ(loops, 1u + kMaxRedirects);
}

TEST(FileJobs, HashCopyRemove) {
  runtime::Runtime rt;
  TempFolder dir;
  write(dir.path / "empty", "");
  auto sha = rt.block_on(file_sha256_job(rt, dir.path / "empty"));
  ASSERT_TRUE(sha);
  // The well-known SHA-256 of empty input: an empty file is hashed like any other and isn't an
  // error.
  EXPECT_EQ(sha256_hex((*sha)->digest()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The odd 17 bytes after 3 MiB leave a short last piece, which a reader working in blocks must
  // not lose.
  const std::string big = test_bytes((3 << 20) + 17);
  write(dir.path / "big", big);
  EXPECT_EQ(sha256_hex((*rt.block_on(file_sha256_job(rt, dir.path / "big")))->digest()), hex_of(big));
  auto missing = rt.block_on(file_sha256_job(rt, dir.path / "nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, codes::io);

  // The target already exists with other content, and the copy replaces it.
  write(dir.path / "target", "old");
  ASSERT_TRUE(rt.block_on(model_file_copy_job(rt, dir.path / "big", dir.path / "target")));
  EXPECT_EQ(read(dir.path / "target"), big);
  EXPECT_EQ(rt.block_on(model_file_copy_job(rt, dir.path / "nothing", dir.path / "t2")).error().code, codes::io);

  write(dir.path / "model" / "sub" / "x", "x");
  ASSERT_TRUE(rt.block_on(model_dir_remove_job(rt, dir.path / "model")));
  EXPECT_FALSE(fs::exists(dir.path / "model"));
  // Removing a folder that is already gone is an io error and not a silent success, so a caller
  // that doesn't mind must handle it.
  Status again = rt.block_on(model_dir_remove_job(rt, dir.path / "model"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, codes::io);
}

TEST(FileJobs, ADeadWorkerBecomesTheStartersInternalError) {
  runtime::Runtime rt;
  // The exception is thrown on the worker and must not escape there. It reaches the starter as an
  // internal error whose message is a fixed text followed by the exception's own.
  auto r = rt.block_on(run_blocking(rt, []() -> Status { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, codes::internal);
  EXPECT_EQ(r.error().message, "operație întreruptă: boom");
  // The third argument replaces that fixed text, so the message can say which operation failed.
  auto h = rt.block_on(
      run_blocking(rt, []() -> Status { throw std::runtime_error("disk"); }, texts::kFileCheckFailed));
  EXPECT_EQ(h.error().message, "verificarea fișierului: disk");
}

}  // namespace
}  // namespace corvane::local_models
