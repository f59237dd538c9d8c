// The deletion commands on a real SQLite file and a temporary data folder:
// which calls go, which files and log lines go with them, the preview, the
// progress reports and the events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "call_deletion/deletion_fixture.hpp"
#include "commands/calls/delete.hpp"
#include "engine/live_calls.hpp"
#include "base/log.hpp"
#include "retention/files.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using commands::DeleteProgressThrottle;

class CallDeleteTest : public DeletionTest {
 protected:
  // What a deletion announces once calls may have changed; the id is null because the event is
  // about the calls as a whole.
  const std::string data_changed = R"({"entity":"calls","id":null})";
};

// Page fields are not criteria, so all three filters mean the whole history and also clear files
// that belong to no call. The two recordings removed are done0001.wav and the orphan, 1000 + 100
// bytes.
TEST_F(CallDeleteTest, AWholeHistorySelectionSweepsOrphansAndKeepsTheLiveCallsRecording) {
  for (const std::string filter : {"{}", R"({"page":3})", R"({"page_size":10,"page":1})"}) {
    SCOPED_TRACE(filter);
    add_call({.id = "live0001", .started_at = 10, .status = "live"});
    add_call({.id = "done0001", .started_at = 20, .recording = rec("done0001.wav").string()});
    add_call({.id = "done0002", .started_at = 30, .from = std::nullopt});
    write_bytes(rec("live0001.wav"), 500);
    write_bytes(rec("done0001.wav"), 1000);
    write_bytes(rec("orphan.wav"), 100);
    // Each round must see only its own events.
    events_->clear();
    const std::string answer = run("call_delete_where", R"({"selection":{"kind":"filter","filter":)" + filter + "}}");
    EXPECT_EQ(answer, R"({"deleted":2,"live_skipped":1,"recordings_removed":2,"bytes_freed":1100})");
    EXPECT_EQ(ids(), "live0001");
    EXPECT_TRUE(fs::exists(rec("live0001.wav")));
    EXPECT_FALSE(fs::exists(rec("orphan.wav")));
    ASSERT_FALSE(events().empty());
    // Only the last event is fixed; others may come before it.
    EXPECT_EQ(events().back(), (std::pair<std::string, std::string>{"data:changed", data_changed}));
    // The command keeps the live row, which would clash with the same id in the next round.
    exec("DELETE FROM calls");
  }
}

// A single real criterion makes the selection partial, and the file without a call then stays on
// disk.
TEST_F(CallDeleteTest, AFilterWithACriterionLeavesOrphansAlone) {
  add_call({.id = "done0001", .started_at = 20, .source = "sip"});
  add_call({.id = "done0002", .started_at = 30});
  write_bytes(rec("orphan.wav"), 100);
  EXPECT_EQ(run("call_delete_where", R"({"selection":{"kind":"filter","filter":{"source":"sip"}}})"),
            R"({"deleted":1,"live_skipped":0,"recordings_removed":0,"bytes_freed":0})");
  EXPECT_EQ(ids(), "done0002");
  EXPECT_TRUE(fs::exists(rec("orphan.wav")));
}

TEST_F(CallDeleteTest, ACallersSelectionReachesTheCallersCallsThatTheFilterLetsThrough) {
  // One caller with five calls, two of them before the filter's start.
  for (int i = 0; i < 5; ++i) add_call({.id = "same000" + std::to_string(i), .started_at = i < 2 ? 100 : 1000 + i});
  add_call({.id = "othr0001", .started_at = 2000, .from = "+40722999999"});
  add_call({.id = "nokey001", .started_at = 2000, .from = std::nullopt});
  add_call({.id = "nokey002", .started_at = 2000, .from = std::nullopt});
  // The listed call stands for its caller, so same0002 and same0003 go with it. The calls at 100
  // ms lie before `from_ms` and survive, although the caller is the same.
  const std::string sel = R"({"selection":{"kind":"callers","call_ids":["same0004"],"filter":{"from_ms":500}}})";
  const auto preview = parse(run("call_delete_preview", sel));
  EXPECT_EQ(preview["calls"], 3);
  EXPECT_EQ(preview["people"], 1);
  EXPECT_EQ(run("call_delete_where", sel), R"({"deleted":3,"live_skipped":0,"recordings_removed":0,"bytes_freed":0})");
  EXPECT_EQ(ids(), "nokey001,nokey002,othr0001,same0000,same0001");
  // A listed call without a caller key stands for itself only.
  EXPECT_EQ(run("call_delete_where", R"({"selection":{"kind":"callers","call_ids":["nokey001"],"filter":{}}})"),
            R"({"deleted":1,"live_skipped":0,"recordings_removed":0,"bytes_freed":0})");
  EXPECT_EQ(ids(), "nokey002,othr0001,same0000,same0001");
}

