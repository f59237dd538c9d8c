// call_list and call_groups as the interface calls them: the filter read from
// JSON, paging bounds, the text search, grouping by caller, the calls view.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "call_commands/fixture.hpp"
#include "db/lock.hpp"
#include "json/value.hpp"

namespace corvane::testing {
namespace {

// Fills the calls table through the shared fixture and reads it back as a list of calls or as one
// entry per caller. The helpers wrap a filter, given as JSON text, into the command's arguments,
// and the tests often compare just the ids that come back, in order. Both answers go newest first
// unless groups are sorted by number of calls, and both carry totals for the whole match beside
// the items of one page. Tests that expect a refusal call run() directly and read its code.
class CallListCommand : public CallCommandsTest {
 protected:
  // The filter is pasted in as it stands, so it has to be a complete JSON object; {} asks for no
  // filtering.
  json::Value list(const std::string& filter) { return parse(run("call_list", R"({"filter":)" + filter + "}")); }
  std::vector<std::string> list_ids(const std::string& filter) { return ids_of(list(filter)["items"]); }
  // sort is put between quotes without escaping, so pass a bare word such as recent or calls.
  json::Value groups(const std::string& filter, const std::string& sort) {
    return parse(run("call_groups", R"({"filter":)" + filter + R"(,"sort":")" + sort + "\"}"));
  }
};

TEST_F(CallListCommand, EmptyFilterListsEveryCallNewestFirstInPagesOf25) {
  for (int i = 0; i < 30; ++i) {
    // Starts run from 1000 to 1029, so the first page holds c29 down to c05 (29 - 24 = 5). The
    // newest three are a live call and two with test sources, and an empty filter keeps them.
    CallRow r{.id = fmt::format("c{:02}", i), .started_at = 1000 + i};
    if (i == 29) r.status = "live";
    if (i == 28) r.source = "test_voice";
    if (i == 27) r.source = "test_chat";
    add_call(r);
  }
  const json::Value page = list("{}");
  EXPECT_EQ(page["total"], 30);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["page_size"], 25);
  ASSERT_EQ(page["items"].size(), 25u);
  EXPECT_EQ(page["items"][0]["id"], "c29");  // live call included
  EXPECT_EQ(page["items"][1]["source"], "test_voice");
  EXPECT_EQ(page["items"][24]["id"], "c05");
}

TEST_F(CallListCommand, PagingBoundsAndAPageBeyondTheLast) {
  for (int i = 0; i < 3; ++i) add_call({.id = fmt::format("p{}", i), .started_at = 100 * i});
  // Paging values that are too small or too large are clamped: page size 0 becomes 1 and 1000
  // becomes 200, page 0 becomes 1.
  const json::Value one = list(R"({"page_size":0})");
  EXPECT_EQ(one["page_size"], 1);
  EXPECT_EQ(ids_of(one["items"]), (std::vector<std::string>{"p2"}));
  const json::Value big = list(R"({"page":0,"page_size":1000})");
  EXPECT_EQ(big["page"], 1);
  EXPECT_EQ(big["page_size"], 200);
  EXPECT_EQ(big["items"].size(), 3u);
  // The page number has no clamp at the last page: page 7 of 3 calls keeps its number and the true
  // total, with no items. Comparing the text also fixes the order of the keys.
  EXPECT_EQ(run("call_list", R"({"filter":{"page":7,"page_size":2}})"),
            R"({"items":[],"total":3,"page":7,"page_size":2})");
  // Same start: by id.
  add_call({.id = "p1b", .started_at = 100});
  // p1 and p1b both start at 100, and the smaller id goes first even though the times run
  // downwards.
  EXPECT_EQ(list_ids("{}"), (std::vector<std::string>{"p2", "p1", "p1b", "p0"}));
}

