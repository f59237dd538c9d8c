// call_export_csv: the file's bytes (mark, headers, rows, quoting, formulas,
// local dates, rounding), the calls view, languages, and the errors.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "call_commands/fixture.hpp"
#include "commands/calls/calls.hpp"
#include "commands/calls/csv.hpp"
#include "json/value.hpp"

namespace corvane::testing {
namespace {

// The three bytes of the UTF-8 byte order mark. Tests cut them off, by length, before splitting
// the file into lines.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Ends with the line feed, so a file without rows is exactly the mark plus this string, while a
// line from `lines_of` needs "\n" put back before it can be compared.
constexpr std::string_view kHeaderEn =
    "ID,Date,Caller number,Calls from this number,Called number,Forwarded from,Agent,Engine,Source,Outcome,"
    "Verdict,Verdict reason,Duration (s),Cost (USD),Summary\n";

// Binary mode keeps the bytes as written, so a stray carriage return would show up in the
// comparisons. A file that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at every line feed, with no regard for CSV quotes, so a field holding a line break
// spreads its row over two entries. A final line feed adds no empty entry: "a\nb\n" gives "a" and
// "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

class CsvExport : public CallCommandsTest {
 protected:
  std::filesystem::path out() const { return dir_->path / "calls.csv"; }
  // Exports through the command; the answer text.
  std::string export_cmd(const std::string& filter, int tz = 0, const std::string& path = "") {
    // An empty `path` stands for the default file in the test's own folder.
    nlohmann::json args = {{"path", path.empty() ? out().string() : path}, {"tz_offset_min", tz}};
    // Parsed first so that the filter goes in as a nested object; assigning the text itself would
    // send a JSON string.
    args["filter"] = nlohmann::json::parse(filter);
    return run("call_export_csv", args.dump());
  }
};

// The answer counts rows without the header, so it is "0" even though a file is written.
TEST_F(CsvExport, NothingMatchingGivesTheMarkAndHeaderOnly) {
  add_call({.id = "c1", .started_at = 1});
  EXPECT_EQ(export_cmd(R"({"tests":"only"})"), "0");
  EXPECT_EQ(read_file(out()), std::string(kBom) + std::string(kHeaderEn));
}

// 1'700'000'000'000 ms is 22:13 UTC on 14 November 2023, so an offset of 180 minutes moves the
// first call to 01:13 on the next day. The durations 999, 1500 and 2500 ms become 1, 2 and 2
// seconds.
TEST_F(CsvExport, RowsNewestFirstWithLocalDatesRoundingCostAndQuoting) {
  add_call({.id = "first", .started_at = 1'700'000'000'000, .source = "twilio", .status = "resolved",
            .from = "+40722000111", .to = "+40213001122", .agent_name = "Ana", .outcome = "achieved", .cost = 0.0125,
            .summary = R"(Hi, "you")", .duration = 1500, .mode = "cloud"});
  add_call({.id = "second", .started_at = 1'700'000'100'000, .source = "sip", .status = "hangup",
            .from = "+40722000111", .agent_name = "Ana", .cost = 2, .summary = "=1+1", .duration = 2500});
  add_call({.id = "third", .started_at = 1'700'000'200'000, .source = "test_chat", .status = "live",
            .from = std::nullopt, .to = std::nullopt, .agent_name = "", .summary = "line one\nline two",
            .duration = 999, .forwarded_from = "+40744555666", .mode = "local"});
  // The comma in the reason is there to force quotes around that column.
  exec("UPDATE calls SET outcome_reason = 'wanted, and got' WHERE id = 'first'");
  EXPECT_EQ(export_cmd("{}", 180), "3");
  const std::string file = read_file(out());
  ASSERT_EQ(file.substr(0, 3), kBom);
  EXPECT_EQ(file.find('\r'), std::string::npos);
  const auto lines = lines_of(file.substr(3));
  ASSERT_EQ(lines.size(), 5u);  // header, third (two lines), second, first
  EXPECT_EQ(lines[0] + "\n", kHeaderEn);
  // Without a caller number both the number and its call count stay empty, rather than 0.
  EXPECT_EQ(lines[1], "third,2023-11-15 01:16,,,,+40744555666,,Local,Chat test,On a call,,,1,,\"line one");
  EXPECT_EQ(lines[2], "line two\"");
  // The called number comes from the row's default, since this call sets none. The cost gets four
  // decimals, and the summary an apostrophe because it begins like a formula.
  EXPECT_EQ(lines[3],
            "second,2023-11-15 01:15,+40722000111,2,+40213001122,,Ana,,Phone (SIP),Caller hung up,,,2,2.0000,'=1+1");
  EXPECT_EQ(lines[4],
            "first,2023-11-15 01:13,+40722000111,2,+40213001122,,Ana,Cloud,Phone (Twilio),Resolved,Achieved,"
            "\"wanted, and got\",2,0.0125,\"Hi, \"\"you\"\"\"");

  // The same instant at minus five hours falls on the previous local day, 17:13. The oldest call
  // is the last line, hence `back()`.
  export_cmd("{}", -300);
  EXPECT_EQ(lines_of(read_file(out())).back().substr(0, 22), "first,2023-11-14 17:13");
}

// The filter lets through `a` and `anon` but not the SIP call `b`, which still counts towards the
// 2 calls of a's number. Page 5 with one item per page would be empty, so the answer "2" also
// shows that paging is ignored.
TEST_F(CsvExport, CallerCountIgnoresTheFilterAndMaskingFollowsTheView) {
  add_call({.id = "a", .started_at = 1000, .source = "twilio", .from = "+40722000111"});
  add_call({.id = "b", .started_at = 2000, .source = "sip", .from = "+40722000111"});
  add_call({.id = "anon", .started_at = 3000, .from = std::nullopt});
  set_mask_numbers(true);
  EXPECT_EQ(export_cmd(R"({"source":"twilio","page":5,"page_size":1})"), "2");
  auto lines = lines_of(read_file(out()).substr(kBom.size()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "anon,1970-01-01 00:00,,,+40 213 *** 122,,Ana,,Phone (Twilio),Resolved,,,,,");
  // Two calls of the caller, one of them let through.
  EXPECT_EQ(lines[2], "a,1970-01-01 00:00,+40 722 *** 111,2,+40 213 *** 122,,Ana,,Phone (Twilio),Resolved,,,,,");
}

TEST_F(CsvExport, ItalianHeadersAndLabels) {
  add_call({.id = "it", .started_at = 0, .source = "test_voice", .status = "transferred", .outcome = "partial",
            .mode = "local"});
  // The language is set without passing any state, so it is put back to English straight after the
  // export, before the checks run.
  ui_language_set(UiLanguage::It);
  export_cmd("{}");
  ui_language_set(UiLanguage::En);
  const auto lines = lines_of(read_file(out()).substr(kBom.size()));
  EXPECT_EQ(lines[0],
            "ID,Data,Numero del chiamante,Chiamate da questo numero,Numero chiamato,Inoltrata da,Agente,Motore,"
            "Origine,Esito,Verdetto,Motivo del verdetto,Durata (s),Cost (USD),Riepilogo");
  EXPECT_EQ(lines[1], "it,1970-01-01 00:00,+40722000111,1,+40213001122,,Ana,Locale,Prova vocale,Trasferita,Parziale,,,,");
}

TEST_F(CsvExport, AnExistingFileIsReplacedAndAMissingFolderIsAnIoError) {
  {
    // The inner scope closes the stream, so the old content is on disk before the export starts.
    // It is far longer than the header, so writing over it without truncating would leave a tail
    // of x's.
    std::ofstream f(out());
    f << std::string(20000, 'x');
  }
  EXPECT_EQ(export_cmd("{}"), "0");
  EXPECT_EQ(read_file(out()), std::string(kBom) + std::string(kHeaderEn));

  const std::string missing = (dir_->path / "no" / "such" / "calls.csv").string();
  EXPECT_EQ(export_cmd("{}", 0, missing),
            R"({"code":"io","message":"File access error: No such file or directory"})");
  EXPECT_FALSE(std::filesystem::exists(missing));
  // These arguments have no `path`, which is refused as bad input, not as a file error.
  EXPECT_EQ(nlohmann::json::parse(run("call_export_csv", R"({"filter":{},"tz_offset_min":0})"))["code"],
            "invalid_input");
}

TEST_F(CsvExport, AFullDiskIsACsvErrorInARecordAndAnIoErrorAtTheFlush) {
  // /dev/full is a Linux device on which every write fails for lack of space, so the error depends
  // only on when the buffered bytes are written out.
  add_call({.id = "one", .started_at = 0});
  // Small enough to stay in the buffer: the final flush fails.
  auto small = commands::call_export_csv(state(), CallFilter{}, "/dev/full", 0);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().to_json(), R"({"code":"io","message":"File access error: No space left on device"})");
  // Rows past the buffer: a record fails.
  for (int i = 0; i < 100; ++i)
    add_call({.id = fmt::format("r{:03}", i), .started_at = i, .summary = std::string(200, 's')});
  // About 100 rows of more than 200 bytes each, over 20,000 bytes in total. The different message
  // tells a failure while writing records from the one at the final flush.
  auto big = commands::call_export_csv(state(), CallFilter{}, "/dev/full", 0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_json(),
            R"({"code":"io","message":"Couldn't write the CSV file: No space left on device"})");
}

// The apostrophe goes in first and the quotes around the result, so "\rx" becomes a quoted field
// that starts with the apostrophe. A leading plus or minus is left alone when the rest reads as a
// number or a phone number, masked ones included: "-3" stays, "-x" does not.
TEST(CsvFields, FormulaPrefixThenQuoting) {
  struct Case {
    std::string_view field, written;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"=1+1", "'=1+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"+cmd", "'+cmd"},
      {"-", "'-"},
      {"-x", "'-x"},
      {"+", "'+"},
      {"+40722000111", "+40722000111"},
      {"+40 722 *** 111", "+40 722 *** 111"},
      {"-3", "-3"},
      {"2.0000", "2.0000"},
      {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"x=1", "x=1"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, because the function appends to what it is given.
    std::string out;
    commands::csv_field_append(out, c.field);
    EXPECT_EQ(out, c.written) << c.field;
  }
}

// Exact halves go to the even neighbour: 500 gives 0, 1500 and 2500 both give 2, and 3500 gives 4.
// Negative values mirror this, with -1500 giving -2.
TEST(CsvFields, DurationSecondsRoundHalfToEven) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0},       {499, 0},   {500, 0},   {501, 1},
                                                          {999, 1},    {1500, 2},  {2500, 2},  {3500, 4},
                                                          {61'499, 61}, {-500, 0}, {-1500, -2}};
  for (auto [ms, s] : cases) EXPECT_EQ(commands::csv_duration_seconds(ms), s) << ms;
}

}  // namespace
}  // namespace corvane::testing
