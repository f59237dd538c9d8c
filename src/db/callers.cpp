/*
 * Turns stored calls into pages of caller groups and into the history of one caller, and picks
 * caller names out of extracted fields. Both pages start by turning the filter into one clause,
 * with a text search reduced to row ids, and then run several statements over that clause.
 * Conditions of their own go after the filter's, with their parameters appended last, so that the
 * numbers already in the SQL keep their meaning. The groups page first chooses its groups by their
 * latest call, then fetches records, figures, agents, failures and names for those groups alone
 * and merges them in page order.
 */
#include "db/callers.hpp"

#include <fmt/format.h>

#include <array>
#include <set>

#include "db/call_where.hpp"
#include "db/calls.hpp"
#include "db/calls_list.hpp"
#include "db/functions.hpp"
#include "db/transaction.hpp"
#include "json/record.hpp"
#include "util/text.hpp"

namespace corvane::db {

namespace {

// Entries must be written as is_name_key leaves its text: folded, with underscores. An entry with
// a space or a hyphen could not match, because both are replaced before the comparison.
constexpr std::array<std::string_view, 12> kNameKeys = {
    "name",        "nume",         "numele",       "full_name",     "nume_client",     "client_name",
    "caller_name", "nume_complet", "nume_apelant", "customer_name", "nume_si_prenume", "numele_clientului"};
// Counted in characters by first_chars, not in bytes.
constexpr std::size_t kNameMaxChars = 80;

// The whole text has to equal an entry, so "client-name" matches as "client_name" while a longer
// key that merely contains it does not. Text that ro_fold_into refuses is treated as no name key.
bool is_name_key(std::string_view text) {
  std::string folded;
  const std::string_view trimmed = util::trim(text);
  if (!ro_fold_into(trimmed, folded)) return false;
  for (char& ch : folded)
    if (ch == ' ' || ch == '-') ch = '_';
  for (auto k : kNameKeys)
    if (folded == k) return true;
  return false;
}

// Steps over whole UTF-8 characters so the cut never splits one: with n = 1, "Ștefan" gives the
// two bytes of "Ș". A string shorter than n characters comes back whole.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) pos += util::utf8_next(s, pos).size;
  return std::string(s.substr(0, pos));
}

struct PageArgs {
  std::uint32_t page;
  std::uint32_t size;
  // Wider than page and size because their product can pass 32 bits.
  std::uint64_t offset;
};

// The offset is worked out from the adjusted page and size, not from the requested ones, so the
// page numbers sent back describe the rows that were read.
PageArgs page_args(std::optional<std::uint32_t> page, std::optional<std::uint32_t> size, std::uint32_t fallback) {
  PageArgs a{call_page_number(page), call_page_size(size, fallback), 0};
  a.offset = call_page_offset(a.page, a.size);
  return a;
}

// A text search reads every turn, and the groups run several statements over
// the filter: the matching calls are found once and the statements then
// name them by row id.
Result<CallWhere> search_read_once(Connection& conn, const CallFilter& filter, CallWhere w) {
  // Without a search text the clause is cheap enough to repeat and goes back unchanged; a query of
  // blanks counts as none.
  if (!filter.query || util::trim(*filter.query).empty()) return w;
  // The ids travel as one JSON parameter, so their number is not bound by a limit on parameters:
  // rows 4 and 9 give "[4,9]". No match gives "[]", which selects no row, so the later statements
  // find nothing instead of everything.
  std::string rowids = "[";
  CV_CHECK(for_each_row(conn, "SELECT c.rowid FROM calls c " + w.sql, w.params, [&](const Row& r) -> Status {
    CV_TRY(rowid, r.integer(0));
    if (rowids.size() > 1) rowids += ',';
    rowids += std::to_string(rowid);
    return {};
  }));
  rowids += ']';
  // This replaces the whole filter and not just its search part, since the listed rows have
  // already met every condition. The old parameters go with it and numbering starts again at ?1.
  return CallWhere{"WHERE c.rowid IN (SELECT value FROM json_each(?1))", {std::move(rowids)}};
}

}  // namespace

std::optional<std::string> extracted_client_name(const std::vector<ExtractedField>& fields) {
  for (const auto& f : fields) {
    const std::string_view value = util::trim(f.value);
    // A blank value does not end the search, so a later name field can still supply the name.
    if (value.empty()) continue;
    if (is_name_key(f.key) || is_name_key(f.label)) return first_chars(value, kNameMaxChars);
  }
  return std::nullopt;
}