TEST_F(CallListCommand, StatusResolvedAndHangupLeaveOutCallsWithAVerdict) {
  add_call({.id = "r1", .started_at = 1, .status = "resolved"});
  add_call({.id = "r2", .started_at = 2, .status = "resolved", .outcome = "partial"});
  add_call({.id = "t1", .started_at = 3, .status = "transferred", .outcome = "achieved"});
  add_call({.id = "h1", .started_at = 4, .status = "hangup", .outcome = "no_conversation"});
  add_call({.id = "h2", .started_at = 5, .status = "hangup"});
  // An outcome takes a call out of the resolved and hangup filters: r2 is partial and h1 is
  // no_conversation. Transferred is different: t1 is listed although its outcome is achieved.
  EXPECT_EQ(list_ids(R"({"status":"resolved"})"), (std::vector<std::string>{"r1"}));
  EXPECT_EQ(list_ids(R"({"status":"hangup"})"), (std::vector<std::string>{"h2"}));
  EXPECT_EQ(list_ids(R"({"status":"transferred"})"), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(list_ids(R"({"outcome":"partial"})"), (std::vector<std::string>{"r2"}));
}

TEST_F(CallListCommand, TextSearch) {
  add_call({.id = "s1", .started_at = 1, .from = "+40 722 000 111", .agent_name = "Recepție",
            .summary = "Programare confirmată"});
  add_call({.id = "s2", .started_at = 2, .from = "+40213001122", .summary = "100% sigur, cod A_B"});
  add_call({.id = "s3", .started_at = 3, .from = "0722999888", .summary = "programare stefan"});
  add_turn("s2", 0, "Vreau o ȘEDINȚĂ mâine");
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  // The digits of "722 0001" make 7220001, which occurs in s1's number once its spaces and plus
  // sign are dropped (40722000111). 72 occurs in the numbers of s1 and s3 as well, but two digits
  // are too few for the number search, so nothing is found.
  const Case cases[] = {
      {"   ", {"s3", "s2", "s1"}},             // spaces only: no search
      {"PROGRAMARE CONFIRMATĂ", {"s1"}},      // case and diacritics folded on the query side
      {"ȘTEFAN", {"s3"}},                     // ... and found stored without them
      {"sedinta", {"s2"}},                    // stored with them, asked without
      {"recepti", {"s1"}},                    // agent name
      {"100%", {"s2"}},                       // "%" literal
      {"a_b", {"s2"}},                        // "_" literal
      {"0%", {"s2"}},
      {"x_y", {}},
      {"722 0001", {"s1"}},                   // seven digits with a space, number spaces and "+" ignored
      {"72", {}},                             // two digits: numbers not searched
      {"s3", {"s3"}},                         // the call id
  };
  for (const auto& c : cases) {
    // Built as a JSON object, so the library quotes and escapes the query text.
    nlohmann::json q = {{"query", c.query}};
    EXPECT_EQ(list_ids(q.dump()), c.ids) << c.query;
  }
}

TEST_F(CallListCommand, FinishedFalseListsLiveCallsAndTrueLeavesThemOut) {
  add_call({.id = "done", .started_at = 1});
  add_call({.id = "live", .started_at = 2, .status = "live"});
  // False does not mean live calls alone: the finished call is listed too. Of the two values, true
  // is the one that narrows the list.
  EXPECT_EQ(list_ids(R"({"finished":false})"), (std::vector<std::string>{"live", "done"}));
  EXPECT_EQ(list_ids(R"({"finished":true})"), (std::vector<std::string>{"done"}));
  // The empty result comes from the tests filter, since neither call counts as a test.
  EXPECT_EQ(list_ids(R"({"finished":null,"tests":"only"})"), (std::vector<std::string>{}));
}

TEST_F(CallListCommand, ArgumentsThatCantBeReadAreRefusedBeforeTheBody) {
  // Each entry is valid JSON that doesn't fit the command. 9223372036854775808 is 2^63, one above
  // the largest signed 64-bit value, and has to be refused rather than wrapped to a negative time.
  const char* bad[] = {
      R"({})",                                              // no filter
      R"({"filter":"all"})",                                // not an object
      R"({"filter":{"status":"done"}})",                    // unknown enum word
      R"({"filter":{"page":-1}})",                          // negative page
      R"({"filter":{"from_ms":9223372036854775808}})",      // beyond 64 bits
      R"({"filter":{"finished":"yes"}})",                   // wrong type
  };
  for (const char* args : bad) {
    const json::Value e = parse(run("call_list", args));
    EXPECT_EQ(e["code"], "invalid_input") << args;
  }
  EXPECT_EQ(parse(run("call_groups", R"({"filter":{},"sort":"oldest"})"))["code"], "invalid_input");
  // sort has no default: leaving it out is refused just as an unknown word is.
  EXPECT_EQ(parse(run("call_groups", R"({"filter":{}})"))["code"], "invalid_input");
  // Unknown keys are ignored.
  EXPECT_EQ(run("call_list", R"({"filter":{"colour":"red"}})"), R"({"items":[],"total":0,"page":1,"page_size":25})");
}

TEST_F(CallListCommand, GroupsWithAndWithoutCallerKey) {
  add_call({.id = "k1", .started_at = 10, .from = "+40722000111", .agent_name = "Ana",
            .extracted = R"([{"key":"nume","label":"Nume","value":"Maria Pop"}])", .duration = 1000});
  add_call({.id = "k2", .started_at = 20, .from = "+40722000111", .agent_name = "Bogdan",
            .recording = "k2.wav", .duration = 500});
  add_call({.id = "n1", .started_at = 30, .from = std::nullopt, .agent_name = "Ana"});
  add_call({.id = "n2", .started_at = 40, .from = std::nullopt, .agent_name = ""});
  const json::Value page = groups("{}", "recent");
  // total counts groups and calls counts calls. k1 and k2 share a number, while n1 and n2 have
  // none and form a group each, so 3 groups hold 4 calls.
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["calls"], 4);
  ASSERT_EQ(page["items"].size(), 3u);
  // For groups, ids_of gives the id of the latest call, hence k2 and not k1. The latest starts,
  // 40, 30 and 20, set the order.
  EXPECT_EQ(ids_of(page["items"]), (std::vector<std::string>{"n2", "n1", "k2"}));
  const json::Value& lone = page["items"][0];
  EXPECT_EQ(lone["grouped"], false);
  EXPECT_EQ(lone["calls_total"], 1);
  // An empty agent name adds nothing to the list.
  EXPECT_EQ(lone["agents"], json::Value::array());
  EXPECT_EQ(page["items"][1]["grouped"], false);
  EXPECT_EQ(page["items"][1]["agents"], json::Value({"Ana"}));
  const json::Value& caller = page["items"][2];
  EXPECT_EQ(caller["grouped"], true);
  EXPECT_EQ(caller["calls"], 2);
  EXPECT_EQ(caller["calls_total"], 2);
  // Agents are listed by recency: Bogdan's call at 20 comes before Ana's at 10.
  EXPECT_EQ(caller["agents"], json::Value({"Bogdan", "Ana"}));
  // The name is found on k1, although k2 is the newer call. The figures below join both calls:
  // 1000 + 500 ms, and the one recording on k2 is enough for has_recording.
  EXPECT_EQ(caller["name"], "Maria Pop");
  EXPECT_EQ(caller["duration_ms"], 1500);
  EXPECT_EQ(caller["has_recording"], true);
  EXPECT_EQ(caller["live"], false);

  // The filter narrows the caller's calls, not the caller's total.
  const json::Value narrowed = groups(R"({"from_ms":15})", "recent");
  // from_ms 15 drops k1, started at 10, and leaves k2 as the one matching call.
  EXPECT_EQ(narrowed["items"][2]["calls"], 1);
  EXPECT_EQ(narrowed["items"][2]["calls_total"], 2);
}

