/*
 * Reads calls, documents, settings and column lists into pairs and maps, and converts single
 * stored values such as float blobs, version texts, phone texts and millisecond times. The plain
 * queries hand a row mapper to query_rows; where a map is wanted, pairs_to_map folds the pairs
 * into one or passes the query's error on. call_recording_paths steps its statement by hand
 * because it leaves some rows out. Functions given a DbLock do their reading inside with_db, while
 * those given a Connection use the one the caller already has.
 */
#include "db/readers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>

namespace corvane::db {

// The integer division counts whole floats, so a 10-byte blob adds two. What `out` already holds
// stays in front, which lets a caller pack several embeddings into one buffer.
void embedding_append(std::span<const std::uint8_t> blob, std::vector<float>& out) {
  const std::size_t at = out.size(), n = blob.size() / 4;
  out.resize(at + n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = blob.data() + i * 4;
    // Built by shifts so that the host's byte order does not matter: 00 00 80 3F gives 0x3F800000,
    // which is 1.0. Each byte is widened first, as shifting a promoted int by 24 could reach its
    // sign bit.
    std::uint32_t bits = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                         (std::uint32_t(p[3]) << 24);
    // Copied as bytes because the blob need not be aligned for a float and a pointer cast would
    // break the aliasing rules.
    std::memcpy(&out[at + i], &bits, 4);
  }
}

std::vector<float> embedding_from_blob(const std::vector<std::uint8_t>& blob) {
  std::vector<float> out;
  embedding_append(blob, out);
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> call_recording_paths(DbLock& lock) {
  return with_db(lock, [](Connection& conn) -> Result<std::vector<std::pair<std::string, std::string>>> {
    CV_TRY(st, conn.prepare("SELECT id, recording_path FROM calls"));
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
      CV_TRY(has_row, st.step());
      if (!has_row) break;
      Row row = st.row();
      CV_TRY(id, row.text(0));
      CV_TRY(path, row.opt_text(1));
      // Rows without a path are dropped here and not in the SQL, so an unreadable id fails the
      // read even for a call that has no recording.
      if (path) out.emplace_back(std::move(id), std::move(*path));
    }
    return out;
  });
}

namespace {
Result<std::pair<std::string, std::string>> text_pair(const Row& row) {
  CV_TRY(a, row.text(0));
  CV_TRY(b, row.text(1));
  return std::make_pair(std::move(a), std::move(b));
}

Result<std::map<std::string, std::string>> pairs_to_map(Result<std::vector<std::pair<std::string, std::string>>> rows) {
  if (!rows) return std::move(rows).error();
  std::map<std::string, std::string> out;
  // `rows` is this function's own copy, so its strings can be moved out. If a key comes twice, the
  // later row wins.
  for (auto& [k, v] : *rows) out[std::move(k)] = std::move(v);
  return out;
}
}  // namespace

Result<std::map<std::string, std::string>> document_texts(DbLock& lock) {
  return with_db(lock, [](Connection& conn) {
    // The inner SELECT sorts by idx so that group_concat meets a document's chunks in reading
    // order. A document without chunks gets no entry at all, not an empty text.
    return pairs_to_map(query_rows(conn,
                                   "SELECT doc_id, group_concat(text, char(10)) FROM "
                                   "(SELECT doc_id, text FROM chunks ORDER BY doc_id, idx) GROUP BY doc_id",
                                   text_pair));
  });
}

Result<std::vector<std::pair<std::string, std::string>>> document_kinds(Connection& conn) {
  return query_rows(conn, "SELECT id, kind FROM documents", text_pair);
}

Result<std::map<std::string, std::string>> settings_map(Connection& conn) {
  return pairs_to_map(query_rows(conn, "SELECT key, value FROM settings", text_pair));
}

Result<std::vector<std::string>> table_columns(Connection& conn, std::string_view table) {
  // cid is selected beside the name, which is why the mapper reads column 1. An unknown table
  // gives an empty list, not an error.
  return query_rows(
      conn, "SELECT cid, name FROM pragma_table_info(?1) ORDER BY cid", [](const Row& r) { return r.text(1); },
      table);
}

namespace {
// Above ASCII the Unicode property decides, so a no-break space (U+00A0) also separates words.
bool is_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}
}  // namespace

