#include "db/call_where.hpp"

#include <fmt/format.h>

#include "db/call_odd_ids.hpp"
#include "db/call_search_index.hpp"
#include "db/call_search_trigrams.hpp"
#include "db/functions.hpp"
#include "json/record.hpp"
#include "util/text.hpp"

namespace corvane::db {

namespace {

// Collects conditions and numbers their placeholders as they are added.
struct WhereBuilder {
  std::vector<std::string> conds;
  SqlParams params;

  void add(std::string_view cond, SqlValue v) {
    params.push_back(std::move(v));
    const std::string num = "?" + std::to_string(params.size());
    std::string out;
    for (char ch : cond) {
      if (ch == '?') out += num;
      else out += ch;
    }
    conds.push_back(std::move(out));
  }
  CallWhere finish() {
    CallWhere w;
    for (std::size_t i = 0; i < conds.size(); ++i) {
      w.sql += i == 0 ? "WHERE " : " AND ";
      w.sql += conds[i];
    }
    w.params = std::move(params);
    return w;
  }
};

std::string digits_only(std::string_view s) {
  std::string d;
  for (char ch : s)
    if (ch >= '0' && ch <= '9') d += ch;
  return d;
}

// The keys of the calls whose caller gave a name that is one of the texts
// `names` selects: the name in a call's extracted fields stands beside every
// call of that caller, so a search finds what the history shows. The index
// keeps every name field's text (its key or label one of the name keys) as
// a text of its own kind, referenced by the calls that hold it.
std::string caller_name_keys(std::string_view names) {
  return fmt::format(
      "SELECT k.key FROM calls k WHERE k.caller_key IN (SELECT m.caller_key FROM call_search_refs r CROSS JOIN calls m "
      "ON m.key = r.call_key WHERE r.text_id IN ({}) AND m.caller_key IS NOT NULL)",
      names);
}

// The keys of the calls a search matches, as a statement over `params`
// (the pattern and, for a query with three digits or more, the digits; then
// the trigram expressions), added after those already there and numbered so.
// ro_fold_like(x, ?n) is "ro_fold(x) LIKE ?n ESCAPE '\\'" without a folded
// copy per row. The turns, agent names, summaries, numbers and callers' names
// are matched through the search index: the distinct texts that hold the
// trigrams of what is searched, each once, then the calls that hold a
// matching one. A text too short for a trigram is matched against every
// distinct text of its kind.
std::string search_keys(std::string_view trimmed, SqlParams& params) {
  params.push_back(call_search_pattern(trimmed));
  const std::size_t n = params.size();
  const std::string digits = digits_only(trimmed);
  std::size_t d = 0;
  if (digits.size() >= 3) {
    params.push_back("%" + digits + "%");
    d = params.size();
  }
  const std::string like = fmt::format("call_search_like(x.folded, ?{})", n);
  std::string with;
  std::string texts;
  std::string names;
  if (auto words = call_search_trigrams_match(trimmed)) {
    params.push_back(std::move(*words));
    constexpr const char* kNarrowed =
        "SELECT x.id{} FROM call_search_trigrams g CROSS JOIN call_search_texts x ON x.id = g.rowid WHERE "
        "g.call_search_trigrams MATCH ?{} AND x.kind {} AND {}";
    // The texts and the names hold the same trigrams: read once for both.
    with = fmt::format("WITH m AS MATERIALIZED ({}) ",
                       fmt::format(fmt::runtime(kNarrowed), ", x.kind", params.size(),
                                   fmt::format("IN ({}, {})", kCallSearchTextKind, kCallSearchNameKind), like));
    texts = fmt::format("SELECT m.id FROM m WHERE m.kind = {}", kCallSearchTextKind);
    if (d != 0) {
      params.push_back(*call_search_trigrams_match(digits));
      texts += " UNION ALL " + fmt::format(fmt::runtime(kNarrowed), "", params.size(),
                                           fmt::format("= {}", kCallSearchNumberKind), fmt::format("x.folded LIKE ?{}", d));
    }
    names = fmt::format("SELECT m.id FROM m WHERE m.kind = {}", kCallSearchNameKind);
  } else {
    texts = fmt::format("SELECT x.id FROM call_search_texts x WHERE x.kind = {} AND {}", kCallSearchTextKind, like);
    if (d != 0) texts = fmt::format("{} OR x.kind = {} AND x.folded LIKE ?{}", texts, kCallSearchNumberKind, d);
    names = fmt::format("SELECT x.id FROM call_search_texts x WHERE x.kind = {} AND {}", kCallSearchNameKind, like);
  }
  // A text with a character other than a letter or digit can match no id the
  // store made: only the few other ids are read.
  const char* ids = call_search_beyond_plain_ids(trimmed)
                        ? "call_odd_ids o CROSS JOIN calls i ON i.key = o.key"
                        : "calls i";
  return fmt::format(
      "{}SELECT i.key FROM {} WHERE ro_fold_like(i.id, ?{}) UNION ALL SELECT r.call_key FROM "
      "call_search_refs r WHERE r.text_id IN ({}) UNION ALL {}",
      with, ids, n, texts, caller_name_keys(names));
}

void add_search(WhereBuilder& b, std::string_view query) {
  const std::string_view trimmed = util::trim(query);
  if (trimmed.empty()) return;
  // One list of the matching ids, which SQLite then looks up in the calls,
  // instead of testing every call against the list.
  b.conds.push_back(fmt::format("c.key IN ({})", search_keys(trimmed, b.params)));
}

}  // namespace

std::string where_clause_and(std::string_view clause, std::string_view condition) {
  if (clause.empty()) return fmt::format("WHERE {}", condition);
  return fmt::format("{} AND {}", clause, condition);
}

std::string call_search_pattern(std::string_view trimmed_query) {
  std::string folded;
  if (!ro_fold_into(trimmed_query, folded)) folded.assign(trimmed_query);
  std::string out = "%";
  for (char ch : folded) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

CallWhere call_filter_where(const CallFilter& f) {
  WhereBuilder b;
  if (f.agent_id) b.add("c.agent_id = ?", *f.agent_id);
  if (f.status) {
    const bool by_verdict = *f.status == CallStatus::resolved || *f.status == CallStatus::hangup;
    b.add(by_verdict ? "c.status = ? AND c.outcome IS NULL" : "c.status = ?",
          std::string(json::enum_text(*f.status)));
  }
  if (f.outcome) b.add("c.outcome = ?", std::string(json::enum_text(*f.outcome)));
  if (f.mode) b.add("c.mode = ?", std::string(json::enum_text(*f.mode)));
  if (f.source) b.add("c.source = ?", std::string(json::enum_text(*f.source)));
  if (f.from_ms) b.add("c.started_at >= ?", *f.from_ms);
  if (f.to_ms) b.add("c.started_at < ?", *f.to_ms);
  if (f.query) add_search(b, *f.query);
  if (f.tests == TestsFilter::exclude) b.conds.push_back("c." + std::string(kRealCallCondition));
  if (f.tests == TestsFilter::only) b.conds.push_back("c." + std::string(kTestCallCondition));
  if (f.finished.value_or(false)) b.conds.push_back("c.status != 'live'");
  return b.finish();
}

CallWhere call_search_keys(std::string_view trimmed_query) {
  CallWhere w;
  w.sql = search_keys(trimmed_query, w.params);
  return w;
}

CallWhere calls_where_ids(const std::vector<std::string>& ids) {
  return CallWhere{"WHERE c.id IN (SELECT value FROM json_each(?1))", {json_string_list(ids)}};
}

CallWhere call_selection_where(const CallSelection& sel) {
  if (const auto* ids = std::get_if<CallSelectionIds>(&sel.v)) return calls_where_ids(ids->ids);
  if (const auto* f = std::get_if<CallSelectionFilter>(&sel.v)) return call_filter_where(f->filter);
  const auto& callers = std::get<CallSelectionCallers>(sel.v);
  CallWhere w = call_filter_where(callers.filter);
  w.params.push_back(json_string_list(callers.call_ids));
  const std::string cond = fmt::format(
      "(c.id IN (SELECT value FROM json_each(?{0})) OR c.caller_key IN (SELECT r.caller_key FROM calls r WHERE "
      "r.id IN (SELECT value FROM json_each(?{0})) AND r.caller_key IS NOT NULL))",
      w.params.size());
  w.sql = where_clause_and(w.sql, cond);
  return w;
}

}  // namespace corvane::db
