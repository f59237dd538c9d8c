// The tree and folder commands on an opened application: answers, refusals,
// the events after success only, and creation racing on two threads.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "db/db_fixture.hpp"
#include "db/documents.hpp"
#include "db/knowledge.hpp"
#include "i18n/language.hpp"
#include "commands/knowledge/tree.hpp"
#include "knowledge/tree_answer.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/command_table.hpp"
#include "app/events_hub.hpp"
#include "platform/secret_store_memory.hpp"

namespace corvane::knowledge {
namespace {

// Opens a whole application in a temporary directory, runs the knowledge commands by name and
// compares the answers, the stored rows and the events. run() returns the answer or the error,
// both as JSON text, so a refusal is checked in the same way as a result. Events are collected as
// name, space and payload until take_events() hands them over; a test that calls it after its
// setup sees only the events of the step it checks. sql() and scalar() reach the database
// directly, past the commands.
class TreeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refusals are compared by their Romanian text. The language is not part of the fixture's
    // own state, so it is set here and put back in TearDown for the tests that follow.
    ui_language_set(std::uint8_t{0});
    AppStateOpenOptions options;
    // Keeps secrets in memory, so that the tests do not touch the system's own store.
    options.secret_store = std::make_shared<MemorySecretStore>();
    auto state = app_state_open(dir_.path() / "data", options);
    ASSERT_TRUE(state.ok()) << state.error().text();
    app_ = app_for_tool(*state);
    app_.events->listen_all([this](std::string_view name, const std::string& payload) {
      // The listener and take_events() both change events_, and the lock keeps them apart when an
      // event arrives on another thread.
      std::lock_guard lock(mu_);
      events_.push_back(std::string(name) + " " + payload);
    });
  }
  void TearDown() override { ui_language_set(std::uint8_t{0}); }

  std::string run(const std::string& name, const std::string& args) {
    auto r = commands::command_run(app_, name, args);
    return r.ok() ? *r : r.error().to_json();
  }
  std::vector<std::string> take_events() {
    std::lock_guard lock(mu_);
    // Taking the list and leaving an empty one happen under one lock, so an event is neither lost
    // between the two nor returned twice.
    return std::exchange(events_, {});
  }
  void sql(const std::string& text) {
    auto st = db::with_db(*app_.state->db, [&](db::Connection& c) { return c.execute_batch(text); });
    // ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling test goes on.
    ASSERT_TRUE(st.ok()) << st.error().text();
  }
  std::string scalar(const std::string& text) {
    std::string out;
    (void)db::with_db(*app_.state->db, [&](db::Connection& c) -> Status {
      out = db::testing::scalar(c, text);
      return {};
    });
    return out;
  }
  std::string folder_id(const std::string& answer) { return json::parse(answer).value()["id"].get<std::string>(); }

  db::testing::TempDir dir_;
  App app_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST_F(TreeCommands, EmptyTree) {
  // The whole text is compared, so the order of the keys and the absence of spaces are checked as
  // well.
  EXPECT_EQ(run("knowledge_tree", "{}"), R"({"folders":[],"documents":[],"trash_count":0,"pinned_max_chars":6000})");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(TreeCommands, FolderCreateAnswersTheFolderAndTellsTheInterface) {
  // The name is trimmed before it is stored, and the folder takes the next position among its
  // siblings: 0 here, 1 for B below.
  std::string a = run("folder_create", R"({"name":" A ","parent_id":null})");
  auto v = json::parse(a).value();
  EXPECT_EQ(v["name"], "A");
  EXPECT_EQ(v["sort"], 0);
  EXPECT_EQ(v["tags"], json::Value::array());
  EXPECT_EQ(v["active"], true);
  EXPECT_EQ(take_events(), (std::vector<std::string>{
                               "data:changed {\"entity\":\"documents\",\"id\":\"" + folder_id(a) + "\"}"}));
  // Names are compared without regard to case, so "a" meets "A", and the message quotes the name
  // as it was typed. The refusal sends no event and uses up no position, as B still gets 1.
  EXPECT_EQ(run("folder_create", R"({"name":"a","parent_id":null})"),
            R"({"code":"invalid_input","message":"Există deja un folder „a” aici."})");
  EXPECT_TRUE(take_events().empty());
  // The parent may be left out.
  EXPECT_EQ(json::parse(run("folder_create", R"({"name":"B"})")).value()["sort"], 1);
  std::string tree = run("knowledge_tree", "{}");
  EXPECT_EQ(json::parse(tree).value()["folders"].size(), 2u);
}

TEST_F(TreeCommands, ReorderGivesPositionsAndIgnoresUnknownIds) {
  std::string a = folder_id(run("folder_create", R"({"name":"a"})"));
  std::string b = folder_id(run("folder_create", R"({"name":"b"})"));
  take_events();
  // A folder's position is its index in the given list, with unknown ids counted: b gets 0, "nope"
  // would be 1, a gets 2. The single event has a null id because the change is not about one node.
  EXPECT_EQ(run("folder_reorder", R"({"ids":[")" + b + R"(","nope",")" + a + R"("]})"), "null");
  EXPECT_EQ(scalar("SELECT sort FROM knowledge_folders WHERE id = '" + b + "'"), "0");
  EXPECT_EQ(scalar("SELECT sort FROM knowledge_folders WHERE id = '" + a + "'"), "2");
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"(data:changed {"entity":"documents","id":null})"}));
}

