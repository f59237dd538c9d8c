#include "db/calls_list.hpp"

#include <fmt/format.h>

#include <bit>

#include "db/call_counts.hpp"
#include "db/calls.hpp"
#include "db/transaction.hpp"
#include "json/record.hpp"
#include "util/text.hpp"


namespace corvane::db {

namespace texts {
CORVANE_TEXT(kOutcomeAchieved, "db.outcome_achieved", "Reușit", "Achieved", "Riuscita", "Lograda");
CORVANE_TEXT(kOutcomePartial, "db.outcome_partial", "Parțial", "Partial", "Parziale", "Parcial");
CORVANE_TEXT(kOutcomeNotAchieved, "db.outcome_not_achieved", "Nereușit", "Not achieved", "Non riuscita", "No lograda");
CORVANE_TEXT(kOutcomeNoConversation, "db.outcome_no_conversation", "Fără conversație", "No conversation",
             "Nessuna conversazione", "Sin conversación");
}  // namespace texts

Status read_calls(Connection& conn, const std::string& sql, const SqlParams& params, std::vector<CallRecord>& out) {
  return for_each_row(conn, sql, params, [&](const Row& r) -> Status {
    CV_TRY(call, call_from_row(r));
    out.push_back(std::move(call));
    return {};
  });
}

namespace {

// The page's rows are chosen first by row id alone, in list order, and only
// those are read whole: a deep page skips the rows before it in the index
// instead of reading each of them with its columns.
std::string page_rowids(std::string_view from_where, std::uint64_t size, std::uint64_t offset) {
  return fmt::format("SELECT c.rowid FROM {} ORDER BY c.started_at DESC, c.id LIMIT {} OFFSET {}", from_where, size,
                     offset);
}

// The matches of a text search are gathered once and both the total and the
// page are taken from them. The page walks the date index and keeps the
// matching rows, so a search that matches many calls stops at its page
// instead of looking each match up.
Status search_page(Connection& conn, const CallWhere& w, std::uint64_t offset, CallPage& page) {
  bool counted = false;
  CV_CHECK(for_each_row(
      conn,
      fmt::format("WITH hits AS MATERIALIZED (SELECT c.rowid AS rid FROM calls c {}),\n"
                  "page AS ({})\n"
                  "SELECT {}, (SELECT COUNT(*) FROM hits) FROM calls c WHERE c.rowid IN (SELECT rowid FROM page) "
                  "ORDER BY c.started_at DESC, c.id",
                  w.sql,
                  page_rowids("calls c INDEXED BY calls_started_id WHERE c.rowid IN (SELECT rid FROM hits)",
                              page.page_size, offset),
                  call_columns()),
      w.params, [&](const Row& r) -> Status {
        CV_TRY(call, call_from_row(r));
        CV_TRY(total, r.count(27));
        page.total = total;
        counted = true;
        page.items.push_back(std::move(call));
        return {};
      }));
  // An empty first page means no match; a page beyond the last needs the count.
  if (!counted && offset > 0) {
    CV_TRY(total, query_count(conn, fmt::format("SELECT COUNT(*) FROM calls c {}", w.sql), w.params));
    page.total = total;
  }
  return {};
}

bool only_searched(const CallFilter& f) {
  return !f.agent_id && !f.status && !f.outcome && !f.mode && !f.source && !f.from_ms && !f.to_ms && !f.tests &&
         !f.finished.value_or(false);
}

// A search and no other condition: the matching keys are set once in a
// bitmap over the keys, the total is the number of keys set, and the page is
// read by key. A common word matches a large share of the calls, which a
// list of them would have to sort or index before the first page; here the
// page walks the date index testing each call's bit and stops once it is
// full. A rare one is read by its keys and sorted instead.
// Keys spread wider than this (set by hand: the store numbers calls in
// order) are searched the general way rather than with a bitmap this large.
constexpr std::int64_t kMaxKeySpan = std::int64_t{1} << 28;

Result<bool> search_page_by_keys(Connection& conn, std::string_view query, std::uint64_t offset, CallPage& page) {
  std::int64_t low = 0, high = -1;
  CV_CHECK(for_each_row(conn, "SELECT (SELECT MIN(key) FROM calls), (SELECT MAX(key) FROM calls)", {}, [&](const Row& r) -> Status {
    CV_TRY(lo, r.opt_integer(0));
    CV_TRY(hi, r.opt_integer(1));
    if (lo && hi) low = *lo, high = *hi;
    return {};
  }));
  if (high < low) {
    page.total = 0;
    return true;
  }
  if (low < 0 || high - low >= kMaxKeySpan) return false;
  const auto size = static_cast<std::uint64_t>(high - low) + 1;
  auto bit_of = [&](std::int64_t key) { return static_cast<std::uint64_t>(key - low); };
  std::vector<std::uint64_t> bits((size + 63) / 64);
  std::uint64_t total = 0;
  const CallWhere keys = call_search_keys(query);
  CV_CHECK(for_each_row(conn, keys.sql, keys.params, [&](const Row& r) -> Status {
    CV_TRY(key, r.integer(0));
    if (key < low || key > high) return {};
    std::uint64_t& word = bits[bit_of(key) / 64];
    const std::uint64_t bit = std::uint64_t{1} << (bit_of(key) % 64);
    if ((word & bit) == 0) ++total;
    word |= bit;
    return {};
  }));
  page.total = total;
  const std::uint64_t wanted = offset + page.page_size;
  if (total <= offset) return true;

  std::string page_keys = "[";
  auto add_key = [&](std::int64_t key) {
    if (page_keys.size() > 1) page_keys += ',';
    page_keys += std::to_string(key);
  };
  // Walking the date index reads about wanted * size / total entries; the
  // keys read directly cost a lookup and a sort place each.
  if (static_cast<double>(wanted) * static_cast<double>(size) / static_cast<double>(total) <=
      4.0 * static_cast<double>(total)) {
    CV_TRY(walk, conn.prepare("SELECT c.key FROM calls c INDEXED BY calls_started_id ORDER BY c.started_at DESC, c.id"));
    std::uint64_t seen = 0;
    while (seen < wanted) {
      CV_TRY(has_row, walk.step());
      if (!has_row) break;
      CV_TRY(key, walk.row().integer(0));
      if (key < low || key > high || (bits[bit_of(key) / 64] >> (bit_of(key) % 64) & 1) == 0) continue;
      if (seen++ >= offset) add_key(key);
    }
    walk.reset();
  } else {
    std::string all = "[";
    for (std::uint64_t w = 0; w < bits.size(); ++w)
      for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
        if (all.size() > 1) all += ',';
        all += std::to_string(low + static_cast<std::int64_t>(w * 64 + std::countr_zero(word)));
      }
    all += ']';
    CV_CHECK(for_each_row(conn,
                          fmt::format("SELECT c.key FROM calls c WHERE c.key IN (SELECT value FROM json_each(?1)) "
                                      "ORDER BY c.started_at DESC, c.id LIMIT {} OFFSET {}",
                                      page.page_size, offset),
                          {std::move(all)}, [&](const Row& r) -> Status {
                            CV_TRY(key, r.integer(0));
                            add_key(key);
                            return {};
                          }));
  }
  page_keys += ']';
  CV_CHECK(read_calls(conn,
                      fmt::format("SELECT {} FROM calls c WHERE c.key IN (SELECT value FROM json_each(?1)) ORDER BY "
                                  "c.started_at DESC, c.id",
                                  call_columns()),
                      {std::move(page_keys)}, page.items));
  return true;
}

}  // namespace

