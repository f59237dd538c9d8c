// The agent statistics count from two flags kept on each call; the counts
// read every call's turns and after-call steps before. Both ways over one
// store (a file left at the version before the flags, seeded, with edge
// cases, then opened and written to by the call writers) agree for every
// agent, period and bar.
#include <gtest/gtest.h>

#include <date/tz.h>
#include <fmt/format.h>

#include "db/agent_stats.hpp"
#include "db/calls.hpp"
#include "db/calls_seed.hpp"
#include "db/open.hpp"
#include "db/turns.hpp"
#include "json/record.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane::db::testing {
namespace {

// The counting as it was, looking up each call's turns and steps.
constexpr const char* kCountingBefore = R"(
WITH b(i, lo, hi) AS (SELECT CAST(key AS INTEGER), json_extract(value, '$[0]'), json_extract(value, '$[1]')
                      FROM json_each(?1))
SELECT b.i, COUNT(c.id),
  COALESCE(SUM(c.outcome = 'achieved' OR (c.outcome IS NULL AND c.status = 'resolved')), 0),
  COALESCE(SUM(c.outcome = 'partial'), 0),
  COALESCE(SUM(c.status = 'transferred'), 0),
  COALESCE(SUM(c.outcome = 'not_achieved' OR CASE WHEN c.outcome IS NULL AND c.status = 'hangup' THEN NOT
    (NOT EXISTS (SELECT 1 FROM call_turns t WHERE t.call_key = c.key AND t.role = 'caller') AND
     json_extract(c.latency, '$.stt_ms') IS NULL) ELSE 0 END), 0),
  COALESCE(SUM(c.outcome = 'no_conversation' OR CASE WHEN c.outcome IS NULL AND c.status = 'hangup' THEN
    (NOT EXISTS (SELECT 1 FROM call_turns t WHERE t.call_key = c.key AND t.role = 'caller') AND
     json_extract(c.latency, '$.stt_ms') IS NULL) ELSE 0 END), 0),
  COALESCE(SUM(c.status = 'error'), 0),
  COALESCE(SUM(CASE WHEN c.id IS NULL THEN 0 ELSE
    (EXISTS (SELECT 1 FROM call_turns t WHERE t.call_key = c.key AND t.role = 'tool' AND
             json_extract(t.meta, '$.tool_ok') = 1 AND COALESCE(json_extract(t.meta, '$.tool_name'), '') NOT IN
             ('inchide_apelul', 'transfera_apelul', 'memorie_apelant'))
     OR EXISTS (SELECT 1 FROM after_call_steps s WHERE s.call_id = c.id AND s.status = 'succeeded')) END), 0),
  COALESCE(SUM(c.duration_ms), 0), COUNT(c.duration_ms)
FROM b LEFT JOIN calls c ON c.agent_id = ?2 AND c.source IN ('twilio', 'sip') AND c.status != 'live'
  AND c.started_at >= b.lo AND c.started_at < b.hi
GROUP BY b.i ORDER BY b.i
)";

// A fixed present keeps the bars the same on every run. The seeded calls, the edge cases and the
// calls written later are all placed relative to it.
constexpr std::int64_t kNow = 1'790'000'000'000;
constexpr std::int64_t kHour = 3'600'000;
// Owner of the edge calls and of the calls written after the upgrade; its totals over the whole
// history are what expect_same_counts returns.
const std::string kAgent = "00000000-0000-4000-8000-000000000000";

// The bars' counts the old way, over the bars the new answer chose; the
// totals summed alike.
struct Before {
  // One entry for each bar, in bar order, including bars without calls, because the query joins
  // calls to the bars with a LEFT JOIN.
  std::vector<StatsCounts> bars;
  // Kept as a sum and a count over all bars, since averaging the averages of single bars would
  // weigh them wrongly.
  std::int64_t duration_sum = 0, duration_count = 0;
};