// The limit counts code points, not bytes. White space is only remembered in pending_space and
// written when another character follows, so leading and trailing runs vanish and inner runs
// become one space.
std::string doc_version_preview(std::string_view content) {
  constexpr std::size_t kLimit = 140;
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  bool more = false;
  const auto* s = reinterpret_cast<const uint8_t*>(content.data());
  const int32_t n = static_cast<int32_t>(content.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    // Moves `i` past the sequence even when it is malformed, in which case `c` is negative; the
    // loop therefore always advances.
    U8_NEXT(s, i, n, c);
    if (c >= 0 && is_space(c)) {
      if (!out.empty()) pending_space = true;
      continue;
    }
    // A waiting space and the character after it are weighed together. With 139 characters written
    // and a space waiting, 139 + 2 exceeds 140, so the space alone is added and the mark follows
    // it. White space after the 140th character never gets here, so it does not count as remaining
    // text.
    std::size_t needed = pending_space ? 2 : 1;
    if (chars + needed > kLimit) {
      // Only a space fits, or nothing: either way more text remains.
      if (pending_space && chars < kLimit) {
        out.push_back(' ');
        ++chars;
      }
      more = true;
      break;
    }
    if (pending_space) {
      out.push_back(' ');
      ++chars;
      pending_space = false;
    }
    if (c < 0) out += "\xEF\xBF\xBD";  // an invalid byte reads as U+FFFD
    else out.append(content.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++chars;
  }
  // The mark comes on top of the limit, so a cut preview can be 141 characters long.
  if (more) out += "\xE2\x80\xA6";
  return out;
}

Result<DocVersionItem> doc_version_from_row(const Row& row) {
  DocVersionItem v;
  CV_TRY(id, row.text(0));
  CV_TRY(doc_id, row.text(1));
  CV_TRY(created_at, row.integer(2));
  CV_TRY(size_bytes, row.integer(3));
  CV_TRY(content, row.text(4));
  v.id = std::move(id);
  v.doc_id = std::move(doc_id);
  v.created_at = created_at;
  v.size_bytes = size_bytes;
  v.preview = doc_version_preview(content);
  return v;
}

// Only texts that carry their country code pass, written with a leading "+" or "00"; a national
// number gives none because no home country is known here. Any character other than a digit or a
// listed separator rejects the whole text.
std::optional<std::string> normalize_phone(std::string_view text) {
  // Trim white space at both ends.
  auto is_ws = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      continue;
    }
    if (c != ' ' && c != '+' && c != '-' && c != '.' && c != '(' && c != ')' && c != '/') return std::nullopt;
  }
  if (text.front() == '+') {
    if (digits.size() >= 8 && digits.size() <= 15) return "+" + digits;
    return std::nullopt;
  }
  // The bounds are the two zeros plus 8 to 15 digits. "0040 721 000 000" has 13 digits and becomes
  // "+40721000000".
  if (digits.size() >= 2 + 8 && digits.size() <= 2 + 15 && digits.compare(0, 2, "00") == 0)
    return "+" + digits.substr(2);
  return std::nullopt;
}

date::local_time<std::chrono::milliseconds> local_datetime_from_ms(const date::time_zone& zone, std::int64_t ms) {
  using namespace std::chrono;
  // Floor division: a negative time keeps a remainder from 0 to 999.
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  // C++ division rounds toward zero, so -1 first gives 0 seconds and remainder -1; this turns it
  // into second -1 and remainder 999, one millisecond before the epoch.
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  static const std::int64_t kMin =
      duration_cast<seconds>(date::sys_days(date::year::min() / date::January / 1).time_since_epoch()).count();
  // The 86399 seconds extend the limit from midnight to the last second of the final day.
  static const std::int64_t kMax =
      duration_cast<seconds>(date::sys_days(date::year::max() / date::December / 31).time_since_epoch()).count() +
      86399;
  // Starts at the epoch and stays there when the time is out of range. The zone is still applied
  // afterwards, so at UTC+2 such a time reads 02:00, not midnight.
  date::sys_time<milliseconds> utc{};
  if (secs >= kMin && secs <= kMax) utc = date::sys_time<milliseconds>(seconds(secs) + milliseconds(rem));
  return zone.to_local(utc);
}

}  // namespace corvane::db