// test0001 has no stored path, yet its file is counted, because a file named after the call's id
// is a candidate too. The three people are one caller and two calls without a number, each counted
// by itself.
TEST_F(CallDeleteTest, ThePreviewCountsWhatTheDeletionThenDoes) {
  add_call({.id = "live0001", .started_at = 10, .status = "live"});
  add_call({.id = "done0001", .started_at = 20, .recording = rec("done0001.wav").string()});
  add_call({.id = "test0001", .started_at = 30, .source = "test_chat", .from = std::nullopt});
  add_call({.id = "test0002", .started_at = 40, .source = "test_voice", .from = std::nullopt});
  write_bytes(rec("done0001.wav"), 1000);
  write_bytes(rec("test0001.wav"), 2000);
  write_bytes(rec("live0001.wav"), 300);
  const std::string sel = R"({"selection":{"kind":"ids","ids":["live0001","done0001","test0001","test0002"]}})";
  EXPECT_EQ(run("call_delete_preview", sel),
            R"({"calls":3,"tests":2,"recordings":2,"recording_bytes":3000,"live_skipped":1,"people":3})");
  // A preview changes nothing and so announces nothing.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(run("call_delete_where", sel),
            R"({"deleted":3,"live_skipped":1,"recordings_removed":2,"bytes_freed":3000})");
  EXPECT_EQ(ids(), "live0001");
}

// One live or unknown id refuses the whole list, so done0001 is still there after both attempts.
// This differs from `call_delete_where`, which skips live calls and deletes the rest.
TEST_F(CallDeleteTest, CallDeleteRefusesALiveCallOrAnUnknownOneAndDeletesNothing) {
  add_call({.id = "live0001", .started_at = 10, .status = "live"});
  add_call({.id = "done0001", .started_at = 20});
  EXPECT_EQ(run("call_delete", R"({"ids":["live0001","done0001"]})"),
            R"({"code":"invalid_input","message":"A call in progress can't be deleted."})");
  EXPECT_EQ(run("call_delete", R"({"ids":["done0001","zzzzzzzz"]})"),
            R"({"code":"not_found","message":"The call doesn't exist."})");
  EXPECT_EQ(ids(), "done0001,live0001");
  EXPECT_TRUE(events().empty());
  // An empty list succeeds, and still sends the change event.
  EXPECT_EQ(run("call_delete", R"({"ids":[]})"), "0");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].second, data_changed);
  write_bytes(rec("done0001.wav"), 10);
  EXPECT_EQ(run("call_delete", R"({"ids":["done0001"]})"), "1");
  EXPECT_EQ(ids(), "live0001");
  EXPECT_FALSE(fs::exists(rec("done0001.wav")));
}

// Only the `discard` setting lets this command delete; with `keep` or `day` it answers 0 and stays
// silent. Even then it passes over tele0001, a phone call, and test0002, a test still live.
TEST_F(CallDeleteTest, TestDiscardFollowsTheTestRetentionSetting) {
  add_call({.id = "test0001", .started_at = 10, .source = "test_voice"});
  add_call({.id = "tele0001", .started_at = 20});
  add_call({.id = "test0002", .started_at = 30, .source = "test_chat", .status = "live"});
  const std::string args = R"({"ids":["test0001","tele0001","test0002"]})";
  for (auto mode : {TestRetention::keep, TestRetention::day}) {
    Settings s = app_state_settings(state());
    s.test_retention = mode;
    ASSERT_TRUE(app_state_save_settings(state(), s));
    EXPECT_EQ(run("call_test_discard", args), "0");
  }
  EXPECT_TRUE(events().empty());
  Settings s = app_state_settings(state());
  s.test_retention = TestRetention::discard;
  ASSERT_TRUE(app_state_save_settings(state(), s));
  write_bytes(rec("test0001.wav"), 10);
  EXPECT_EQ(run("call_test_discard", args), "1");
  EXPECT_EQ(ids(), "tele0001,test0002");
  EXPECT_FALSE(fs::exists(rec("test0001.wav")));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(run("call_test_discard", R"({"ids":[]})"), "0");
}

// Each call has two candidates, the stored path and the file named after its id. Here both are the
// same file: progress runs to 2, but the file and its 1000 bytes are counted once.
TEST_F(CallDeleteTest, AStoredRecordingThatIsTheCallsOwnFileCountsOnceWhileTheTotalCountsBothCandidates) {
  add_call({.id = "done0001", .started_at = 20, .recording = rec("done0001.wav").string()});
  write_bytes(rec("done0001.wav"), 1000);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto r = commands::call_history_purge(
      state(), CallSelection{CallSelectionIds{{"done0001"}}},
      [&](std::uint64_t d, std::uint64_t t) { reports.emplace_back(d, t); });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (CallDeleteResult{1, 0, 1, 1000}));
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 2}}));
}