TEST_F(CallListCommand, SortByCallsThenMostRecentThenKey) {
  add_call({.id = "a1", .started_at = 1, .from = "+40722000001"});
  add_call({.id = "a2", .started_at = 2, .from = "+40722000001"});
  add_call({.id = "b1", .started_at = 5, .from = "+40722000002"});
  add_call({.id = "c1", .started_at = 3, .from = "+40722000003"});
  add_call({.id = "c2", .started_at = 4, .from = "+40722000003"});
  // By calls, the two callers with 2 calls lead, and the later latest start, 4 against 2, puts c2
  // before a2. By recent, the count has no weight: latest starts 5, 4 and 2 give b1, c2, a2.
  EXPECT_EQ(ids_of(groups("{}", "calls")["items"]), (std::vector<std::string>{"c2", "a2", "b1"}));
  EXPECT_EQ(ids_of(groups("{}", "recent")["items"]), (std::vector<std::string>{"b1", "c2", "a2"}));
}

TEST_F(CallListCommand, MaskedNumbersInItemsAndGroupsButNotTheName) {
  add_call({.id = "m1", .started_at = 1, .from = "+40722000111", .to = "+40213001122",
            .extracted = R"([{"key":"name","label":"Name","value":"+40722000111"}])",
            .forwarded_from = "+40744555666"});
  set_mask_numbers(true);
  const json::Value item = list("{}")["items"][0];
  EXPECT_EQ(item["from_number"], "+40 722 *** 111");
  EXPECT_EQ(item["to_number"], "+40 213 *** 122");
  EXPECT_EQ(item["forwarded_from"], "+40 744 *** 666");
  EXPECT_EQ(item["extracted"][0]["value"], "+40722000111");
  const json::Value group = groups("{}", "recent")["items"][0];
  EXPECT_EQ(group["last"]["from_number"], "+40 722 *** 111");
  // The name is read from the extracted fields, which are not masked, so a number given as a name
  // stays whole.
  EXPECT_EQ(group["name"], "+40722000111");
  set_mask_numbers(false);
  EXPECT_EQ(list("{}")["items"][0]["from_number"], "+40722000111");
}

