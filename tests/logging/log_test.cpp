/*
 * Drives the logger through init() and the level functions, then judges it by the bytes in its
 * file or by the records a Capture collected. The logger's configuration is one state for the
 * whole process, so both fixtures and the level test finish by calling init() with a configuration
 * that sets no file. LogFile starts each test without its folder, and start() points the logger
 * into it. SipDebug prepares a data folder and puts back the environment variables its tests
 * change. The target and outside-text tables call text functions directly and need no setup.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "base/log_text.hpp"
#include "util/datetime.hpp"

namespace corvane::log {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests in one process share
    // the name, so leftovers are removed first.
    dir_ = fs::temp_directory_path() / ("corvane-log-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    file_ = dir_ / "logs" / "Corvane.log";
  }
  void TearDown() override {
    // Moves the logger off file_ before its folder is deleted.
    init(LogConfig{.to_stdout = false});
    fs::remove_all(dir_);
  }
  void start(std::uintmax_t cap = kLogFileCap) {
    LogConfig c;
    c.to_stdout = false;
    c.file = file_;
    c.file_cap = cap;
    init(c);
  }
  fs::path dir_;
  fs::path file_;
};

// The sequence number written in a record line, or -1.
long sequence_of(const std::string& line) {
  // Offsets are in bytes, and "â" takes two in UTF-8, so the prefix is measured with size() and
  // not counted by hand. stol reads decimal and stops at the first non-digit: "00012 xxx" gives
  // 12.
  auto at = line.find("rând #");
  if (at == std::string::npos) return -1;
  return std::stol(line.substr(at + std::string("rând #").size()));
}

TEST_F(LogFile, CapKeepsTheNewestLines) {
  start();
  // Records of one fixed length, so the bytes written are known exactly.
  info("engine/session", "rând #{:05} {}", 0, std::string(60, 'x'));
  // Read right after the first call, so a record must have reached the file by the time info()
  // returns. The size includes the line end.
  const std::uintmax_t record = fs::file_size(file_);
  long n = 1;
  // Goes past the cap once but stays below twice the cap, so exactly one restart happens. With
  // records of 150 bytes the loop stops at n = 300, having written numbers 0 to 299.
  for (; std::uintmax_t(n) * record < 45000; ++n) info("engine/session", "rând #{:05} {}", n, std::string(60, 'x'));
  const long last = n - 1;
  EXPECT_LE(fs::file_size(file_), kLogFileCap);
  auto lines = read_lines(file_);
  ASSERT_FALSE(lines.empty());
  // Whole records, consecutive, ending with the newest one.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size() + 1, record) << lines[i];
    EXPECT_EQ(sequence_of(lines[i]), last - long(lines.size() - 1 - i)) << lines[i];
  }
  // The file was started afresh when the next record would not fit, so it
  // holds exactly the records written since.
  const long per_file = long(kLogFileCap / record);
  // With 150-byte records and a cap of 40000, 266 records fit; of the 300 written, 34 remain,
  // numbered 266 to 299.
  EXPECT_EQ(long(lines.size()), n - per_file);
}

TEST_F(LogFile, RestartsWhenTheNextRecordWouldPassTheCap) {
  fs::create_directories(file_.parent_path());
  // 39990 letters and the line end make 39991 bytes, which leaves no room for a whole record. The
  // folder is created by hand because this write comes before the logger starts.
  std::ofstream(file_, std::ios::binary) << std::string(39990, 'o') << '\n';  // from an earlier run
  start();
  warn("db", "după repornire");
  auto content = read_all(file_);
  EXPECT_EQ(content.find("oooooooo"), std::string::npos);
  EXPECT_NE(content.find("după repornire"), std::string::npos);

  // Below the cap an earlier run's lines are kept and added to.
  fs::remove(file_);
  std::ofstream(file_, std::ios::binary) << "vechi\n";
  // The second init makes the logger take up the file as it now stands, with 6 bytes in it,
  // instead of the one just removed.
  start();
  warn("db", "nou");
  auto lines = read_lines(file_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "vechi");
}

TEST_F(LogFile, RecordLongerThanTheCapIsCut) {
  start(200);
  info("", "{}", std::string(1000, 'z'));
  auto content = read_all(file_);
  EXPECT_LE(content.size(), 200u);
  ASSERT_FALSE(content.empty());
  // The cut has to leave room for the line end within the 200 bytes, or the next record would run
  // on in the same line.
  EXPECT_EQ(content.back(), '\n');
  info("", "scurt");
  EXPECT_NE(read_all(file_).find("scurt"), std::string::npos);
  EXPECT_LE(fs::file_size(file_), 200u);
}

TEST_F(LogFile, ConcurrentWritersStayUnderTheCapWithWholeLines) {
  // The 2000 records come to more than 70000 bytes, so the file restarts many times while the four
  // threads compete. A record torn by a restart or mixed with another would fail the checks on the
  // start or the target of its line.
  start(5000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) info("server", "fir {} rând #{}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(fs::file_size(file_), 5000u);
  for (const auto& line : read_lines(file_)) {
    EXPECT_TRUE(line.starts_with("[")) << line;
    EXPECT_NE(line.find("[corvane_lib::server] fir "), std::string::npos) << line;
  }
}

TEST_F(LogFile, LinesCarryUtcTimeLevelAndTarget) {
  start();
  // An offset of 0 gives UTC, and the first 10 characters are the date. It is taken before and
  // after the call so that a record written around midnight matches one of the two.
  const std::string before = format_datetime_local(now_ms(), 0).substr(0, 10);
  error("engine/session", "apel {} închis", 7);
  const std::string after = format_datetime_local(now_ms(), 0).substr(0, 10);
  auto lines = read_lines(file_);
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  EXPECT_TRUE(l.starts_with("[" + before) || l.starts_with("[" + after)) << l;
  EXPECT_NE(l.find(" UTC] [error] [corvane_lib::engine::session] apel 7 închis"), std::string::npos) << l;
}

TEST(LogLevels, ModuleLevelsApplyToSubModules) {
  LogConfig c;
  c.to_stdout = false;
  // The nested entry is deliberately looser than its parent: the longest matching module decides,
  // not the strictest level.
  c.module_levels = {{"telephony/sip", Level::warn}, {"telephony/sip/ua", Level::trace}};
  init(c);
  struct Case { Level level; const char* module; bool on; };
  const Case cases[] = {
      {Level::info, "db", true},
      {Level::debug, "db", false},
      {Level::info, "", true},
      {Level::info, "telephony/sip", false},
      {Level::warn, "telephony/sip", true},
      {Level::info, "telephony/sip/call", false},
      {Level::trace, "telephony/sip/ua", true},      // the longer module wins
      {Level::trace, "telephony/sip/ua/tx", true},
      {Level::info, "telephony/sipx", true},         // not a sub-module
      {Level::info, "telephony", true},
  };
  // A module without an entry takes the level of its nearest listed parent, so
  // "telephony/sip/call" is held to warn. Matching goes by whole path parts, which is why
  // "telephony/sipx" falls back to the default level, info.
  for (const auto& k : cases) EXPECT_EQ(enabled(k.level, k.module), k.on) << k.module << " " << int(k.level);

  Capture cap;
  debug("db", "ascuns");
  warn("telephony/sip/call", "vizibil");
  info("telephony/sip/call", "ascuns");
  auto records = cap.records();
  // Two of the three calls are below their module's level, so a Capture sees records after the
  // level filter, not each call made.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "corvane_lib::telephony::sip::call");
  EXPECT_EQ(records[0].text, "vizibil");
  // Drops the module levels, which would otherwise stay in force for later tests in this process.
  init(LogConfig{.to_stdout = false});
}

TEST(LogTargets, Table) {
  struct Case { const char* module; const char* target; };
  const Case cases[] = {{"", "corvane_lib"},
                        {"db", "corvane_lib::db"},
                        {"engine/session", "corvane_lib::engine::session"},
                        {"telephony/sip/ua", "corvane_lib::telephony::sip::ua"}};
  // An empty module gives the bare root, with no "::" left at its end.
  for (const auto& c : cases) EXPECT_EQ(target_of(c.module), c.target);
}

// Outside text as log lines hold it: one line, printable, short.
TEST(LogOutsideText, Table) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // After the line feed comes text shaped like a log record, then a terminal escape sequence.
  // Written raw, it would show as a record of its own.
  const std::string forged = "CA1\n2026-12-29T05:00:00.000Z INFO corvane_lib: fals\x1b[2J";
  const Case cases[] = {
      {"CA0123456789abcdef", 200, "CA0123456789abcdef"},
      {"", 200, ""},
      {forged, 200, "CA1\\n2026-12-29T05:00:00.000Z INFO corvane_lib: fals\\x1b[2J"},
      {"a\rb\tc\\n", 200, "a\\rb\\tc\\\\n"},
      {std::string("nul\0del\x7f", 8), 200, "nul\\x00del\\x7f"},
      {"Ștefan — apel în așteptare", 200, "Ștefan — apel în așteptare"},
      {"c1\xc2\x85" "sep\xe2\x80\xa8" "bidi\xe2\x80\xae", 200, "c1\\u{0085}sep\\u{2028}bidi\\u{202e}"},
      {"bad\xff\xc3(", 200, "bad\\xff\\xc3("},
      {"\xed\xa0\x80", 200, "\\xed\\xa0\\x80"},  // a surrogate is no UTF-8
      {"abcdef", 3, "abc…"},
      {"ăîșțâ", 4, "ăîșț…"},
      {"abc", 3, "abc"},
      {"\n\n\n\n", 2, "\\n\\n…"},
  };
  for (const auto& c : cases) {
    const std::string got = outside_text(c.in, c.limit);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_EQ(got.find_first_of("\n\r\x1b"), std::string::npos) << got;
  }
  // The default limit applies here. Each 'x' is one byte, so the size is the limit plus the bytes
  // of "…".
  EXPECT_EQ(outside_text(std::string(500, 'x')).size(), kOutsideTextLimit + std::string("…").size());
}

// A whole message from outside (a SIP debug trace): each of its lines
// escaped and indented, the line ends alone kept, nothing cut.
TEST(LogOutsideLines, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // CRLF and a lone LF both end a line, but a lone CR is escaped as text. A line end at the very
  // end opens no further line, a blank line in the middle keeps its indent, and empty input still
  // gives the indent.
  const Case cases[] = {
      {"INVITE sip:1@x SIP/2.0\r\nFrom: \"A\x1b" "c\u202e\" <sip:1@x>\r\n\r\nv=0\r\n",
       "  INVITE sip:1@x SIP/2.0\n  From: \"A\\x1bc\\u{202e}\" <sip:1@x>\n  \n  v=0"},
      {"SIP/2.0 200 O\rK\t\nlast", "  SIP/2.0 200 O\\rK\\t\n  last"},
      {"one", "  one"},
      {"", "  "},
      {std::string(500, 'x'), "  " + std::string(500, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(outside_lines(c.in, "  "), c.out) << c.in;
}

class SipDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() / ("corvane-sip-" + std::to_string(::getpid()));
    fs::remove_all(data_);
    fs::create_directories(data_);
    save("CORVANE_SIP_DEBUG");
    save("CORVANE_DATA_DIR");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // The optional tells a variable that was unset from one set to "". Restoring the first as ""
      // would switch SIP debugging on, since an empty value counts.
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
    init(LogConfig{.to_stdout = false});
    fs::remove_all(data_);
  }
  void save(const char* name) {
    const char* v = std::getenv(name);
    // The text is copied at once, because a later setenv may invalidate the pointer from getenv.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  fs::path data_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SipDebug, SwitchTable) {
  fs::path with_file = data_ / "a", with_dir = data_ / "b", without = data_ / "c";
  fs::create_directories(with_file);
  std::ofstream(with_file / "sip-debug") << "";
  fs::create_directories(with_dir / "sip-debug");
  fs::create_directories(without);
  struct Case { const char* env; std::optional<fs::path> folder; bool on; };
  const Case cases[] = {
      {"", without, true},         // present with an empty value
      {"1", without, true},
      {"0", std::nullopt, true},   // any value counts
      {nullptr, with_file, true},
      {nullptr, with_dir, true},   // a folder counts as well
      {nullptr, without, false},
      {nullptr, std::nullopt, false},
      {nullptr, fs::path(), false},
      {nullptr, data_ / "missing", false},
  };
  for (const auto& c : cases) {
    // Either source is enough on its own. No folder, an empty path and a folder that does not
    // exist all count as off.
    EXPECT_EQ(sip_debug_switch(c.env, c.folder), c.on)
        << (c.env ? c.env : "(unset)") << " " << (c.folder ? c.folder->string() : "(none)");
  }
}

TEST_F(SipDebug, ReadFromTheEnvironmentAndTheDataFolder) {
  // Points the lookup at the test's own folder, so a "sip-debug" entry in a real data folder
  // cannot affect the result.
  setenv("CORVANE_DATA_DIR", data_.c_str(), 1);
  unsetenv("CORVANE_SIP_DEBUG");
  EXPECT_FALSE(sip_debug_switch_from_environment());
  setenv("CORVANE_SIP_DEBUG", "", 1);
  EXPECT_TRUE(sip_debug_switch_from_environment());
  unsetenv("CORVANE_SIP_DEBUG");
  std::ofstream(data_ / "sip-debug") << "";
  EXPECT_TRUE(sip_debug_switch_from_environment());
}

TEST_F(SipDebug, StandardConfigurationSetsTheSipStackLevel) {
  for (bool on : {false, true}) {
    LogConfig c = standard_config(data_, on);
    EXPECT_EQ(c.file, data_ / "logs" / "Corvane.log");
    EXPECT_EQ(c.file_cap, 40000u);
    EXPECT_TRUE(c.to_stdout);
    // Checked as true first, then turned off so that the test does not print its records.
    c.to_stdout = false;
    init(c);
    // With the switch on the SIP stack logs from debug, with it off from warn; trace stays off
    // both ways.
    EXPECT_EQ(enabled(Level::debug, kSipStackModule), on);
    EXPECT_EQ(enabled(Level::info, kSipStackModule), on);
    EXPECT_TRUE(enabled(Level::warn, kSipStackModule));
    EXPECT_FALSE(enabled(Level::trace, kSipStackModule));
    EXPECT_FALSE(enabled(Level::info, kWindowModule));
    EXPECT_FALSE(enabled(Level::info, kWebViewModule));
    EXPECT_TRUE(enabled(Level::warn, kWebViewModule));
    EXPECT_TRUE(enabled(Level::info, "telephony/sip/ua"));  // our own SIP code stays at info
    EXPECT_FALSE(enabled(Level::debug, "db"));
    info("lib", "pornire");
    EXPECT_TRUE(fs::exists(data_ / "logs" / "Corvane.log"));  // the folder is created
  }
  // Without a data folder there is no log file at all.
  EXPECT_TRUE(standard_config(std::nullopt, false).file.empty());
}

}  // namespace
}  // namespace corvane::log