// Takes the bar limits from the new answer, so this compares how calls are counted, not how the
// bars are chosen. A difference in the limits themselves wouldn't show up here.
Before counts_before(Connection& conn, const std::string& agent, const AgentStats& now) {
  // Builds a JSON array of pairs for the first query parameter: two bars become [[s0,e0],[s1,e1]].
  // The position in the array serves as the bar number, which the query also sorts by.
  std::string bounds;
  for (std::size_t i = 0; i < now.points.size(); ++i)
    bounds += std::string(i ? "," : "") + "[" + std::to_string(now.points[i].start_ms) + "," +
              std::to_string(now.points[i].end_ms) + "]";
  bounds = "[" + bounds + "]";
  Before out;
  auto st = conn.prepare(kCountingBefore);
  EXPECT_TRUE(st.ok()) << st.error().text();
  EXPECT_TRUE(st->bind_all(bounds, agent).ok());
  for (;;) {
    auto has = st->step();
    EXPECT_TRUE(has.ok()) << has.error().text();
    // Stops at the end of the rows and also after a failed step, which would otherwise repeat
    // forever.
    if (!has.ok() || !*has) break;
    Row row = st->row();
    std::uint64_t v[11];
    // Every column is a bar number, a COUNT or a COALESCE, so none is NULL and each can be
    // dereferenced.
    for (int k = 0; k < 11; ++k) v[k] = static_cast<std::uint64_t>(*row.integer(k));
    // Column 0 is the bar number and is left out. The other values fill StatsCounts by position,
    // so the order of the columns in the query must stay the order of its fields.
    out.bars.push_back(StatsCounts{v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
    out.duration_sum += static_cast<std::int64_t>(v[9]);
    out.duration_count += static_cast<std::int64_t>(v[10]);
  }
  return out;
}

// Every agent and period, both ways; returns the totals of the first agent
// over its whole history, so the caller sees the edge cases were counted.
StatsCounts expect_same_counts(Connection& conn) {
  const AppTimeZone tz{"Europe/Bucharest", date::locate_zone("Europe/Bucharest"), TimezoneSource::Chosen};
  std::vector<std::string> agents;
  auto ids = conn.prepare("SELECT id FROM agents ORDER BY id");
  EXPECT_TRUE(ids.ok());
  while (*ids->step()) agents.push_back(*ids->row().text(0));
  // Guards against a store with a single agent, where a count that ignored the agent could still
  // agree.
  EXPECT_GE(agents.size(), 2u);
  StatsCounts first;
  for (const auto& agent : agents) {
    for (StatsPeriod period : {StatsPeriod::days7, StatsPeriod::days30, StatsPeriod::months3, StatsPeriod::months12,
                               StatsPeriod::all}) {
      SCOPED_TRACE(agent + " " + std::string(json::enum_text(period)));
      auto now = agent_stats_query(conn, agent, period, tz, kNow);
      EXPECT_TRUE(now.ok()) << now.error().text();
      // Without an answer there are no bars to recount, so this period is dropped and the rest
      // still run.
      if (!now.ok()) continue;
      const Before before = counts_before(conn, agent, *now);
      EXPECT_EQ(before.bars.size(), now->points.size());
      // The size check above doesn't stop the function, so the loop is limited by both lengths.
      for (std::size_t i = 0; i < before.bars.size() && i < now->points.size(); ++i)
        EXPECT_EQ(now->points[i].counts, before.bars[i]) << i;
      // An agent without any recorded duration must have no average at all; this branch also
      // avoids dividing zero by zero.
      if (before.duration_count == 0) {
        EXPECT_EQ(now->avg_duration_ms, std::nullopt);
      } else {
        EXPECT_TRUE(now->avg_duration_ms);
        // An average is never negative here, so -1 turns a missing one into a failed comparison
        // and not a read of an empty optional.
        EXPECT_DOUBLE_EQ(now->avg_duration_ms.value_or(-1),
                         static_cast<double>(before.duration_sum) / static_cast<double>(before.duration_count));
      }
      // If this agent weren't in the store, the result would stay all zero and the caller's checks
      // for counts above zero would fail.
      if (agent == kAgent && period == StatsPeriod::all) first = now->totals;
    }
  }
  return first;
}

// Calls without an outcome, each showing one way a call does or doesn't
// count as a conversation or as having used a tool.
constexpr const char* kEdgeCalls = R"(
INSERT INTO calls (id, agent_id, source, status, started_at, duration_ms, latency) VALUES
  ('e-silent', '{0}', 'twilio', 'hangup', {1}, 1000, NULL),
  ('e-stt', '{0}', 'sip', 'hangup', {1}, NULL, '{{"stt_ms":90,"switches":[]}}'),
  ('e-stt-null', '{0}', 'sip', 'hangup', {1}, 2000, '{{"stt_ms":null,"switches":[]}}'),
  ('e-agent-only', '{0}', 'twilio', 'hangup', {1}, 3000, '{{"llm_ms":5}}'),
  ('e-talk', '{0}', 'twilio', 'hangup', {1}, 4000, NULL),
  ('e-tool', '{0}', 'twilio', 'resolved', {1}, NULL, NULL),
  ('e-unnamed-tool', '{0}', 'twilio', 'hangup', {1}, NULL, NULL),
  ('e-builtins', '{0}', 'twilio', 'resolved', {1}, NULL, NULL),
  ('e-failed-tool', '{0}', 'twilio', 'resolved', {1}, NULL, NULL),
  ('e-no-ok', '{0}', 'twilio', 'error', {1}, NULL, NULL),
  ('e-step', '{0}', 'twilio', 'transferred', {1}, NULL, NULL),
  ('e-step-failed', '{0}', 'twilio', 'hangup', {1}, NULL, NULL),
  ('e-live', '{0}', 'twilio', 'live', {1}, NULL, NULL),
  ('e-test', '{0}', 'test_voice', 'hangup', {1}, NULL, NULL),
  ('e-nobody', NULL, 'twilio', 'hangup', {1}, NULL, NULL);
INSERT INTO call_turns (call_id, idx, role, text, at_ms, meta) VALUES
  ('e-agent-only', 0, 'agent', 'Bună ziua', 0, '{{}}'),
  ('e-talk', 0, 'agent', 'Bună ziua', 0, '{{}}'),
  ('e-talk', 1, 'caller', 'Alo', 10, '{{}}'),
  ('e-tool', 0, 'tool', '', 0, '{{"tool_name":"rezervare","tool_ok":true}}'),
  ('e-unnamed-tool', 0, 'tool', '', 0, '{{"tool_ok":true}}'),
  ('e-builtins', 0, 'tool', '', 0, '{{"tool_name":"inchide_apelul","tool_ok":true}}'),
  ('e-builtins', 1, 'tool', '', 0, '{{"tool_name":"transfera_apelul","tool_ok":true}}'),
  ('e-builtins', 2, 'tool', '', 0, '{{"tool_name":"memorie_apelant","tool_ok":true}}'),
  ('e-failed-tool', 0, 'tool', '', 0, '{{"tool_name":"rezervare","tool_ok":false}}'),
  ('e-no-ok', 0, 'tool', '', 0, '{{"tool_name":"rezervare"}}'),
  ('e-live', 0, 'caller', 'Alo', 0, '{{}}'),
  ('e-test', 0, 'tool', '', 0, '{{"tool_name":"rezervare","tool_ok":true}}');
INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES
  ('e-step', 1, 0, 'x', 'failed', 0), ('e-step', 1, 1, 'x', 'succeeded', 0),
  ('e-step-failed', 1, 0, 'x', 'failed', 0), ('e-step-failed', 2, 0, 'x', 'refused', 0);
)";

class StatsFlags : public AgentDb {};

// Runs in three stages over one file: rows written before the flags existed, calls written
// afterwards, and late changes to calls that had already ended. After each stage every bar is
// recounted from the turns and steps, and the totals are compared with the previous stage to show
// that the intended calls moved.
TEST_F(StatsFlags, CountsMatchTheTurnsAndStepsBeforeAndAfterTheUpgrade) {
  {
    // Version 29 has no flags yet. The enclosing block closes this connection before the file is
    // opened again for the upgrade.
    Connection old = open_at_version(29, "old.sqlite");
    CallSeedOptions o;
    o.calls = 3000;
    // The seeded history ends an hour before the fixed present, so none of it lies in the future.
    o.end_ms = kNow - kHour;
    // The seed writes the runs of today's schema, which keeps their tool
    // lists apart; schema 29 holds each list in its run.
    exec(old, "CREATE TABLE after_call_tool_lists (id INTEGER PRIMARY KEY, tools TEXT NOT NULL UNIQUE); "
              "ALTER TABLE after_call_runs ADD COLUMN tool_list_id INTEGER");
    auto seeded = calls_seed(old, o);
    ASSERT_TRUE(seeded.ok()) << seeded.error().text();
    // The lists are copied back into their runs before the column and the table they are read
    // through are dropped.
    exec(old, "UPDATE after_call_runs SET tools = (SELECT l.tools FROM after_call_tool_lists l WHERE l.id = "
              "tool_list_id); ALTER TABLE after_call_runs DROP COLUMN tool_list_id; DROP TABLE after_call_tool_lists");
    // In the template {0} is the agent and {1} the start time, two hours before the present.
    // Doubled braces come out as single ones, which the JSON values need.
    exec(old, fmt::format(fmt::runtime(kEdgeCalls), kAgent, kNow - 2 * kHour));
  }
  auto opened = db_open_file(dir_.file("old.sqlite"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  Connection conn = std::move(opened).value();
  // The upgrade filled the flags from the rows already there.
  StatsCounts upgraded = expect_same_counts(conn);
  // Two counts that are both zero would agree without proving anything, so the edge cases must
  // have reached both flags.
  EXPECT_GT(upgraded.no_conversation, 0u);
  EXPECT_GT(upgraded.with_tool, 0u);

  // Calls written by the call writers from now on, and rows added late.
  auto started = [&](const char* id) {
    NewCall c;
    c.id = id;
    c.agent_id = kAgent;
    // An hour ago falls inside every period, so each of these calls is checked in all five.
    c.started_at = kNow - kHour;
    auto r = calls_insert(conn, c);
    EXPECT_TRUE(r.ok()) << r.error().text();
  };
  auto turn = [&](const char* id, TurnRole role, TurnMeta meta = {}) {
    auto r = call_turns_append(conn, id, NewTurn{role, "text", 0, std::move(meta)});
    EXPECT_TRUE(r.ok()) << r.error().text();
  };
  // Leaving out the latency and passing an empty CallLatency are different inputs; the calls below
  // use both, and neither records stt_ms.
  auto finish = [&](const char* id, CallStatus status, std::optional<CallLatency> latency = std::nullopt) {
    CallFinish f;
    f.status = status;
    f.ended_at = kNow - kHour + 60'000;
    f.latency = std::move(latency);
    auto r = calls_finish(conn, id, f);
    EXPECT_TRUE(r.ok()) << r.error().text();
  };
  TurnMeta ok_tool;
  ok_tool.tool_name = "rezervare";
  ok_tool.tool_ok = true;
  // Same successful result under a built-in name, so it must not set the tool flag.
  TurnMeta hang_up = ok_tool;
  hang_up.tool_name = "inchide_apelul";

  // The agent spoke and the call was hung up by a tool, but the caller left no turn and no stt_ms:
  // no conversation, and no tool used.
  started("w-silent");
  turn("w-silent", TurnRole::agent);
  turn("w-silent", TurnRole::tool, hang_up);
  finish("w-silent", CallStatus::hangup, CallLatency{});
  // The opposite case: no turns at all, but the recorded stt_ms makes it a conversation.
  started("w-stt");
  finish("w-stt", CallStatus::hangup, CallLatency{.stt_ms = 80});
  started("w-talk-tool");
  turn("w-talk-tool", TurnRole::caller);
  turn("w-talk-tool", TurnRole::tool, ok_tool);
  finish("w-talk-tool", CallStatus::hangup);
  // Ends with no turns, so for now it counts as no conversation. The changes further down start
  // from this state.
  started("w-late");
  finish("w-late", CallStatus::hangup);
  // Left live, and live calls aren't counted; the recovery below ends it. Its tool turn was
  // written before that and still has to show in with_tool.
  started("w-recovered");
  turn("w-recovered", TurnRole::tool, ok_tool);
  auto recovered = calls_recover_live(conn, {});
  ASSERT_TRUE(recovered.ok()) << recovered.error().text();
  // The calls w-stt and w-talk-tool had a conversation, so they don't add to this count.
  EXPECT_EQ(expect_same_counts(conn).no_conversation, upgraded.no_conversation + 2);  // w-silent, w-late

  // A caller turn and a step that succeeds after the call ended.
  turn("w-late", TurnRole::caller);
  // Both steps start as running, so the flag has to follow the later change of status and not just
  // the insert. Run 3 is used for e-step-failed because it already has runs 1 and 2.
  exec(conn, "INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES "
             "('w-late', 1, 0, 'x', 'running', 0), ('e-step-failed', 3, 0, 'x', 'running', 0)");
  exec(conn, "UPDATE after_call_steps SET status = 'succeeded' WHERE call_id = 'w-late' AND run = 1");
  // A third run without success leaves this call outside with_tool.
  exec(conn, "UPDATE after_call_steps SET status = 'failed' WHERE call_id = 'e-step-failed' AND run = 3");
  // A caller-memory turn rewritten and removed changes neither flag.
  exec(conn, "INSERT INTO call_turns (call_key, idx, role, text, at_ms, meta) SELECT key, 2, 'tool', '', 0, "
             "'{\"tool_name\":\"memorie_apelant\",\"tool_ok\":true}' FROM calls WHERE id = 'e-talk'");
  // Index 2 is the row just added; e-talk already has turns 0 and 1, and its caller turn must keep
  // it a conversation after the delete as well.
  exec(conn, "UPDATE call_turns SET text = 'x' WHERE call_key = (SELECT key FROM calls WHERE id = 'e-talk') AND idx = 2");
  exec(conn, "DELETE FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'e-talk') AND idx = 2");
  StatsCounts later = expect_same_counts(conn);
  // The late caller turn took w-late out of the group, leaving w-silent as the one addition since
  // the upgrade.
  EXPECT_EQ(later.no_conversation, upgraded.no_conversation + 1);
  EXPECT_EQ(later.with_tool, upgraded.with_tool + 3);  // w-talk-tool, w-recovered, w-late
}

}  // namespace
}  // namespace corvane::db::testing
