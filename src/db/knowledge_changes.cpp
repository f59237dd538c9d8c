#include "db/knowledge_changes.hpp"

#include <fmt/format.h>

#include <sqlite3.h>

#include <unordered_set>

namespace corvane::db {

std::string knowledge_changes_schema() {
  // AUTOINCREMENT: a seq is never given twice, even after the log was
  // emptied by hand, so a kept seq can't match a later, different row. A
  // document is named by its id, which a REPLACE keeps while the row (and
  // its rowid) is made anew. The trim runs every 256th row and keeps the
  // newest rows, so the rows after any seq still there are all there.
  return fmt::format(R"(CREATE TABLE knowledge_changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_id TEXT,
  whole INTEGER NOT NULL
);
INSERT INTO knowledge_changes (doc_id, whole) VALUES (NULL, 1);
CREATE TRIGGER knowledge_changes_doc_insert AFTER INSERT ON documents BEGIN
  INSERT INTO knowledge_changes (doc_id, whole) VALUES (NEW.id, 0);
END;
CREATE TRIGGER knowledge_changes_doc_update AFTER UPDATE ON documents BEGIN
  INSERT INTO knowledge_changes (doc_id, whole) VALUES (NEW.id, 0);
  INSERT INTO knowledge_changes (doc_id, whole) SELECT OLD.id, 0 WHERE OLD.id IS NOT NEW.id;
END;
CREATE TRIGGER knowledge_changes_doc_delete AFTER DELETE ON documents BEGIN
  INSERT INTO knowledge_changes (doc_id, whole) VALUES (OLD.id, 0);
END;
CREATE TRIGGER knowledge_changes_folder_insert AFTER INSERT ON knowledge_folders BEGIN
  INSERT INTO knowledge_changes (doc_id, whole) VALUES (NULL, 1);
END;
CREATE TRIGGER knowledge_changes_folder_update AFTER UPDATE ON knowledge_folders BEGIN
  INSERT INTO knowledge_changes (doc_id, whole) VALUES (NULL, 1);
END;
CREATE TRIGGER knowledge_changes_folder_delete AFTER DELETE ON knowledge_folders BEGIN
  INSERT INTO knowledge_changes (doc_id, whole) VALUES (NULL, 1);
END;
CREATE TRIGGER knowledge_changes_trim AFTER INSERT ON knowledge_changes WHEN NEW.seq % 256 = 0 BEGIN
  DELETE FROM knowledge_changes WHERE seq <= NEW.seq - {};
END;
)",
                     kKnowledgeChangesKept);
}

Result<std::int64_t> knowledge_changes_latest(Connection& conn) {
  return conn.query_int("SELECT ifnull(max(seq), 0) FROM main.knowledge_changes");
}

Result<KnowledgeChanges> knowledge_changes_since(Connection& conn, std::int64_t seq, std::size_t most) {
  KnowledgeChanges out;
  CV_TRY(latest, knowledge_changes_latest(conn));
  out.latest = latest;
  if (latest == seq) return out;
  // The row at `seq` itself must still be there: the trim takes the oldest
  // rows, so with it there every later row is too.
  CV_TRY(kept, conn.query_int("SELECT count(*) FROM main.knowledge_changes WHERE seq = ?1", seq));
  if (kept == 0 || latest < seq) {
    out.whole = true;
    return out;
  }
  CV_TRY(st, conn.prepare("SELECT doc_id, whole FROM main.knowledge_changes WHERE seq > ?1 AND seq <= ?2 ORDER BY seq"));
  CV_CHECK(st.bind_all(seq, latest));
  std::unordered_set<std::string> seen;
  for (;;) {
    CV_TRY(has_row, st.step());
    if (!has_row) break;
    const Row row = st.row();
    CV_TRY(whole, row.flag(1));
    // An id that is not text (written by hand) names no document the tree
    // can find by its text: read whole.
    if (whole || sqlite3_column_type(st.raw(), 0) != SQLITE_TEXT) {
      out.whole = true;
      break;
    }
    CV_TRY(doc_id, row.text(0));
    if (seen.insert(doc_id).second) {
      if (seen.size() > most) {
        out.whole = true;
        break;
      }
      out.doc_ids.push_back(std::move(doc_id));
    }
  }
  if (out.whole) out.doc_ids.clear();
  return out;
}

}  // namespace corvane::db