// The first wait counts from the throttle's creation. With steps of 60 ms, 50 arrives at 60 ms and
// is dropped, 100 arrives at 120 ms and passes, and 120 passes as the end, though only 60 ms
// later.
TEST_F(CallDeleteTest, ProgressOf120CandidatesReportsAt50And100OnlyAfter100MsAndAlwaysAtTheEnd) {
  struct Case {
    std::chrono::milliseconds step;  // time passing between two reports
    std::vector<std::uint64_t> emitted;
  };
  for (const Case& c : {Case{std::chrono::milliseconds(150), {50, 100, 120}},
                        Case{std::chrono::milliseconds(60), {100, 120}},
                        Case{std::chrono::milliseconds(0), {120}}}) {
    auto now = std::chrono::steady_clock::time_point{};
    std::vector<std::uint64_t> emitted;
    // The clock is passed in and moved by hand, so the test neither sleeps nor depends on the
    // machine's speed.
    DeleteProgressThrottle throttle([&](std::uint64_t d, std::uint64_t) { emitted.push_back(d); },
                                    [&] { return now; });
    for (std::uint64_t done : {50, 100, 120}) {
      now += c.step;
      throttle(done, 120);
    }
    EXPECT_EQ(emitted, c.emitted) << c.step.count();
  }
  // The file side reports every 50 candidates and at the end.
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    // Eight characters, such as call0007, and the terminating zero.
    char id[9];
    std::snprintf(id, sizeof id, "call%04d", i);
    ids.emplace_back(id);
    add_call({.id = id, .started_at = i, .recording = rec(std::string(id) + ".wav").string()});
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto r = commands::call_history_purge(state(), CallSelection{CallSelectionIds{ids}},
                                        [&](std::uint64_t d, std::uint64_t t) { reports.emplace_back(d, t); });
  ASSERT_TRUE(r);
  // Sixty calls with two candidates each make 120, even though none of the files exist. The purge
  // passes on every report; no throttle stands between it and this callback.
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{50, 120}, {100, 120}, {120, 120}}));
}

TEST_F(CallDeleteTest, LogLinesNamingADeletedCallAsAWordGoAndTheOthersStay) {
  add_call({.id = "done0001", .started_at = 20});
  add_call({.id = "kept0001", .started_at = 30});
  // The id must stand alone and in the same case to count: a letter attached on either side,
  // capitals or a shorter id leave the line in place.
  const std::string kept =
      "longer done0001x\nxdone0001 before\nDONE0001 case\ndone000 short\nkept0001 stays\nnon-ASCII éDONE0001é\n";
  // 17 is the length of the first kept line with its line feed, so the lines to delete sit at the
  // start, in the middle and at the end. They cover several kinds of punctuation, a carriage
  // return, and a last line without a line feed.
  write_text(state().dirs.logs / "app.log",
             "a done0001 b\n" + kept.substr(0, 17) + "id=done0001,\n\"done0001\"\r\n[done0001]\n(done0001):\n" +
                 kept.substr(17) + "last:done0001");
  EXPECT_EQ(run("call_delete", R"({"ids":["done0001"]})"), "1");
  // The kept lines must come back byte for byte and in their old order.
  EXPECT_EQ(read_all(state().dirs.logs / "app.log"), kept);
}

// The whole-history selection starts the sweep. Only old.wav may go: fresh001.wav belongs to a
// call known to the live registry alone, and new.wav is protected by having just been written,
// although no call names it.
TEST_F(CallDeleteTest, TheSweepKeepsFilesOfCallsThatStartWhileItRuns) {
  add_call({.id = "done0001", .started_at = 20});
  write_bytes(rec("old.wav"), 10);
  // A call live in the registry whose row is not yet visible, and a file
  // written as the sweep starts.
  state().engine.sessions->live_call_register(engine::LiveCallEntry{.session_key = "s-1", .call_id = "fresh001"});
  write_bytes(rec("fresh001.wav"), 10);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command runs.
  std::ofstream(rec("new.wav")) << "x";
  EXPECT_EQ(run("call_delete_where", R"({"selection":{"kind":"filter","filter":{}}})"),
            R"({"deleted":1,"live_skipped":0,"recordings_removed":1,"bytes_freed":10})");
  EXPECT_FALSE(fs::exists(rec("old.wav")));
  EXPECT_TRUE(fs::exists(rec("fresh001.wav")));
  EXPECT_TRUE(fs::exists(rec("new.wav")));
}

}  // namespace
}  // namespace corvane::testing
