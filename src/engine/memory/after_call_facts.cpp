/*
 * Turns a finished call and its turns into the text fields that describe it in a prompt.
 * caller_history_lines is the entry point: it copies the plain fields, has the turns formatted as
 * transcript lines, then goes through the turns again for the caller memory tool. The result
 * stored in such a turn is a JSON list of call ids, and those calls are loaded from the database
 * to rebuild what the live agent was shown. Spoken text, tool arguments, tool results and
 * summaries are neutralised before they enter a line.
 */
#include "engine/memory/after_call_facts.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "db/calls.hpp"
#include "engine/after_call/prompt.hpp"
#include "engine/memory/caller_memory.hpp"
#include "engine/util.hpp"
#include "i18n/text.hpp"
#include "json/record.hpp"
#include "models/call/text_cut.hpp"
#include "util/datetime.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane::engine {

// The placeholders are filled in order with the cut text, the total and the kept count, so a
// translation must keep that order.
CORVANE_TEXT(kTruncatedNote, "engine/memory.truncated_note", "{}… (trunchiat: {} caractere în total, păstrate {})",
             "{}… (truncated: {} characters in total, {} kept)", "{}… (troncato: {} caratteri in totale, {} conservati)",
             "{}… (truncado: {} caracteres en total, {} conservados)");

namespace {

std::string escaped(std::string_view text) { return after_call_neutralise(text); }

// Minutes do not roll over into hours: 3,725,000 ms gives "62:05". A negative offset counts as
// zero.
std::string clock_text(std::int64_t at_ms) {
  const std::int64_t t = std::max<std::int64_t>(at_ms, 0);
  return fmt::format("{:02}:{:02}", t / 60'000, (t / 1000) % 60);
}

std::string_view outcome_word(CallOutcome o) {
  switch (o) {
    case CallOutcome::achieved: return "reușit";
    case CallOutcome::partial: return "parțial";
    case CallOutcome::not_achieved: return "nereușit";
    case CallOutcome::no_conversation: return "fără conversație";
  }
  return "";
}

// The list is taken whole or not at all: ["a","b"] gives two ids, while ["a",3], an object or
// unparsable text gives none.
std::vector<std::string> memory_ids(const CallTurn& turn) {
  std::vector<std::string> ids;
  if (!turn.meta.tool_result) return ids;
  auto parsed = json::parse(*turn.meta.tool_result);
  if (!parsed || !parsed.value().is_array()) return ids;
  for (const auto& v : parsed.value()) {
    if (!v.is_string()) return {};
    ids.push_back(v.get<std::string>());
  }
  return ids;
}

}  // namespace

std::vector<std::string> after_call_transcript_lines(const std::vector<CallTurn>& turns) {
  std::vector<std::string> lines;
  for (const CallTurn& t : turns) {
    const std::string time = clock_text(t.at_ms);
    switch (t.role) {
      case TurnRole::agent:
        lines.push_back(fmt::format("[{}] Agent{}: {}", time, t.meta.interrupted ? " (întrerupt de client)" : "",
                                    escaped(t.text)));
        break;
      case TurnRole::caller:
        lines.push_back(fmt::format("[{}] Client: {}", time, escaped(t.text)));
        break;
      case TurnRole::tool: {
        const std::string name = t.meta.tool_name.value_or("instrument");
        // The memory turn is left out here because its calls go into the `memory` field. The break
        // leaves the switch, not the loop.
        if (name == kCallerMemoryToolName) break;
        // Texts are cut before they are neutralised, so the limits of 600 and 1200 apply to the
        // stored text.
        const std::string args = t.meta.tool_args ? util::truncate_with_ellipsis(*t.meta.tool_args, 600) : std::string();
        const std::string result = util::truncate_with_ellipsis(t.meta.tool_result ? *t.meta.tool_result : t.text, 1200);
        // A turn that does not say whether the tool worked is shown as successful.
        const bool failed = t.meta.tool_ok && !*t.meta.tool_ok;
        lines.push_back(fmt::format("[{}] Instrument {} ({}) cu {} → {}", time, name, failed ? "eșuat" : "reușit",
                                    escaped(args), escaped(result)));
        break;
      }
    }
  }
  return lines;
}

AfterCallFacts caller_history_lines(db::Connection& conn, const CallRecord& call, const std::vector<CallTurn>& turns) {
  AfterCallFacts f;
  // The clamp comes before the cast, since a negative duration would become a huge unsigned
  // number. Part seconds are dropped: 59,999 ms gives 59.
  if (call.duration_ms) f.duration_s = static_cast<std::uint64_t>(std::max<std::int64_t>(*call.duration_ms, 0) / 1000);
  f.id = call.id;
  f.agent_name = call.agent_name;
  f.from_number = call.from_number;
  f.to_number = call.to_number;
  f.forwarded_from = call.forwarded_from;
  if (call.end_reason) f.end_reason = end_reason_text(*call.end_reason);
  f.status = std::string(json::enum_text(call.status));
  f.transcript = after_call_transcript_lines(turns);
  if (call.outcome) {
    f.outcome = std::string(outcome_word(*call.outcome));
    if (call.outcome_reason && !util::trim(*call.outcome_reason).empty())
      f.outcome = fmt::format("{} ({})", *f.outcome, *call.outcome_reason);
  }
  std::vector<std::string> lines;
  for (const CallTurn& t : turns) {
    // A turn without a tool name compares unequal and is skipped as well.
    if (t.meta.tool_name != kCallerMemoryToolName) continue;
    for (const std::string& id : memory_ids(t)) {
      auto earlier = db::calls_get_by_id(conn, id);
      // An earlier call that can no longer be loaded is skipped, and the others are still listed.
      if (!earlier) continue;
      const CallRecord& c = earlier.value();
      std::string fields;
      if (!c.extracted.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < c.extracted.size(); ++i) {
          if (i) joined += "; ";
          joined += fmt::format("{}: {}", c.extracted[i].label, c.extracted[i].value);
        }
        fields = " [" + escaped(joined) + "]";
      }
      lines.push_back(fmt::format("- apelul {} ({}): {}{}", c.id, format_datetime_local(c.started_at, 0),
                                  escaped(c.summary ? *c.summary : std::string("fără rezumat")), fields));
    }
  }
  // Without a loaded call `memory` stays unset, which differs from an empty text.
  if (!lines.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += '\n';
      joined += lines[i];
    }
    f.memory = std::move(joined);
  }
  return f;
}

std::string text_truncate_localized(std::string_view text, std::size_t limit) {
  // Length is counted in characters, not bytes. The limit covers only the kept text, so the result
  // with its note can be longer: 25 characters with a limit of 10 keep 10, and the note reports 25
  // and 10.
  const std::size_t total = util::utf8_length(text);
  if (total <= limit) return std::string(text);
  return i18n::tr(kTruncatedNote, first_chars(text, limit), total, limit);
}

}  // namespace corvane::engine