// Uses the same test as extracted_client_name but goes on after the first hit. A name found in two
// fields is listed twice.
std::vector<std::string> extracted_caller_names(const std::vector<ExtractedField>& fields) {
  std::vector<std::string> names;
  for (const auto& f : fields) {
    const std::string_view value = util::trim(f.value);
    if (!value.empty() && (is_name_key(f.key) || is_name_key(f.label))) names.emplace_back(value);
  }
  return names;
}

// Keys for which no call has a name are left out of the result, so callers look names up with
// find.
Result<std::map<std::string, std::string>> caller_names_by_key(Connection& conn, const std::vector<std::string>& keys) {
  std::map<std::string, std::string> names;
  if (keys.empty()) return names;
  // The set drops repeated keys, so each caller's calls are walked once.
  const std::set<std::string> wanted(keys.begin(), keys.end());
  // Each key's calls newest first through the caller-key index, up to the
  // first one with a name: a walk of the whole table by date would read to
  // its end for every key that has no name.
  CV_TRY(st, conn.prepare("SELECT c.extracted FROM calls c WHERE c.caller_key = ?1 AND c.extracted != '[]'\n"
                          "ORDER BY c.started_at DESC, c.id"));
  for (const std::string& key : wanted) {
    CV_CHECK(sqlite_bind_all(st, std::string_view(key)));
    for (;;) {
      CV_TRY(has_row, st.step());
      if (!has_row) break;
      CV_TRY(extracted, st.row().text(0));
      auto fields = json::read_text<std::vector<ExtractedField>>(extracted);
      // Extracted text that cannot be read is passed over and an older call may still give the
      // name, whereas call_from_row fails the whole record on it.
      if (!fields) continue;
      if (auto name = extracted_client_name(*fields)) {
        names.emplace(key, std::move(*name));
        break;
      }
    }
    // The loop may have left with rows still pending, and SQLite refuses new bindings on a
    // statement that was stepped and not reset.
    st.reset();
  }
  return names;
}

namespace {

// Serves in two roles: as a row of the page, and as the sums per key in caller_groups_page, where
// id and key stay unset. After groups_page_recent the figures are still zero.
struct GroupRow {
  std::string id;  // the group's latest call
  // Unset for a call without a caller key, which forms a group by itself.
  std::optional<std::string> key;
  std::uint64_t n = 0;
  std::int64_t duration = 0;
  bool recording = false, forwarded = false, live = false;
};

// The page of groups by most recent call: the groups come in the order in
// which their keys are first met walking the matching calls newest first
// (ties by key, then id), so only the calls up to the page's last group are
// read, not every group of the table. The figures of the groups are added
// later from the per-caller query.
Status groups_page_recent(Connection& conn, const CallWhere& w, const PageArgs& pa, std::vector<GroupRow>& rows) {
  // With offset 40 and size 20 the walk stops at the 60th distinct group; the first 40 are only
  // remembered, not returned.
  const std::uint64_t wanted = pa.offset + pa.size;
  std::set<std::string> seen;
  CV_TRY(st, conn.prepare(fmt::format("SELECT {} AS g, c.id, c.caller_key FROM calls c {} ORDER BY c.started_at DESC, "
                                      "g, c.id",
                                      kCallerGroupKey, w.sql)));
  CV_CHECK(sqlite_bind_all(st, w.params));
  while (seen.size() < wanted) {
    CV_TRY(has_row, st.step());
    if (!has_row) return {};
    const Row r = st.row();
    CV_TRY(g, r.text(0));
    // The insert has to come before the offset test, because skipped groups count too. A key seen
    // before is an older call of a known group. The size already includes the current key, so with
    // offset 40 the 41st group is the first one kept.
    if (!seen.insert(std::move(g)).second || seen.size() <= pa.offset) continue;
    GroupRow row;
    CV_TRY(id, r.text(1));
    row.id = std::move(id);
    CV_TRY(key, r.opt_text(2));
    row.key = std::move(key);
    rows.push_back(std::move(row));
  }
  st.reset();
  return {};
}

// Every group's figures, ordered by their number of calls.
Status groups_page_by_calls(Connection& conn, const CallWhere& w, const PageArgs& pa, std::vector<GroupRow>& rows) {
  // The bare columns c.id and c.caller_key come from the row that holds MAX(c.started_at): SQLite
  // promises this when a query has a single MIN or MAX. A second such aggregate would leave it
  // open which call's id is returned. The ordering ends in g, so groups with equal counts and
  // times keep their place from page to page.
  return for_each_row(
      conn,
      fmt::format("SELECT {} AS g, c.id, c.caller_key, MAX(c.started_at) AS last_at, COUNT(*) AS n, "
                  "COALESCE(SUM(c.duration_ms), 0), SUM(c.recording_path IS NOT NULL) > 0, "
                  "SUM(c.forwarded_from IS NOT NULL) > 0, SUM(c.status = 'live') > 0 FROM calls c {} GROUP BY g "
                  "ORDER BY n DESC, last_at DESC, g LIMIT {} OFFSET {}",
                  kCallerGroupKey, w.sql, pa.size, pa.offset),
      w.params, [&](const Row& r) -> Status {
        // Column 3, the latest start, is there for the ordering and the choice of the bare columns
        // and is not read.
        GroupRow g;
        CV_TRY(id, r.text(1));
        g.id = std::move(id);
        CV_TRY(key, r.opt_text(2));
        g.key = std::move(key);
        CV_TRY(n, r.count(4));
        g.n = n;
        CV_TRY(d, r.integer(5));
        g.duration = d;
        CV_TRY(rec, r.flag(6));
        CV_TRY(fwd, r.flag(7));
        CV_TRY(live, r.flag(8));
        g.recording = rec;
        g.forwarded = fwd;
        g.live = live;
        rows.push_back(std::move(g));
        return {};
      });
}

}  // namespace