Result<CallPage> calls_list_page(Connection& conn, const CallFilter& filter) {
  CallPage page;
  page.page = call_page_number(filter.page);
  page.page_size = call_page_size(filter.page_size);
  const std::uint64_t offset = call_page_offset(page.page, page.page_size);
  const CallWhere w = call_filter_where(filter);
  if (filter.query && !util::trim(*filter.query).empty()) {
    if (only_searched(filter)) {
      CV_TRY(done, search_page_by_keys(conn, util::trim(*filter.query), offset, page));
      if (done) return page;
    }
    CV_CHECK(search_page(conn, w, offset, page));
    return page;
  }
  CV_TRY(counted, call_counts_total(conn, filter));
  if (counted) {
    page.total = *counted;
  } else {
    CV_TRY(total, query_count(conn, fmt::format("SELECT COUNT(*) FROM calls c {}", w.sql), w.params));
    page.total = total;
  }
  CV_CHECK(read_calls(conn,
                      fmt::format("SELECT {} FROM calls c WHERE c.rowid IN ({}) ORDER BY c.started_at DESC, c.id",
                                  call_columns(), page_rowids("calls c " + w.sql, page.page_size, offset)),
                      w.params, page.items));
  return page;
}

Status calls_export_each(Connection& conn, const CallFilter& filter,
                         const std::function<Status(CallRecord, std::optional<std::uint64_t>)>& each) {
  const CallWhere w = call_filter_where(filter);
  return for_each_row(
      conn,
      fmt::format("SELECT {}, CASE WHEN c.caller_key IS NULL THEN NULL ELSE (SELECT COUNT(*) FROM calls x WHERE "
                  "x.caller_key = c.caller_key) END FROM calls c {} ORDER BY c.started_at DESC, c.id",
                  call_columns(), w.sql),
      w.params, [&](const Row& r) -> Status {
        CV_TRY(call, call_from_row(r));
        CV_TRY(n, r.opt_integer(27));
        std::optional<std::uint64_t> count;
        if (n) {
          if (*n < 0) return app_error_db(fmt::format("integer out of range in column 27: {}", *n));
          count = static_cast<std::uint64_t>(*n);
        }
        return each(std::move(call), count);
      });
}

