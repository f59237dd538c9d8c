#pragma once
// A fresh data folder for the knowledge benchmarks: a folder of its own under
// /tmp, its database behind a lock and, once started, the knowledge service
// on it. The end stops the runtime before the service goes and the folder
// is removed last.
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/temp_dir.hpp"
#include "db/lock.hpp"
#include "db/open.hpp"
#include "knowledge/service.hpp"
#include "runtime/runtime.hpp"

namespace corvane::knowledge {

struct KnowledgeBenchFolder {
  KnowledgeBenchFolder() {
    std::filesystem::create_directories(dir / "documents");
    db = std::make_shared<db::DbLock>(db::db_open_file((dir / "corvane.sqlite").string()).value());
  }
  ~KnowledgeBenchFolder() {
    rt.shutdown();
    svc.reset();
  }
  KnowledgeBenchFolder(const KnowledgeBenchFolder&) = delete;
  KnowledgeBenchFolder& operator=(const KnowledgeBenchFolder&) = delete;

  // The service on `documents` with default settings and no embedder; the
  // events go to `emit` (none by default). What `emit` reaches must outlive
  // the runtime, which stops only at the end of this folder.
  void start(EventSink emit = [](std::string_view, json::Value) {}) {
    KnowledgeHost host;
    host.emit = std::move(emit);
    host.settings = [] { return Settings{}; };
    svc = knowledge_service_start(dir / "documents", db, host, rt, EmbedderSources{});
  }

  testing::TempFolder folder{"corvane-bench"};
  const std::filesystem::path dir = folder.path;
  std::shared_ptr<db::DbLock> db;
  runtime::Runtime rt;
  std::shared_ptr<KnowledgeService> svc;
};

}  // namespace corvane::knowledge