TEST_F(TreeCommands, UpdateEventsDependOnThePatch) {
  // The times are set to 5 so that the last check of this test can tell whether a patch moved
  // updated_at.
  sql("INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at) "
      "VALUES ('pdf', 'P', 'pdf', '', 5, 5, 5), ('gone', 'G', 'md', '', 5, 5, 5)");
  sql("UPDATE documents SET deleted_at = 9 WHERE id = 'gone'");
  EXPECT_EQ(run("knowledge_update", R"({"node":{"kind":"doc","id":"pdf"},"patch":{"description":"x"}})"), "null");
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"(data:changed {"entity":"documents","id":"pdf"})"}));
  // Switching active sends a second event for the agents, which a new description above does not.
  EXPECT_EQ(run("knowledge_update", R"({"node":{"kind":"doc","id":"pdf"},"patch":{"active":false}})"), "null");
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"(data:changed {"entity":"documents","id":"pdf"})",
                                                     R"(data:changed {"entity":"agents","id":null})"}));
  EXPECT_EQ(run("knowledge_update", R"({"node":{"kind":"doc","id":"pdf"},"patch":{"pinned":true}})"),
            R"({"code":"invalid_input","message":"Doar documentele Markdown pot fi „mereu în context”. )"
            R"(Transformă-l întâi în document editabil."})");
  EXPECT_EQ(run("knowledge_update", R"({"node":{"kind":"doc","id":"gone"},"patch":{"name":"x"}})"),
            R"({"code":"invalid_input","message":"Documentul e în Coș."})");
  EXPECT_TRUE(take_events().empty());
  // Only pinned true is refused for a PDF; false passes. The unknown key "other" is ignored rather
  // than refused.
  EXPECT_EQ(run("knowledge_update",
                R"({"node":{"kind":"doc","id":"pdf"},"patch":{"pinned":false,"tags":["  #Vânzări ","vanzari","","x"],"other":1}})"),
            "null");
  // Tags lose outer spaces and the leading #, and empty ones are dropped. "vanzari" stays beside
  // "Vânzări", so tags are not compared in folded form. The 5 at the end is updated_at, unchanged
  // by the patches.
  EXPECT_EQ(scalar("SELECT tags || updated_at FROM documents WHERE id = 'pdf'"), R"(["Vânzări","vanzari","x"]5)");
}

TEST_F(TreeCommands, FolderPatchWithPinnedIsRolledBack) {
  std::string f = folder_id(run("folder_create", R"({"name":"F"})"));
  take_events();
  // A folder refuses the pinned key even when it is false, unlike a document. The description in
  // the same patch is valid by itself but must not be stored either: a patch is applied whole or
  // not at all.
  EXPECT_EQ(run("knowledge_update",
                R"({"node":{"kind":"folder","id":")" + f + R"("},"patch":{"description":"x","pinned":false}})"),
            R"({"code":"invalid_input","message":"Doar documentele Markdown pot fi „mereu în context”."})");
  EXPECT_EQ(scalar("SELECT description FROM knowledge_folders"), "");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(TreeCommands, MoveRefusesAFolderIntoItsGrandchildAndTellsBothEntitiesOnSuccess) {
  // Builds a chain, A holding B and B holding C, so that the refused target is not a direct child.
  std::string a = folder_id(run("folder_create", R"({"name":"A"})"));
  std::string b = folder_id(run("folder_create", R"({"name":"B","parent_id":")" + a + R"("})"));
  std::string c = folder_id(run("folder_create", R"({"name":"C","parent_id":")" + b + R"("})"));
  take_events();
  // Putting A under C would close a loop of A, B and C with no way up to the top. Looking at
  // direct children alone would miss it, so the check has to follow the chain further.
  EXPECT_EQ(run("knowledge_move", R"({"nodes":[{"kind":"folder","id":")" + a + R"("}],"folder_id":")" + c + R"("})"),
            R"({"code":"invalid_input","message":"Folderul „A” nu poate fi mutat în el însuși."})");
  EXPECT_TRUE(take_events().empty());
  // A null folder_id moves the node to the top level.
  EXPECT_EQ(run("knowledge_move", R"({"nodes":[{"kind":"folder","id":")" + c + R"("}],"folder_id":null})"), "null");
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"(data:changed {"entity":"documents","id":null})",
                                                     R"(data:changed {"entity":"agents","id":null})"}));
  // quote() turns a null into the text NULL, which tells a folder without a parent from one with
  // an empty parent id.
  EXPECT_EQ(scalar("SELECT quote(parent_id) FROM knowledge_folders WHERE id = '" + c + "'"), "NULL");
}