Result<std::vector<CallExportRow>> calls_list_all(Connection& conn, const CallFilter& filter) {
  std::vector<CallExportRow> out;
  CV_CHECK(calls_export_each(conn, filter, [&](CallRecord call, std::optional<std::uint64_t> count) -> Status {
    out.push_back({std::move(call), count});
    return {};
  }));
  return out;
}

Result<std::map<std::string, CallRecord>> calls_by_ids(Connection& conn, const std::vector<std::string>& ids) {
  std::map<std::string, CallRecord> out;
  CV_CHECK(for_each_row(conn,
                        fmt::format("SELECT {} FROM calls c WHERE c.id IN (SELECT value FROM json_each(?1))",
                                    call_columns()),
                        {json_string_list(ids)}, [&](const Row& r) -> Status {
                          CV_TRY(call, call_from_row(r));
                          std::string id = call.id;
                          out.emplace(std::move(id), std::move(call));
                          return {};
                        }));
  return out;
}

Result<std::vector<CallerInfo>> calls_caller_info(Connection& conn, const std::vector<std::string>& ids) {
  std::vector<CallerInfo> out;
  CV_CHECK(for_each_row(
      conn,
      "SELECT c.id, c.caller_key IS NOT NULL, "
      "(SELECT COUNT(*) FROM calls x WHERE x.caller_key = c.caller_key), "
      "(SELECT COUNT(*) FROM calls x WHERE x.caller_key = c.caller_key AND (x.started_at < c.started_at OR "
      "(x.started_at = c.started_at AND x.id <= c.id))), "
      "(SELECT MAX(x.started_at) FROM calls x WHERE x.caller_key = c.caller_key AND (x.started_at < c.started_at "
      "OR (x.started_at = c.started_at AND x.id < c.id))) "
      "FROM calls c WHERE c.id IN (SELECT value FROM json_each(?1))",
      {json_string_list(ids)}, [&](const Row& r) -> Status {
        CallerFacts facts;
        CV_TRY(id, r.text(0));
        facts.call_id = std::move(id);
        CV_TRY(grouped, r.flag(1));
        facts.has_caller_key = grouped;
        if (grouped) {
          CV_TRY(total, r.count(2));
          CV_TRY(seq, r.count(3));
          facts.same_key = total;
          facts.not_after = seq;
        }
        CV_TRY(prev, r.opt_integer(4));
        facts.previous_at = prev;
        out.push_back(caller_info_from(std::move(facts)));
        return {};
      }));
  return out;
}

