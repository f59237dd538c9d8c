// The knowledge store on a seeded file of 1,000 folders (at most 8 deep) and
// 20,000 documents, 2,000 of them in the Trash (some with their folders):
// the tree answer (BM_Tree, the step and its JSON, asked again unchanged;
// BM_TreeAfterEdit, after a document was renamed), both read as the program
// reads them, on the read-only connection while the edits go through the
// writer's; a rename alone (BM_DocumentRename, what a write costs), the Trash view
// (BM_TrashItems), the snapshot the search reads (BM_Snapshot), a move of 50
// folders in one transaction (BM_MoveFolders) and a version added to a
// document that already has 20 (BM_VersionInsertPrune).
#include <benchmark/benchmark.h>

#include <random>

#include "common/temp_dir.hpp"
#include "db/call_read_lock.hpp"
#include "db/doc_versions.hpp"
#include "db/knowledge.hpp"
#include "db/knowledge_nodes.hpp"
#include "db/open.hpp"
#include "db/transaction.hpp"
#include "commands/knowledge/tree.hpp"

namespace corvane::bench {
namespace {

constexpr int kFolders = 1000;
constexpr int kDocuments = 20000;
constexpr int kTrashed = 2000;

struct Seeded {
  testing::TempFolder dir{"bench-knowledge"};
  std::unique_ptr<db::DbLock> lock;   // the writer's connection
  std::unique_ptr<db::DbLock> reads;  // the interface's read-only one
  std::vector<std::string> movable;  // 50 live top-level folders without children
  std::string target_a, target_b;    // two live top-level folders
};

std::string fid(int i) { return "folder-" + std::to_string(i); }

Seeded& seeded() {
  static Seeded* s = [] {
    auto* out = new Seeded;
    auto conn = db::db_open_file((out->dir.path / "corvane.sqlite").string());
    if (!conn) throw std::runtime_error(conn.error().text());
    db::Connection& c = *conn;
    std::mt19937 gen(11);
    std::vector<int> depth(kFolders, 0);
    std::vector<std::optional<int>> parent(kFolders);
    std::vector<bool> has_child(kFolders, false);
    (void)c.execute_batch("BEGIN");
    for (int i = 0; i < kFolders; ++i) {
      // The first 100 are top-level; the rest hang under a random earlier
      // folder that leaves room below it.
      if (i >= 100) {
        for (;;) {
          int p = std::uniform_int_distribution<int>(0, i - 1)(gen);
          if (depth[p] < 8) {
            parent[i] = p;
            has_child[p] = true;
            break;
          }
        }
      }
      depth[i] = parent[i] ? depth[*parent[i]] + 1 : 1;
      std::optional<std::string> parent_id;
      if (parent[i]) parent_id = fid(*parent[i]);
      (void)c.execute("INSERT INTO knowledge_folders (id, parent_id, name, sort, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, 1, 1)",
                      fid(i), parent_id, "Folder " + std::to_string(i), i);
    }
    // 50 further top-level folders to move, and the two targets.
    for (int i = 0; i < 52; ++i) {
      std::string id = "move-" + std::to_string(i);
      (void)c.execute("INSERT INTO knowledge_folders (id, parent_id, name, sort, created_at, updated_at) "
                      "VALUES (?1, NULL, ?2, ?3, 1, 1)",
                      id, "Mutat " + std::to_string(i), 2000 + i);
      if (i < 50) out->movable.push_back(id);
    }
    out->target_a = "move-50";
    out->target_b = "move-51";
    // Leaf folders 900..939 went to the Trash with their documents.
    std::vector<std::optional<std::int64_t>> folder_stamp(kFolders);
    for (int i = 900; i < 940; ++i) {
      if (has_child[i]) continue;
      folder_stamp[i] = 5'000'000 + i;
      (void)c.execute("UPDATE knowledge_folders SET deleted_at = ?2 WHERE id = ?1", fid(i), *folder_stamp[i]);
    }
    int trashed = 0;
    for (int d = 0; d < kDocuments; ++d) {
      const int f = std::uniform_int_distribution<int>(-1, kFolders - 1)(gen);
      std::optional<std::string> folder;
      std::optional<std::int64_t> deleted_at;
      if (f >= 0) {
        folder = fid(f);
        deleted_at = folder_stamp[f];
      }
      if (!deleted_at && trashed < kTrashed && d % 9 == 0) deleted_at = 6'000'000 + d;
      if (deleted_at) ++trashed;
      (void)c.execute("INSERT INTO documents (id, name, kind, source, size_bytes, created_at, updated_at, modified_at, "
                      "folder_id, deleted_at, tags) VALUES (?1, ?2, 'md', '', 100, ?3, ?3, ?3, ?4, ?5, '[\"a\",\"b\"]')",
                      "doc-" + std::to_string(d), "Document " + std::to_string(d), std::int64_t{1000} + d, folder,
                      deleted_at);
    }
    for (int v = 0; v < 20; ++v)
      (void)db::doc_version_insert(c, "doc-1", std::string(2000, 'v'), v);
    (void)c.execute_batch("COMMIT");
    out->lock = std::make_unique<db::DbLock>(std::move(conn).value());
    auto reads = db::call_read_lock_open((out->dir.path / "corvane.sqlite").string());
    if (!reads) throw std::runtime_error(reads.error().text());
    out->reads = std::move(reads).value();
    return out;
  }();
  return *s;
}

void BM_Tree(benchmark::State& state) {
  auto& s = seeded();
  for (auto _ : state) {
    auto tree = knowledge::db_knowledge_tree_step(*s.reads);
    if (!tree) state.SkipWithError(tree.error().text().c_str());
    benchmark::DoNotOptimize(tree->size());
  }
}
BENCHMARK(BM_Tree)->Unit(benchmark::kMillisecond);

// Gives document `n` a new name on the writer's connection, in its own write.
void rename_document(benchmark::State& state, Seeded& s, int n, int round) {
  auto renamed = db::with_db(*s.lock, [&](db::Connection& c) {
    return c.execute("UPDATE documents SET name = ?1 WHERE id = ?2",
                     "Document " + std::to_string(n) + " (" + std::to_string(round) + ")", "doc-" + std::to_string(n));
  });
  if (!renamed) state.SkipWithError(renamed.error().text().c_str());
}

// The tree the page reloads after an edit: one document renamed on the
// writer's connection (not timed), then the answer on the read connection.
void BM_TreeAfterEdit(benchmark::State& state) {
  auto& s = seeded();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rename_document(state, s, 7, ++round);
    state.ResumeTiming();
    auto tree = knowledge::db_knowledge_tree_step(*s.reads);
    if (!tree) state.SkipWithError(tree.error().text().c_str());
    benchmark::DoNotOptimize(tree->size());
  }
}
BENCHMARK(BM_TreeAfterEdit)->Unit(benchmark::kMillisecond);

// The rename alone, each in its own write.
void BM_DocumentRename(benchmark::State& state) {
  auto& s = seeded();
  int round = 0;
  for (auto _ : state) rename_document(state, s, 8, ++round);
}
BENCHMARK(BM_DocumentRename)->Unit(benchmark::kMicrosecond);

void BM_TrashItems(benchmark::State& state) {
  auto& s = seeded();
  std::size_t items = 0;
  for (auto _ : state) {
    auto r = db::with_db(*s.lock, [](db::Connection& c) { return db::knowledge_trash_items(c); });
    if (!r) state.SkipWithError(r.error().text().c_str());
    items = r->size();
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_TrashItems)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state) {
  auto& s = seeded();
  for (auto _ : state) {
    auto r = db::db_knowledge_read_locked(*s.lock);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r->documents.size());
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

// Each pass moves the 50 folders into the other target, in one transaction.
void BM_MoveFolders(benchmark::State& state) {
  auto& s = seeded();
  std::vector<knowledge::KnowledgeNodeRef> nodes;
  for (const auto& id : s.movable) nodes.push_back({KnowledgeNodeKind::folder, id});
  bool to_a = true;
  for (auto _ : state) {
    const std::string& target = to_a ? s.target_a : s.target_b;
    auto r = db::with_transaction(*s.lock, [&](db::Connection& c) { return db::knowledge_move_nodes(c, nodes, target); });
    if (!r) state.SkipWithError(r.error().text().c_str());
    to_a = !to_a;
  }
}
BENCHMARK(BM_MoveFolders)->Unit(benchmark::kMillisecond);

void BM_VersionInsertPrune(benchmark::State& state) {
  auto& s = seeded();
  const std::string content(2000, 'n');
  std::int64_t at = 100;
  for (auto _ : state) {
    auto r = db::with_db(*s.lock, [&](db::Connection& c) { return db::doc_version_insert(c, "doc-1", content, ++at); });
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_VersionInsertPrune)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