// The totals cover all matching groups; everything after them is limited to the groups of the
// page.
Result<CallGroupPage> caller_groups_page(Connection& conn, const CallFilter& filter, CallerSort sort) {
  const PageArgs pa = page_args(filter.page, filter.page_size, kCallPageSizeDefault);
  CallGroupPage out;
  out.page = pa.page;
  out.page_size = pa.size;
  CV_TRY(w, search_read_once(conn, filter, call_filter_where(filter)));
  // The groups are the distinct caller keys plus one per call without a key.
  // Without a filter the kept counts answer: the calls per day and the calls
  // per caller key, and the calls without a key from the caller-key index.
  CV_TRY(tot, conn.prepare(w.sql.empty()
                               ? std::string("SELECT (SELECT COALESCE(SUM(calls), 0) FROM call_day_counts), (SELECT "
                                             "COUNT(*) FROM caller_key_counts) + (SELECT COUNT(*) FROM calls WHERE "
                                             "caller_key IS NULL)")
                               : fmt::format("SELECT COUNT(*), COUNT(DISTINCT c.caller_key) + "
                                             "COALESCE(SUM(c.caller_key IS NULL), 0) FROM calls c {}",
                                             w.sql)));
  // COUNT(DISTINCT) ignores nulls, so the calls without a key are added apart: keys A, A, B and
  // two nulls make 5 calls and 2 + 2 = 4 groups. SUM over no rows is null, hence the COALESCE.
  CV_CHECK(sql_query_row(tot, w.params, [&](const Row& r) -> Status {
    CV_TRY(calls, r.count(0));
    CV_TRY(groups, r.count(1));
    out.calls = calls;
    out.total = groups;
    return {};
  }));

  std::vector<GroupRow> rows;
  const bool recent = sort == CallerSort::recent;
  if (recent) {
    CV_CHECK(groups_page_recent(conn, w, pa, rows));
  } else {
    CV_CHECK(groups_page_by_calls(conn, w, pa, rows));
  }

  std::vector<std::string> ids;
  std::vector<std::string> keys;
  for (const auto& g : rows) {
    // These ids only fetch the records; the order of the page stays that of rows.
    ids.push_back(g.id);
    if (g.key) keys.push_back(*g.key);
  }
  CV_TRY(calls, calls_by_ids(conn, ids));

  std::map<std::string, std::uint64_t> totals;
  std::map<std::string, std::vector<std::string>> agents;
  std::map<std::string, GroupRow> figures;  // by key, from the walk's groups
  std::set<std::string> failed;
  // A page made up of calls without a key needs none of these queries, as each such group is
  // described by its one call.
  if (!keys.empty()) {
    const std::string k = json_string_list(keys);
    // These counts ignore the filter, so a group's calls_total can be larger than its calls.
    CV_CHECK(for_each_row(conn,
                          "SELECT caller_key, calls FROM caller_key_counts WHERE caller_key IN (SELECT value "
                          "FROM json_each(?1))",
                          {k}, [&](const Row& r) -> Status {
                            CV_TRY(key, r.text(0));
                            CV_TRY(n, r.count(1));
                            totals[key] = n;
                            return {};
                          }));
    // The key list is appended last: after two filter parameters it is ?3, and ?1 and ?2 stay as
    // they were.
    SqlParams p2 = w.params;
    p2.push_back(k);
    const std::string w2 = where_clause_and(
        w.sql, fmt::format("c.caller_key IN (SELECT value FROM json_each(?{}))", p2.size()));
    // Gives one row per caller and agent name, most recent agent first, so a caller with 3 calls
    // to one agent and 2 to another arrives as two rows that add up to n = 5. Only matching calls
    // contribute agents and figures.
    CV_CHECK(for_each_row(conn,
                          fmt::format("SELECT c.caller_key, c.agent_name, MAX(c.started_at) AS at, COUNT(*), "
                                      "COALESCE(SUM(c.duration_ms), 0), SUM(c.recording_path IS NOT NULL), "
                                      "SUM(c.forwarded_from IS NOT NULL), SUM(c.status = 'live') FROM calls c {} "
                                      "GROUP BY c.caller_key, c.agent_name ORDER BY at DESC",
                                      w2),
                          p2, [&](const Row& r) -> Status {
                            CV_TRY(key, r.text(0));
                            CV_TRY(name, r.text(1));
                            CV_TRY(n, r.count(3));
                            CV_TRY(d, r.integer(4));
                            CV_TRY(rec, r.integer(5));
                            CV_TRY(fwd, r.integer(6));
                            CV_TRY(live, r.integer(7));
                            GroupRow& f = figures[key];
                            f.n += n;
                            f.duration += d;
                            f.recording = f.recording || rec > 0;
                            f.forwarded = f.forwarded || fwd > 0;
                            f.live = f.live || live > 0;
                            agents[key].push_back(std::move(name));
                            return {};
                          }));
    // Joining with a plain AND works because w2 holds at least the key condition and is never
    // empty. One failed call among the matching ones marks the caller.
    CV_CHECK(for_each_row(conn,
                          fmt::format("SELECT DISTINCT c.caller_key FROM calls c {} AND {}", w2,
                                      call_after_call_failed_expr()),
                          p2, [&](const Row& r) -> Status {
                            CV_TRY(key, r.text(0));
                            failed.insert(std::move(key));
                            return {};
                          }));
  }
  // Names are looked up over all calls of the caller, so one can come from a call the filter
  // leaves out.
  CV_TRY(names, caller_names_by_key(conn, keys));

  for (auto& g : rows) {
    auto it = calls.find(g.id);
    // A group without a record for its latest call is left out of the items.
    if (it == calls.end()) continue;
    const CallRecord& last = it->second;
    CallGroup e;
    if (!g.key) {
      e.name = extracted_client_name(last.extracted);
      e.agents = {last.agent_name};
      e.calls_total = 1;
      e.after_call_failed = last.after_call_failed;
      e.grouped = false;
      if (recent) {  // a group of its one call
        g.n = 1;
        g.duration = last.duration_ms.value_or(0);
        g.recording = last.recording_path.has_value();
        g.forwarded = last.forwarded_from.has_value();
        g.live = last.status == CallStatus::live;
      }
    } else {
      const std::string& k = *g.key;
      if (auto n = names.find(k); n != names.end()) e.name = n->second;
      if (auto a = agents.find(k); a != agents.end()) e.agents = a->second;
      // The sort by calls has already filled these in; only the recent walk needs the sums by key.
      if (recent) {
        if (auto f = figures.find(k); f != figures.end()) {
          g.n = f->second.n;
          g.duration = f->second.duration;
          g.recording = f->second.recording;
          g.forwarded = f->second.forwarded;
          g.live = f->second.live;
        }
      }
      auto t = totals.find(k);
      // Falls back to the number of matching calls when no count is kept for the key.
      e.calls_total = t != totals.end() ? t->second : g.n;
      e.after_call_failed = failed.count(k) > 0;
      e.grouped = true;
    }
    std::erase_if(e.agents, [](const std::string& s) { return s.empty(); });
    // The reference last points at this same record, so the move has to follow its final use
    // above.
    e.last = std::move(it->second);
    e.calls = g.n;
    e.duration_ms = g.duration;
    e.has_recording = g.recording;
    e.forwarded = g.forwarded;
    e.live = g.live;
    out.items.push_back(std::move(e));
  }
  return out;
}