Result<CallDeleteCounts> calls_delete_preview_counts(Connection& conn, const CallSelection& selection) {
  const CallWhere w = call_selection_where(selection);
  const std::string w1 = where_clause_and(w.sql, "c.status != 'live'");
  const std::string w2 = where_clause_and(w.sql, "c.status = 'live'");
  CallDeleteCounts out;
  CV_TRY(st, conn.prepare(fmt::format("SELECT COUNT(*), COALESCE(SUM(c.{}), 0), COUNT(DISTINCT {}) FROM calls c {}",
                                      kTestCallCondition, kCallerGroupKey, w1)));
  CV_CHECK(sql_query_row(st, w.params, [&](const Row& r) -> Status {
    CV_TRY(calls, r.count(0));
    CV_TRY(tests, r.count(1));
    CV_TRY(people, r.count(2));
    out.calls = calls;
    out.tests = tests;
    out.people = people;
    return {};
  }));
  CV_TRY(live, query_count(conn, fmt::format("SELECT COUNT(*) FROM calls c {}", w2), w.params));
  out.live_skipped = live;
  CV_CHECK(for_each_row(conn, fmt::format("SELECT c.id, c.recording_path FROM calls c {}", w1), w.params,
                        [&](const Row& r) -> Status {
                          CV_TRY(id, r.text(0));
                          CV_TRY(path, r.opt_text(1));
                          out.rows.emplace_back(std::move(id), std::move(path));
                          return {};
                        }));
  return out;
}

std::string call_outcome_label(std::optional<CallOutcome> outcome) {
  if (!outcome) return {};
  switch (*outcome) {
    case CallOutcome::achieved: return i18n::tr(texts::kOutcomeAchieved);
    case CallOutcome::partial: return i18n::tr(texts::kOutcomePartial);
    case CallOutcome::not_achieved: return i18n::tr(texts::kOutcomeNotAchieved);
    case CallOutcome::no_conversation: return i18n::tr(texts::kOutcomeNoConversation);
  }
  return {};
}

Result<CallPage> db_calls_page(DbLock& lock, const CallFilter& filter) {
  return with_transaction(lock, [&](Connection& c) { return calls_list_page(c, filter); });
}
Status db_calls_export_each(DbLock& lock, const CallFilter& filter,
                            const std::function<Status(CallRecord, std::optional<std::uint64_t>)>& each) {
  return with_db(lock, [&](Connection& c) -> Status {
    // Every call is read once in date order: through the page cache, not the
    // connection's file map, whose faults would leave the neighbouring pages
    // of the whole file (the turns' too) resident in the process.
    CV_TRY(mapped, c.query_int("PRAGMA mmap_size"));
    if (mapped > 0) CV_CHECK(c.execute_batch("PRAGMA mmap_size = 0"));
    Status read = calls_export_each(c, filter, each);
    if (mapped > 0) {
      Status restored = c.execute_batch(fmt::format("PRAGMA mmap_size = {}", mapped));
      if (read && !restored) return restored;
    }
    return read;
  });
}
Result<std::vector<CallerInfo>> db_call_caller_info(DbLock& lock, const std::vector<std::string>& ids) {
  return with_db(lock, [&](Connection& c) { return calls_caller_info(c, ids); });
}
Result<CallDeleteCounts> db_call_delete_preview(DbLock& lock, const CallSelection& selection) {
  return with_transaction(lock, [&](Connection& c) { return calls_delete_preview_counts(c, selection); });
}

}  // namespace corvane::db