// Pages of callers by most recent call follow one another without gaps or
// repeats, ties broken by the caller key; each group's figures cover all its
// matching calls, not only the ones before the page's end.
TEST_F(CallListCommand, RecentGroupsPageByPageWithTheirFigures) {
  add_call({.id = "a1", .started_at = 100, .from = "+40722000001", .duration = 10});
  add_call({.id = "b1", .started_at = 90, .from = "+40722000002"});
  // Older than b1 and c1, yet it belongs to a1's caller, so a page that ends at a1 still has to
  // count it.
  add_call({.id = "a2", .started_at = 80, .status = "live", .from = "+40722000001", .duration = 5,
            .forwarded_from = "+40744555666"});
  add_call({.id = "c1", .started_at = 90, .from = "+40722000003"});  // same instant as b1
  add_call({.id = "n1", .started_at = 70, .from = std::nullopt, .recording = "n1.wav", .duration = 7});
  add_call({.id = "d1", .started_at = 60, .from = "+40722000004"});
  std::vector<std::string> walked;
  // Five groups at 2 a page take three pages, the last with one group. b1 and c1 both start at 90,
  // so the caller's number decides, the one ending in 002 before the one ending in 003.
  for (int page = 1; page <= 3; ++page) {
    // The doubled braces are fmt's escape for literal ones.
    const json::Value p = groups(fmt::format(R"({{"page":{},"page_size":2}})", page), "recent");
    EXPECT_EQ(p["total"], 5);
    EXPECT_EQ(p["calls"], 6);
    for (const auto& id : ids_of(p["items"])) walked.push_back(id);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"a1", "b1", "c1", "n1", "d1"}));
  const json::Value first = groups(R"({"page_size":1})", "recent")["items"][0];
  EXPECT_EQ(first["calls"], 2);
  // 10 from a1 plus 5 from a2. live and forwarded are true because of a2 alone, so one matching
  // call is enough to set them for the group.
  EXPECT_EQ(first["duration_ms"], 15);
  EXPECT_EQ(first["live"], true);
  EXPECT_EQ(first["forwarded"], true);
  EXPECT_EQ(first["has_recording"], false);
  const json::Value lone = groups(R"({"page":4,"page_size":1})", "recent")["items"][0];
  EXPECT_EQ(lone["last"]["id"], "n1");
  EXPECT_EQ(lone["calls"], 1);
  EXPECT_EQ(lone["duration_ms"], 7);
  EXPECT_EQ(lone["has_recording"], true);
  // Five groups at 1 a page end at page 5, so page 6 is empty and not an error.
  EXPECT_EQ(groups(R"({"page":6,"page_size":1})", "recent")["items"], json::Value::array());
  // The same groups by number of calls.
  EXPECT_EQ(ids_of(groups(R"({"page_size":2})", "calls")["items"]), (std::vector<std::string>{"a1", "b1"}));
}

// The program opens a read-only second connection beside the writer; the
// lists read through it and see what the writer committed.
TEST_F(CallListCommand, ListsReadThroughTheReadOnlyConnection) {
  ASSERT_TRUE(state().reads);
  EXPECT_NE(state().reads.get(), state().db.get());
  // A write through reads has to be refused. The list further down then finds w1, a row added
  // after this connection was first used, so it must not hold on to an older view of the data.
  auto write = db::with_db(*state().reads, [](db::Connection& c) {
    return db::execute_params(c, "DELETE FROM calls", {});
  });
  EXPECT_FALSE(write);
  add_call({.id = "w1", .started_at = 1});
  EXPECT_EQ(list_ids("{}"), (std::vector<std::string>{"w1"}));
}

}  // namespace
}  // namespace corvane::testing
