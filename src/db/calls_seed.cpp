/*
 * Fills a database with repeatable fake data: agents and their phone numbers first, then calls,
 * each with its turns and, for many of them, one or two after-call runs made of rounds and steps.
 * The public function sets up the connection and the transaction, and a helper inside it inserts
 * the rows through prepared statements that are bound again for each row. Two random generators
 * feed it, one for the calls and turns and one for the runs. Both start from the seed in the
 * options, so the order of the draws is part of the result: a draw added or removed changes
 * everything drawn after it from the same generator.
 */
#include "db/calls_seed.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "db/after_call_tool_lists.hpp"
#include "db/row_query.hpp"

namespace corvane::db {

namespace {

// The position in this array is the agent's identity: it is formatted into the agent's id, and the
// calls build the same id from the index they draw. Index 4 is the one stored as paused.
constexpr std::array<const char*, 5> kAgentNames = {"Recepție Clinică", "Programări Service", "Asistent Hotel",
                                                    "Front Desk", "Suport Tehnic"};
// Caller and agent lines are drawn independently of each other, so a call alternates speakers but
// its text does not form a coherent dialogue or keep to one language.
constexpr std::array<const char*, 16> kCallerLines = {
    "Bună ziua, aș vrea să fac o programare pentru mâine dimineață.",
    "Mă numesc Ștefan Țurcanu și sun în legătură cu factura.",
    "Puteți să-mi spuneți dacă sunteți deschiși sâmbătă?",
    "Am o problemă cu mașina, frânele scârțâie când opresc.",
    "Aș dori să anulez rezervarea de vineri, vă rog.",
    "Hello, I'd like to book a table for four people tonight.",
    "Could you tell me the opening hours on Sunday?",
    "My order hasn't arrived yet, it's been a week.",
    "Îmi trebuie o adeverință pentru școală, cât durează?",
    "Mulțumesc frumos, o zi bună în continuare!",
    "Is there parking available near the clinic?",
    "Vreau să vorbesc cu un operator, nu înțeleg meniul.",
    "Am primit un mesaj că programarea s-a mutat, e adevărat?",
    "I need to change my appointment to next Tuesday.",
    "Cât costă o consultație la dermatologie?",
    "Thank you, that's all I needed."};
constexpr std::array<const char*, 12> kAgentLines = {
    "Bună ziua! Cu ce vă pot ajuta astăzi?",
    "Desigur, am verificat disponibilitatea: avem loc joi la ora 10.",
    "Înțeleg, vă transfer imediat către un coleg.",
    "Programul nostru este de luni până vineri, între 8 și 18.",
    "Am notat numele dumneavoastră și numărul de telefon.",
    "Good afternoon! How can I help you today?",
    "Certainly, I have booked that for you.",
    "I'm sorry for the delay, let me check the order status.",
    "Consultația costă 250 de lei și durează aproximativ o jumătate de oră.",
    "Vă mulțumim pentru apel, o zi frumoasă!",
    "Yes, there is free parking behind the building.",
    "Am mutat programarea; veți primi o confirmare prin SMS."};
// Repeated entries act as weights: "resolved" takes 2 draws in 5, the others 1 in 5. "live" is not
// listed because the call loop sets it itself.
constexpr std::array<const char*, 5> kStatuses = {"resolved", "resolved", "hangup", "transferred", "error"};
// The empty last entry means no verdict and is stored as NULL, not as an empty string.
constexpr std::array<const char*, 5> kOutcomes = {"achieved", "partial", "not_achieved", "no_conversation", ""};
// Order matters: the call loop draws indexes 0 and 1 for ordinary calls and 2 and 3 for tests, so
// a new source must go into the right half and the index arithmetic there must follow.
constexpr std::array<const char*, 4> kSources = {"twilio", "sip", "test_voice", "test_chat"};
// After-call runs: status by weight out of 20, the tools they call, answers.
constexpr std::array<const char*, 20> kRunStatuses = {
    "done", "done", "done", "done", "done", "done", "done", "done", "done", "done", "done", "done",
    "error", "error", "skipped", "skipped", "skipped", "interrupted", "pending", "running"};
// Used both for the stored tool list and for the steps, so a generated step names a tool that its
// run's list contains.
constexpr std::array<const char*, 4> kRunTools = {"calendar_create", "crm_update", "send_sms", "search_docs"};
// Half of the finished steps succeed. "running" is missing on purpose of the weights: add_run
// gives it to the last step of a run that is still running.
constexpr std::array<const char*, 6> kStepStatuses = {"succeeded", "succeeded", "succeeded", "failed", "refused",
                                                      "unknown"};
constexpr std::array<const char*, 5> kSkipReasons = {"disabled", "no_instructions", "privacy", "silent",
                                                     "agent_missing"};
constexpr std::array<const char*, 4> kAnswers = {
    "Am creat programarea pentru joi la ora 10 și am trimis confirmarea.",
    "Nu era nevoie de nicio acțiune: apelantul a cerut doar programul.",
    "Updated the customer record with the new phone number.",
    "Am notat reclamația în CRM; clientul așteaptă un telefon mâine."};

// Makes an 8-character id from a call's index. Uniqueness rests on the last four characters, which
// are n written in base 62, so ids cannot collide for n below 62^4 = 14,776,336. The same n gives
// the same id whatever the seed.
std::string seed_id(std::uint64_t n) {
  static const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // A bijective shuffle keeps ids unique while looking random.
  std::uint64_t x = (n * 0x9E3779B97F4A7C15ull) ^ 0x5DEECE66Dull;
  std::string id;
  // Fills all eight places from the mixed value; the last four are then overwritten, so only the
  // first four keep it.
  for (int i = 0; i < 8; ++i) {
    id += alphabet[x % 62];
    x /= 62;
  }
  // Lowest digit goes last. For n = 63 the digits are 1 and 1, so the id ends in "0011"; the
  // divisors 62, 3844 and 238328 are the powers of 62.
  id[7] = alphabet[n % 62];
  id[6] = alphabet[(n / 62) % 62];
  id[5] = alphabet[(n / 3844) % 62];
  id[4] = alphabet[(n / 238328) % 62];
  return id;
}

// Inserts everything, adding to `counts` after each row. It neither begins nor commits: calls_seed
// owns the transaction, and the counts hold only once that has committed.
Status seed_body(Connection& conn, const CallSeedOptions& o, CallSeedCounts& counts) {
  std::mt19937_64 rng(o.seed);
  // Uses the raw generator output with a remainder, so the values do not depend on how a standard
  // library implements its distributions. n must not be zero.
  auto pick = [&](std::uint64_t n) { return static_cast<std::size_t>(rng() % n); };
  // Two years of 365 days in milliseconds. Start times are drawn as start plus a value below span,
  // so they fall before end_ms, though a call's end may pass it.
  const std::int64_t span = 2LL * 365 * 86'400'000;
  const std::int64_t start = o.end_ms - span;

  // Stages the agent reader accepts, so the agents open like stored ones.
  const std::string stt = R"({"kind":"cloud","provider":"deepgram","model":"nova-3"})";
  const std::string llm = R"({"kind":"cloud","provider":"openai","model":"gpt-4o-mini"})";
  const std::string tts = R"({"kind":"cloud","provider":"elevenlabs","model":"flash","voice":"v1"})";
  // Agents go in first because numbers, calls and runs refer to them by id.
  for (std::size_t a = 0; a < kAgentNames.size(); ++a) {
    CV_CHECK(execute_params(conn,
                            "INSERT INTO agents (id, name, status, stt, llm, tts, created_at, updated_at) VALUES (?1, "
                            "?2, ?3, ?4, ?5, ?6, ?7, ?7)",
                            {fmt::format("00000000-0000-4000-8000-{:012d}", a), std::string(kAgentNames[a]),
                             std::string(a == 4 ? "paused" : "active"), stt, llm, tts, start}));
    ++counts.agents;
  }
  const std::array<const char*, 3> lines = {"+40213001122", "+40264123456", "+40311223344"};
  for (std::size_t n = 0; n < lines.size(); ++n) {
    CV_CHECK(execute_params(conn,
                            "INSERT INTO numbers (id, sid, e164, agent_id, status, created_at, updated_at) VALUES (?1, "
                            "?2, ?3, ?4, 'active', ?5, ?5)",
                            {fmt::format("10000000-0000-4000-8000-{:012d}", n), fmt::format("PN{:032d}", n),
                             std::string(lines[n]), fmt::format("00000000-0000-4000-8000-{:012d}", n), start}));
    ++counts.numbers;
  }

  // Callers repeat: a pool a fifth the size of the calls, a few anonymous.
  const std::uint64_t pool = std::max<std::uint64_t>(1, o.calls / 5);
  CV_TRY(call_st, conn.prepare(
                      "INSERT INTO calls (id, agent_id, agent_name, source, direction, from_number, to_number, status, "
                      "mode, started_at, ended_at, duration_ms, cost_usd, recording_path, summary, extracted, outcome) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'cloud', ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"));
  // Turns name their call by key, or by id in a file of an older schema.
  CV_TRY(turns_by_key, conn.query_int("SELECT COUNT(*) FROM pragma_table_info('call_turns') WHERE name = 'call_key'"));
  // The choice made here must match the value bound for ?1 in the turn loop: the integer row key
  // for call_key, the text id for call_id.
  CV_TRY(turn_st, conn.prepare(fmt::format("INSERT INTO call_turns ({}, idx, role, text, at_ms, meta) VALUES (?1, ?2, "
                                           "?3, ?4, ?5, '{{}}')",
                                           turns_by_key ? "call_key" : "call_id")));
  // updated_at reuses two parameters: the finish time ?12 when there is one, otherwise the
  // creation time ?10. Renumbering the parameters has to keep that pair in step.
  CV_TRY(run_st, conn.prepare(
                     "INSERT INTO after_call_runs (call_id, run, agent_id, status, skip_reason, dry, provider, model, "
                     "answer, error, instructions, tool_list_id, created_at, started_at, finished_at, duration_ms, cost_usd, "
                     "input_tokens, output_tokens, updated_at, warnings, manual) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                     "'openai', 'gpt-4o-mini', ?7, ?8, 'Programează clientul și notează cererea.', ?9, ?10, ?11, ?12, "
                     "?13, ?14, ?15, ?16, COALESCE(?12, ?10), ?17, ?18)"));
  CV_TRY(step_st, conn.prepare("INSERT INTO after_call_steps (call_id, run, idx, server_id, server_name, tool, args, "
                               "status, result, started_at, finished_at, round) VALUES (?1, ?2, ?3, 'srv-1', 'CRM', ?4, "
                               "'{\"client\":\"Ana\"}', ?5, ?6, ?7, ?8, ?9)"));
  CV_TRY(round_st, conn.prepare("INSERT INTO after_call_rounds (call_id, run, idx, started_at, finished_at, text, "
                                "input_tokens, output_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1200, 80)"));
  const std::string tools_json = [] {
    std::string t = "[";
    for (std::size_t k = 0; k < kRunTools.size(); ++k)
      t += fmt::format("{}{{\"server_name\":\"CRM\",\"tool\":\"{}\",\"description\":\"\",\"parameters\":\"{{}}\"}}",
                       k ? "," : "", kRunTools[k]);
    return t + "]";
  }();
  // One stored list serves all runs that got as far as starting; skipped and pending runs hold
  // NULL instead.
  CV_TRY(tools_id, after_call_tool_list_id(conn, tools_json));
  // Runs draw from a generator of their own, so the calls stay as they were.
  std::mt19937_64 run_rng(o.seed ^ 0xAF7E5CA11ull);
  auto run_pick = [&](std::uint64_t n) { return static_cast<std::size_t>(run_rng() % n); };
  // Inserts one after-call run created at `at`, with its rounds and steps, and returns whether the
  // run has ended, which decides if a second run may follow. Skipped, failed and interrupted runs
  // count as ended; pending and running ones do not.
  auto add_run = [&](const std::string& call_id, std::int64_t run, const std::string& agent_id, std::int64_t at,
                     bool manual) -> Result<bool> {
    const std::string status = kRunStatuses[run_pick(kRunStatuses.size())];
    const bool skipped = status == "skipped", pending = status == "pending";
    const bool ended = status != "pending" && status != "running";
    // 0 to 3 steps. A skipped or pending run does not make this draw at all.
    const std::size_t steps = skipped || pending ? 0 : run_pick(4);
    const std::int64_t took = 2'000 + static_cast<std::int64_t>(run_pick(40'000));
    // Yields NULL when the condition is false, but its value argument is evaluated either way. A
    // draw inside it is therefore used up even when the result is dropped.
    auto null_or = [](bool cond, SqlValue v) { return cond ? v : SqlValue(SqlNull{}); };
    // The order here is the order of ?1 to ?18 in run_st. Braces evaluate left to right, so moving
    // an entry that draws also changes the generated values.
    SqlParams p{call_id,
                run,
                agent_id,
                status,
                null_or(skipped, std::string(kSkipReasons[run_pick(kSkipReasons.size())])),
                std::int64_t{run_pick(25) == 0},
                null_or(status == "done", std::string(kAnswers[run_pick(kAnswers.size())])),
                null_or(status == "error" || status == "interrupted" || skipped,
                        std::string(status == "error" ? "Furnizorul a răspuns cu 503." : "Motiv consemnat.")),
                null_or(!skipped && !pending, tools_id),
                at,
                null_or(!skipped && !pending, at + 100),
                ended ? SqlValue(at + took) : SqlValue(SqlNull{}),
                null_or(ended && !skipped, took),
                null_or(ended && !skipped, static_cast<double>(run_pick(50)) / 10'000.0),
                null_or(ended && !skipped, std::int64_t{1200}),
                null_or(ended && !skipped, std::int64_t{80}),
                null_or(run_pick(10) == 0, std::string(R"(["Instrumentul „export” nu mai există pe serverul „CRM”."])")),
                std::int64_t{manual}};
    CV_CHECK(sqlite_bind_all(run_st, p));
    CV_CHECK(run_st.execute());
    ++counts.after_call_runs;
    // Runs to k == steps inclusive: n steps give n + 1 rounds, the last one without a tool call.
    // With 2 steps there are rounds 0, 1 and 2 and steps 0 and 1.
    for (std::size_t k = 0; k <= steps && !skipped && !pending; ++k) {
      // Rounds start 1500 ms apart and leave room for a step between them. With at = 0, round 0
      // spans 200 to 1400, its step 1500 to 1600, and round 1 starts at 1700.
      const std::int64_t round_at = at + 200 + static_cast<std::int64_t>(k) * 1'500;
      // Only the last round of a run still running has no finish time.
      const bool open = !ended && k == steps;
      CV_CHECK(sqlite_bind_all(round_st, SqlParams{call_id, run, static_cast<std::int64_t>(k), round_at,
                                                   open ? SqlValue(SqlNull{}) : SqlValue(round_at + 1'200),
                                                   std::string(k == steps ? "Gata." : "")}));
      CV_CHECK(round_st.execute());
      ++counts.after_call_rounds;
      if (k == steps) break;
      // A running run with steps shows its last step as running, with no finish time; earlier
      // steps draw a finished status.
      const std::string step_status = status == "running" && k + 1 == steps
                                          ? std::string("running")
                                          : std::string(kStepStatuses[run_pick(kStepStatuses.size())]);
      CV_CHECK(sqlite_bind_all(step_st, SqlParams{call_id, run, static_cast<std::int64_t>(k),
                                                  std::string(kRunTools[run_pick(kRunTools.size())]), step_status,
                                                  std::string("{\"ok\":true}"), round_at + 1'300,
                                                  null_or(step_status != "running", round_at + 1'400),
                                                  static_cast<std::int64_t>(k)}));
      CV_CHECK(step_st.execute());
      ++counts.after_call_steps;
    }
    return ended;
  };
  for (std::uint64_t i = 0; i < o.calls; ++i) {
    const std::string id = seed_id(i);
    const std::size_t agent = pick(kAgentNames.size());
    const std::uint64_t caller = pick(pool);
    const std::int64_t started = start + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(span));
    // The last index, not the latest start time, becomes the live call, and only with more than 10
    // calls. It has no end, duration, summary or after-call run.
    const bool live = i + 1 == o.calls && o.calls > 10;  // one call still running
    // Eight calls in ten come from the first two sources, the rest from the two test sources.
    const std::size_t source = pick(10) < 8 ? pick(2) : 2 + pick(2);
    const std::string status = live ? "live" : kStatuses[pick(kStatuses.size())];
    const std::int64_t duration = 20'000 + static_cast<std::int64_t>(rng() % 400'000);
    // Just resolved and hung-up calls can have a verdict, and one draw in five still leaves them
    // without.
    const std::string outcome = (status == "resolved" || status == "hangup") ? kOutcomes[pick(kOutcomes.size())] : "";
    // One caller in fifty hides the number: with a pool of 200 these are callers 7, 57, 107 and
    // 157. A pool of 7 or fewer has none.
    const bool anonymous = caller % 50 == 7;
    // Derived from the caller index alone, so a returning caller shows the same number each time:
    // caller 1234 becomes "+40 734 012 237".
    const std::string from = anonymous ? "anonymous" : fmt::format("+40 7{:02d} {:03d} {:03d}", caller % 100,
                                                                   (caller / 100) % 1000, caller % 997);
    const bool named = pick(4) == 0;
    const std::string extracted =
        named ? fmt::format("[{{\"key\":\"nume_client\",\"label\":\"Nume\",\"value\":\"Client {}\"}}]", caller)
              : "[]";
    // Follows ?1 to ?16 of call_st. Some draws depend on others, such as the cost, which is drawn
    // only when it is not NULL. The recording path is just text; no audio file is written here.
    SqlParams p{id,
                fmt::format("00000000-0000-4000-8000-{:012d}", agent),
                std::string(kAgentNames[agent]),
                std::string(kSources[source]),
                std::string(pick(10) == 0 ? "outbound" : "inbound"),
                from,
                std::string(lines[agent % lines.size()]),
                status,
                started,
                live ? SqlValue(SqlNull{}) : SqlValue(started + duration),
                live ? SqlValue(SqlNull{}) : SqlValue(duration),
                pick(3) == 0 ? SqlValue(SqlNull{}) : SqlValue(static_cast<double>(pick(300)) / 100.0),
                pick(2) == 0 ? SqlValue(SqlNull{}) : SqlValue(fmt::format("recordings/{}.wav", id)),
                live ? SqlValue(SqlNull{}) : SqlValue(fmt::format("Apelantul a întrebat despre programări ({}).", i % 97)),
                extracted,
                outcome.empty() ? SqlValue(SqlNull{}) : SqlValue(outcome)};
    CV_CHECK(sqlite_bind_all(call_st, p));
    CV_CHECK(call_st.execute());
    // Read straight after the call's insert, because the run, round and step inserts below would
    // replace the connection's last row id.
    const std::int64_t key = sqlite3_last_insert_rowid(conn.raw());
    ++counts.calls;
    // Two ended calls in three get a run, created 5 seconds after the call's end.
    if (!live && run_pick(3) != 0) {
      const std::string agent_id = fmt::format("00000000-0000-4000-8000-{:012d}", agent);
      CV_TRY(ended, add_run(id, 1, agent_id, started + duration + 5'000, false));
      // A manual run again only after the first one ended.
      if (ended && run_pick(20) == 0) CV_CHECK(add_run(id, 2, agent_id, started + duration + 3'600'000, true));
    }
    const std::size_t turns = 5 + pick(31);  // 5..35, about 20 on average
    for (std::size_t t = 0; t < turns; ++t) {
      // Even turns are the agent's, so the agent speaks first. Turns are spaced 4 seconds apart.
      const bool caller_turn = t % 2 == 1;
      std::string text = caller_turn ? kCallerLines[pick(kCallerLines.size())] : kAgentLines[pick(kAgentLines.size())];
      if (pick(50) == 0) text += fmt::format(" Cod rezervare {}.", rng() % 1'000'000);
      CV_CHECK(sqlite_bind_all(turn_st, SqlParams{turns_by_key ? SqlValue(key) : SqlValue(id), static_cast<std::int64_t>(t),
                                                  std::string(caller_turn ? "caller" : "agent"), text,
                                                  static_cast<std::int64_t>(t * 4000)}));
      CV_CHECK(turn_st.execute());
      ++counts.turns;
    }
  }
  return {};
}

}  // namespace

// The connection must not already be in a transaction, as SQLite does not nest BEGIN. Changing
// temp_store also drops temporary tables that exist on the connection.
Result<CallSeedCounts> calls_seed(Connection& conn, const CallSeedOptions& options) {
  CallSeedCounts counts;
  // Each insert fires triggers and foreign-key checks and so keeps a
  // statement journal; in memory it costs nothing, in a temporary file it
  // is a write per row.
  CV_TRY(temp_store, conn.query_int("PRAGMA temp_store"));
  // Has to come before BEGIN, since SQLite refuses to change the temporary storage inside a
  // transaction.
  CV_CHECK(conn.execute_batch("PRAGMA temp_store = MEMORY"));
  // The whole seed is one transaction: pages the cache lets go are written
  // to the log and every later read of them searches it, which made a
  // million calls slow down as the log grew. A cache of up to 4 GiB keeps
  // the changed pages in memory until the commit.
  CV_TRY(cache_size, conn.query_int("PRAGMA cache_size"));
  // A negative size counts KiB rather than pages: 4,194,304 KiB is 4 GiB.
  CV_CHECK(conn.execute_batch("PRAGMA cache_size = -4194304"));
  CV_CHECK(conn.execute_batch("BEGIN"));
  // The status is kept instead of returned at once, so that a failure still reaches the rollback
  // and the restoring of both settings below.
  Status st = seed_body(conn, options, counts);
  if (st) st = conn.execute_batch("COMMIT");
  // Covers a failed COMMIT as well as a failed insert. SQLite may already have rolled back by
  // itself after some errors, hence the check; the rollback's own result is dropped so the first
  // error is the one reported.
  if (!st && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  (void)conn.execute_batch(fmt::format("PRAGMA cache_size = {}", cache_size));
  (void)conn.execute_batch(fmt::format("PRAGMA temp_store = {}", temp_store));
  if (!st) return std::move(st).error();
  return counts;
}

}  // namespace corvane::db
