// The words allowed by the CHECK constraints of the schema are exactly the
// words of the record layer's enumerations, in the same order: a value that
// a record can hold can always be stored, and nothing else can.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "db/open.hpp"
#include "db_fixture.hpp"
#include "models/enums.hpp"

namespace corvane::db {
namespace {

template <typename E>
std::vector<std::string> words() {
  std::vector<std::string> out;
  for (auto w : json::enum_words<E>()) out.emplace_back(w);
  return out;
}

// "table.column" -> the quoted words of its "column IN (...)" check.
std::map<std::string, std::vector<std::string>> schema_checks(Connection& conn) {
  std::map<std::string, std::vector<std::string>> out;
  auto st = conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(st.ok());
  const std::regex in_list(R"(^\((\w+) IN \((.*)\)\)$)");
  const std::regex word(R"('([^']*)')");
  for (;;) {
    auto has = st->step();
    if (!has || !*has) break;
    std::string table = *st->row().text(0);
    for (const auto& check : testing::checks_of(*st->row().text(1))) {
      std::smatch m;
      if (!std::regex_match(check, m, in_list)) continue;  // not a list of words
      std::vector<std::string> ws;
      std::string list = m[2];
      for (std::sregex_iterator it(list.begin(), list.end(), word), end; it != end; ++it) ws.push_back((*it)[1]);
      out[table + "." + m[1].str()] = ws;
    }
  }
  return out;
}

TEST(SchemaEnums, CheckWordsEqualRecordEnumerations) {
  testing::TempDir dir;
  auto conn = db_open_file(dir.file("e.sqlite"));
  ASSERT_TRUE(conn.ok());
  const std::map<std::string, std::vector<std::string>> expected = {
      {"agents.status", words<AgentStatus>()},
      {"agents.language", words<AgentLanguage>()},
      {"calls.source", words<CallSource>()},
      {"calls.direction", words<CallDirection>()},
      {"calls.status", words<CallStatus>()},
      {"calls.mode", words<EngineMode>()},
      {"call_turns.role", words<TurnRole>()},
      {"numbers.provider", words<NumberProvider>()},
      {"numbers.status", words<NumberStatus>()},
      {"numbers.route", words<NumberRoute>()},
      {"sip_accounts.kind", words<SipAccountKind>()},
      {"documents.kind", words<DocKind>()},
      {"documents.status", words<DocStatus>()},
      {"after_call_runs.status", words<RunStatus>()},
      {"after_call_steps.status", words<StepStatus>()},
  };
  // Every word-list check of the schema is compared, and no other exists.
  EXPECT_EQ(schema_checks(*conn), expected);
}

}  // namespace
}  // namespace corvane::db