// The call id stands for its caller: the page lists all calls with the same caller key, or just
// this call when it has none. An unknown id ends here with the error of calls_get_by_id.
Result<CallerHistory> caller_history_page(Connection& conn, std::string_view call_id,
                                          const std::optional<CallFilter>& filter, std::optional<std::uint32_t> page,
                                          std::optional<std::uint32_t> page_size) {
  const PageArgs pa = page_args(page, page_size, kCallerHistoryPageSize);
  CV_TRY(call, calls_get_by_id(conn, call_id));
  // Read separately because the caller key is not among call_columns.
  CV_TRY(key_st, conn.prepare("SELECT caller_key FROM calls WHERE id = ?1"));
  CV_TRY(key, sql_query_row(key_st, call_id, [](const Row& r) { return r.opt_text(0); }));
  const CallFilter f = filter.value_or(CallFilter{});
  CV_TRY(w, search_read_once(conn, f, call_filter_where(f)));
  // The number used below is the size after this append: two filter parameters make the condition
  // "c.caller_key = ?3", and a search reduced to row ids makes it ?2.
  if (key) w.params.emplace_back(*key);
  else w.params.emplace_back(std::string(call_id));
  const std::string w2 =
      where_clause_and(w.sql, fmt::format("{} = ?{}", key ? "c.caller_key" : "c.id", w.params.size()));

  CallerHistory h;
  h.calls.page = pa.page;
  h.calls.page_size = pa.size;
  CV_TRY(total, query_count(conn, fmt::format("SELECT COUNT(*) FROM calls c {}", w2), w.params));
  h.calls.total = total;
  // The id settles equal start times, so a call does not move between pages.
  CV_CHECK(read_calls(conn,
                      fmt::format("SELECT {} FROM calls c {} ORDER BY c.started_at DESC, c.id LIMIT {} OFFSET {}",
                                  call_columns(), w2, pa.size, pa.offset),
                      w.params, h.calls.items));
  if (key) {
    // The filter is left out on purpose of these figures, which describe the caller as a whole.
    // The call itself has this key, so the minimum and maximum are not null.
    CV_TRY(sum, conn.prepare("SELECT COUNT(*), MIN(started_at), MAX(started_at) FROM calls WHERE caller_key = ?1"));
    CV_CHECK(sql_query_row(sum, std::string_view(*key), [&](const Row& r) -> Status {
      CV_TRY(n, r.count(0));
      CV_TRY(first, r.integer(1));
      CV_TRY(last, r.integer(2));
      h.calls_total = n;
      h.first_at = first;
      h.last_at = last;
      return {};
    }));
    CV_TRY(num_st,
           conn.prepare("SELECT from_number FROM calls WHERE caller_key = ?1 ORDER BY started_at DESC LIMIT 1"));
    // Comes from the newest call even if that one has no number.
    CV_TRY(number, sql_query_row(num_st, std::string_view(*key), [](const Row& r) { return r.opt_text(0); }));
    h.number = std::move(number);
    CV_TRY(names, caller_names_by_key(conn, {*key}));
    if (auto it = names.find(*key); it != names.end()) h.name = it->second;
    h.grouped = true;
  } else {
    h.number = call.from_number;
    h.name = extracted_client_name(call.extracted);
    h.calls_total = 1;
    h.first_at = h.last_at = call.started_at;
    h.grouped = false;
  }
  // The source is that of the call asked for, which need not be the caller's newest.
  h.source = call.source;
  return h;
}

Result<CallGroupPage> db_call_groups(DbLock& lock, const CallFilter& filter, CallerSort sort) {
  return with_transaction(lock, [&](Connection& c) { return caller_groups_page(c, filter, sort); });
}
Result<CallerHistory> db_call_caller_history(DbLock& lock, std::string_view call_id,
                                             const std::optional<CallFilter>& filter,
                                             std::optional<std::uint32_t> page,
                                             std::optional<std::uint32_t> page_size) {
  return with_transaction(lock, [&](Connection& c) { return caller_history_page(c, call_id, filter, page, page_size); });
}

}  // namespace corvane::db
