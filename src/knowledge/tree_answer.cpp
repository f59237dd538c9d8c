#include "knowledge/tree_answer.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/connection_memo.hpp"
#include "db/documents_json.hpp"
#include "db/knowledge.hpp"
#include "db/knowledge_changes.hpp"
#include "models/results/knowledge_results.hpp"

namespace corvane::knowledge {

namespace {

using db::document_rows::DocumentPlace;

// What the kept answer is made of, to put changed documents into it. The
// folders are read in full: any change to them reads the whole tree.
struct TreeParts : db::MemoParts {
  std::int64_t seq = 0;  // the log's newest row the answer holds
  std::int64_t schema_version = 0;
  std::int64_t temp_schema_version = 0;
  std::size_t documents_begin = 0, documents_end = 0;  // the documents array in the answer
  db::TrashedFolders trashed_folders;
  std::uint32_t folder_items = 0;
  std::vector<db::DocumentSpan> live;              // the answer's order
  std::unordered_map<std::string, bool> trashed;  // id -> an item of its own
  std::uint32_t trashed_alone = 0;
};

// The list's order: newest first, equal times by rowid.
bool listed_before(const db::DocumentSpan& a, const db::DocumentSpan& b) {
  return a.created_at != b.created_at ? a.created_at > b.created_at : a.rowid < b.rowid;
}

Result<std::string> tree_read(db::Connection& conn, db::DocumentSpans* spans, TreeParts* parts) {
  CV_TRY(folders, db::knowledge_folders_active(conn));
  CV_TRY(trashed, db::knowledge_trashed_folders(conn));
  // The documents are written straight from their rows: no record of each
  // is made only to be written.
  std::string out;
  knowledge_tree_write_head(out, folders);
  const std::size_t documents_begin = out.size();
  std::uint32_t trashed_alone = 0;
  if (spans) {
    CV_TRY(alone, db::documents_json_counting_trash(conn, trashed.folders, out, *spans));
    trashed_alone = alone;
  } else {
    CV_TRY(alone, db::documents_json_counting_trash(conn, trashed.folders, out));
    trashed_alone = alone;
  }
  const std::size_t documents_end = out.size();
  knowledge_tree_write_tail(out, trashed.items + trashed_alone, kPinnedMaxChars);
  if (parts) {
    parts->documents_begin = documents_begin;
    parts->documents_end = documents_end;
    parts->trashed_folders = std::move(trashed.folders);
    parts->folder_items = trashed.items;
    parts->trashed_alone = trashed_alone;
  }
  return out;
}

// Whether a temporary table or view hides one the tree or its log reads
// (changes to it would not be logged).
Result<bool> knowledge_tables_hidden(db::Connection& conn) {
  CV_TRY(n, conn.query_int("SELECT count(*) FROM temp.sqlite_master WHERE name IN ('documents', "
                           "'knowledge_folders', 'knowledge_changes')"));
  return n > 0;
}

// The whole tree, with what it takes to bring it up to date later; no parts
// when it can't be (no log, a hidden table).
Status tree_read_whole(db::Connection& conn, db::KeptAnswer& kept, std::int64_t schema_version,
                       std::int64_t temp_schema_version) {
  auto parts = std::make_unique<TreeParts>();
  auto seq = db::knowledge_changes_latest(conn);
  CV_TRY(hidden, knowledge_tables_hidden(conn));
  db::DocumentSpans spans;
  const bool follow = seq.ok() && !hidden;
  CV_TRY(answer, tree_read(conn, follow ? &spans : nullptr, parts.get()));
  kept.answer = std::move(answer);
  if (!follow) {
    kept.parts.reset();
    return {};
  }
  parts->seq = *seq;
  parts->schema_version = schema_version;
  parts->temp_schema_version = temp_schema_version;
  parts->live = std::move(spans.live);
  parts->trashed.reserve(spans.trashed.size());
  for (auto& [id, alone] : spans.trashed) parts->trashed.emplace(std::move(id), alone);
  kept.parts = std::move(parts);
  return {};
}

// The kept answer with the changed documents read again and put in their
// places; the folders, and so each document's place, are as kept.
Status tree_update(db::Connection& conn, db::KeptAnswer& kept, TreeParts& parts,
                   const std::vector<std::string>& changed) {
  // The changed documents' objects, newest first, in `text`.
  std::vector<db::DocumentSpan> fresh;
  std::string text;
  std::vector<std::string> heads;
  heads.reserve(changed.size());
  for (const std::string& id : changed) {
    heads.push_back(db::document_json_head(id));
    if (auto t = parts.trashed.find(id); t != parts.trashed.end()) {
      if (t->second) --parts.trashed_alone;
      parts.trashed.erase(t);
    }
    CV_TRY(piece, db::document_piece_json(conn, id, parts.trashed_folders));
    if (!piece) continue;
    if (piece->place != DocumentPlace::live) {
      const bool alone = piece->place == DocumentPlace::trashed_alone;
      parts.trashed.emplace(id, alone);
      if (alone) ++parts.trashed_alone;
      continue;
    }
    fresh.push_back({piece->created_at, piece->rowid, text.size(), text.size() + piece->json.size(), piece->head});
    text += piece->json;
  }
  std::sort(fresh.begin(), fresh.end(), listed_before);
  // A kept object is gone (read again above) when it opens as a changed id.
  const std::unordered_set<std::string_view> gone(heads.begin(), heads.end());
  const std::string& old = kept.answer;
  std::string out;
  out.reserve(old.size() + text.size());
  out.append(old, 0, parts.documents_begin);
  out += '[';
  std::vector<db::DocumentSpan> live;
  live.reserve(parts.live.size() + fresh.size());
  auto put = [&](const db::DocumentSpan& s, const std::string& from) {
    if (!live.empty()) out += ',';
    const std::size_t begin = out.size();
    out.append(from, s.begin, s.end - s.begin);
    live.push_back({s.created_at, s.rowid, begin, out.size(), s.head});
  };
  // The kept list is in order: merged with the fresh objects, it stays so.
  auto next = fresh.begin();
  for (const auto& s : parts.live) {
    if (gone.count(std::string_view(old).substr(s.begin, s.head))) continue;
    for (; next != fresh.end() && listed_before(*next, s); ++next) put(*next, text);
    put(s, old);
  }
  for (; next != fresh.end(); ++next) put(*next, text);
  out += ']';
  parts.documents_end = out.size();
  knowledge_tree_write_tail(out, parts.folder_items + parts.trashed_alone, kPinnedMaxChars);
  parts.live = std::move(live);
  kept.answer = std::move(out);
  return {};
}

// Brings `kept` to what the database holds, inside the caller's read
// transaction.
Status tree_bring_up_to_date(db::Connection& conn, db::KeptAnswer& kept) {
  CV_TRY(schema_version, conn.query_int("PRAGMA main.schema_version"));
  CV_TRY(temp_schema_version, conn.query_int("PRAGMA temp.schema_version"));
  auto* parts = dynamic_cast<TreeParts*>(kept.parts.get());
  if (parts && parts->schema_version == schema_version && parts->temp_schema_version == temp_schema_version) {
    CV_TRY(changes, db::knowledge_changes_since(conn, parts->seq, kTreeMostChangedDocuments));
    if (!changes.whole) {
      if (!changes.doc_ids.empty()) {
        // A failure leaves the kept answer half made: it is read whole.
        if (Status st = tree_update(conn, kept, *parts, changes.doc_ids); !st) {
          kept.parts.reset();
          return st;
        }
      }
      parts->seq = changes.latest;
      return {};
    }
  }
  kept.parts.reset();
  return tree_read_whole(conn, kept, schema_version, temp_schema_version);
}

}  // namespace

Result<std::string> knowledge_tree_answer(db::Connection& conn) {
  CV_TRY(before, db::change_stamp(conn));
  if (!before) return tree_read(conn, nullptr, nullptr);
  CV_TRY(kept, db::memo_kept(conn, "knowledge_tree"));
  if (kept->stamp == before) return kept->answer;
  kept->stamp.reset();
  // One read transaction: the log and the rows it names are one snapshot.
  CV_CHECK(conn.execute_batch("BEGIN DEFERRED"));
  Status done = tree_bring_up_to_date(conn, *kept);
  if (done) done = conn.execute_batch("COMMIT");
  if (!done) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    kept->answer.clear();
    kept->parts.reset();
    return std::move(done).error();
  }
  // Given again on the stamp alone only when nothing changed while it was
  // read: the snapshot was then the database the stamp saw.
  CV_TRY(after, db::change_stamp(conn));
  if (after == before) kept->stamp = before;
  return kept->answer;
}

}  // namespace corvane::knowledge