TEST_F(TreeCommands, ABadNodeKindIsRefusedBeforeTheBody) {
  // The kind is refused while the arguments are read, so it does not matter that no node "x"
  // exists. The error names the argument at fault.
  auto r = run("knowledge_update", R"({"node":{"kind":"file","id":"x"},"patch":{}})");
  EXPECT_NE(r.find("invalid args `node`"), std::string::npos) << r;
}

TEST_F(TreeCommands, TreeCountsTheTrashAndShowsOnlyLiveNodes) {
  sql("INSERT INTO knowledge_folders (id, name, created_at, updated_at, deleted_at) VALUES ('t', 'T', 1, 1, 50);"
      "INSERT INTO documents (id, name, kind, source, created_at, updated_at, folder_id, deleted_at) "
      "VALUES ('in', 'I', 'txt', '', 1, 1, 't', 50), ('alone', 'L', 'txt', '', 2, 2, NULL, 60), "
      "('live', 'V', 'txt', '', 3, 3, NULL, NULL)");
  auto tree = json::parse(run("knowledge_tree", "{}")).value();
  EXPECT_EQ(tree["folders"].size(), 0u);
  ASSERT_EQ(tree["documents"].size(), 1u);
  EXPECT_EQ(tree["documents"][0]["id"], "live");
  // Three rows are in the trash but two entries are counted: "in" lies inside the trashed folder t
  // and goes with it, while "alone" counts by itself.
  EXPECT_EQ(tree["trash_count"], 2);
}

// The answer is written in parts, its documents straight from the rows: it
// must be the text of the whole record built from the stores' lists.
TEST_F(TreeCommands, TreeAnswerIsTheTextOfItsRecord) {
  std::string a = folder_id(run("folder_create", R"({"name":"Prețuri \"A\""})"));
  run("folder_create", R"({"name":"B","parent_id":")" + a + R"("})");
  // The rows cover values where two ways of writing could differ: quotes and diacritics in names,
  // a missing size and a size of 0, a fraction, an error text, tags with a space between them and
  // tags that are not JSON. "live" and "same" also have equal times, so the order of ties must
  // agree too.
  sql("INSERT INTO knowledge_folders (id, name, created_at, updated_at, deleted_at, tags) "
      "VALUES ('t', 'T', 1, 1, 50, '[\"x\"]');"
      "INSERT INTO documents (id, name, kind, source, size_bytes, created_at, updated_at, folder_id, deleted_at, "
      "tags, progress, error) VALUES "
      "('in', 'I', 'txt', '', 3, 1, 1, 't', 50, '[]', 0, NULL), "
      "('alone', 'L', 'txt', '', 4, 2, 2, NULL, 60, '[]', 0, NULL), "
      "('live', 'V \"ș\"', 'url', 'https://a.test', NULL, 3, 3, '" + a + "', NULL, '[\"a\", \"b\"]', 0.25, 'e'), "
      "('same', 'S', 'md', '', 0, 3, 3, NULL, NULL, 'bad', 1, NULL), "
      "('older', 'O', 'pdf', '/o.pdf', 9, 2, 7, NULL, NULL, '[\"t\"]', 0, NULL)");
  KnowledgeTree tree;
  ASSERT_TRUE(db::with_db(*app_.state->db, [&](db::Connection& c) -> Status {
                CV_TRY(folders, db::knowledge_folders_active(c));
                CV_TRY(documents, db::documents_list(c));
                CV_TRY(trash, db::knowledge_trash_count(c));
                tree.folders = std::move(folders);
                tree.documents = std::move(documents);
                tree.trash_count = trash;
                return {};
              }).ok());
  tree.pinned_max_chars = kPinnedMaxChars;
  // Makes sure that the rows are really there, since two empty trees would compare as equal. The
  // trash count is 2 for t with its document and for "alone".
  ASSERT_EQ(tree.documents.size(), 3u);
  ASSERT_EQ(tree.trash_count, 2u);
  EXPECT_EQ(run("knowledge_tree", "{}"), knowledge_tree_write(tree));
}

TEST_F(TreeCommands, TwoRacingCreationsOfOneNameCannotBothPass) {
  // One race can come out right by luck, so it is run 20 times, each round with a new name that no
  // earlier round has taken.
  for (int round = 0; round < 20; ++round) {
    const std::string name = "Race " + std::to_string(round);
    std::atomic<int> created{0};
    auto create = [&] {
      // Looking for the name and inserting the folder must happen as one unit on the database.
      // With a gap between them both threads could find the name free, and created would reach 2.
      if (db_folder_create_step(*app_.state->db, name, std::nullopt).ok()) ++created;
    };
    // Each thread gets its own copy of the closure, but that copy still refers to name and
    // created, so both must be joined before the round ends.
    std::thread one(create), two(create);
    one.join();
    two.join();
    EXPECT_EQ(created.load(), 1) << name;
  }
  // One row per round: the refused attempts left nothing behind.
  EXPECT_EQ(scalar("SELECT count(*) FROM knowledge_folders"), "20");
}

}  // namespace
}  // namespace corvane::knowledge
