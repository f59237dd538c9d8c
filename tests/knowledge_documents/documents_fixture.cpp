/*
 * Opens an application on a temporary data folder and puts a knowledge service of the test's own
 * into it, so that commands run by name use the test's clock. Tests act through run() and check
 * the outcome through SQL, the files and the recorded events. The service must be in place before
 * the first command asks for it, and the runtime must stop before the service is released.
 */
#include "knowledge_documents/documents_fixture.hpp"

#include <fstream>
#include <sstream>

#include "db/lock.hpp"
#include "i18n/language.hpp"
#include "app/knowledge_service.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "app/events_hub.hpp"
#include "platform/secret_store_memory.hpp"

namespace corvane::knowledge::testing {

void DocumentsTest::SetUp() {
  ui_language_set(std::uint8_t{0});
  AppStateOpenOptions options;
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto state = app_state_open(dir_.path() / "data", options);
  ASSERT_TRUE(state.ok()) << state.error().text();
  app_ = app_for_tool(*state);
  app_.runtime = &rt_;
  app_.events->listen_all([this](std::string_view name, const std::string& payload) {
    // Events can arrive from the runtime's threads while a test is reading them, so the list is
    // touched only under this lock.
    std::lock_guard lock(mu_);
    events_.push_back(std::string(name) + " " + payload);
  });
  // The application's service, without its indexing worker: what the
  // commands queue stays queued, so no pass runs beside them.
  KnowledgeHost host{events_sink(app_), [] { return Settings{}; }};
  svc_ = std::make_shared<KnowledgeService>(app_.state->dirs.documents, app_.state->db, host, rt_, EmbedderSources{});
  svc_->clock = [this] { return now_; };
  // Fills the application's slot with this service before any command can create another. The
  // assertion after it confirms that commands will see this one; with another, changes to now_
  // would have no effect.
  app_.state->knowledge.get_or_init([this] { return svc_; });
  ASSERT_EQ(knowledge_service(app_), svc_);
}

void DocumentsTest::TearDown() {
  // Stopping the runtime comes first, so that no task is still running on it when the fixture lets
  // go of the service.
  rt_.shutdown();
  svc_.reset();
  ui_language_set(std::uint8_t{0});
}

std::string DocumentsTest::run(const std::string& name, const std::string& args) {
  auto r = commands::command_run(app_, name, args);
  return r.ok() ? *r : r.error().to_json();
}

// Takes and empties the list in one locked step, so no event is lost or returned twice. Tests also
// call it just to discard the events of their own preparation.
std::vector<std::string> DocumentsTest::take_events() {
  std::lock_guard lock(mu_);
  return std::exchange(events_, {});
}

std::string DocumentsTest::q(const std::string& text) {
  std::string out;
  (void)db::with_db(*app_.state->db, [&](db::Connection& c) -> Status {
    out = db::testing::scalar(c, text);
    return {};
  });
  return out;
}

// A failed statement marks the test as failed, but the assertion returns only from this helper, so
// the test goes on.
void DocumentsTest::sql(const std::string& text) {
  auto st = db::with_db(*app_.state->db, [&](db::Connection& c) { return c.execute_batch(text); });
  ASSERT_TRUE(st.ok()) << st.error().text();
}

std::filesystem::path DocumentsTest::file_of(const std::string& id, const std::string& ext) {
  return app_.state->dirs.documents / (id + "." + ext);
}

std::string DocumentsTest::read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Tells an absent file from an empty one, which would read as "".
  if (!in) return "<missing>";
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

bool DocumentsTest::queued(const std::string& id) {
  std::lock_guard lock(svc_->queued_mu);
  return svc_->queued.contains(id);
}

// Ids run doc1, doc2 and so on, and the same counter is the creation time, so a later document is
// always newer. Without a file the size is NULL and nothing is written. The row is marked as
// indexed, and tests change other columns with sql().
std::string DocumentsTest::add_doc(const std::string& name, const std::string& kind,
                                   const std::optional<std::string>& file, std::optional<std::int64_t> deleted_at) {
  const std::string id = "doc" + std::to_string(++next_id_);
  const std::string size = file ? std::to_string(file->size()) : "NULL";
  sql("INSERT INTO documents (id, name, kind, source, size_bytes, status, created_at, updated_at, modified_at, "
      "deleted_at) VALUES ('" + id + "', '" + name + "', '" + kind + "', '', " + size + ", 'indexed', " +
      std::to_string(next_id_) + ", 1, 1, " + (deleted_at ? std::to_string(*deleted_at) : "NULL") + ")");
  if (file) {
    std::filesystem::create_directories(app_.state->dirs.documents);
    // The extension equals the kind except for pages, whose copy is kept as html.
    std::ofstream(file_of(id, kind == "url" ? "html" : kind), std::ios::binary) << *file;
  }
  return id;
}

}  // namespace corvane::knowledge::testing
