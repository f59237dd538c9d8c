// An agent's knowledge access rules: replacement, dropped rules, order, and
// what the rules let the agent see.
#include <gtest/gtest.h>

#include "db/agents_knowledge.hpp"
#include "db/knowledge.hpp"
#include "db/knowledge_trash.hpp"
#include "knowledge_store/knowledge_fixture.hpp"

namespace corvane::db {
namespace {

using testing::KnowledgeDb;

// Stores rules for one agent, reads them back, and works out which documents a set of rules lets
// it see. The tests share one tree: folder f holds d1, d2 and folder g, and g holds d3. rules()
// reads what the database keeps for the agent, while visible() takes its rules as an argument and
// applies them to a snapshot read at that moment. A change made by SQL therefore shows in the next
// visible() call, whatever rules are stored.
class AccessRules : public KnowledgeDb {
 protected:
  void SetUp() override {
    KnowledgeDb::SetUp();
    testing::exec(conn_, "INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) "
                         "VALUES ('ag', 'A', '{}', '{}', '{}', 1, 1)");
    folder("f", std::nullopt, "F");
    folder("g", std::string("f"), "G");
    doc("d1", std::string("f"), "one");
    doc("d2", std::string("f"), "two");
    doc("d3", std::string("g"), "three");
  }
  std::vector<KnowledgeRule> rules() {
    auto r = knowledge_access_rules(conn_, "ag");
    EXPECT_TRUE(r.ok());
    // A failed read is already reported by the line above; the empty list lets the test go on
    // without touching a value that is not there.
    return r.ok() ? *r : std::vector<KnowledgeRule>{};
  }
  std::vector<std::string> visible(const std::vector<KnowledgeRule>& given) {
    auto snap = knowledge_snapshot_read(conn_);
    EXPECT_TRUE(snap.ok());
    return knowledge_allowed_doc_ids(*snap, given);
  }
};

TEST_F(AccessRules, ReplaceKeepsTheFirstRuleOfANodeAndDropsUnknownNodes) {
  // f is given twice and keeps its first rule, false. "ghost" names no document, so its rule is
  // dropped while the call still succeeds.
  ASSERT_TRUE(knowledge_access_replace(conn_, "ag",
                                       {{KnowledgeNodeKind::folder, "f", false},
                                        {KnowledgeNodeKind::folder, "f", true},
                                        {KnowledgeNodeKind::doc, "ghost", true},
                                        {KnowledgeNodeKind::doc, "d2", true}})
                  .ok());
  EXPECT_EQ(rules(), (std::vector<KnowledgeRule>{{KnowledgeNodeKind::doc, "d2", true},
                                                 {KnowledgeNodeKind::folder, "f", false}}));
  // An empty list is a replacement like any other and removes the rules stored before.
  ASSERT_TRUE(knowledge_access_replace(conn_, "ag", {}).ok());
  EXPECT_TRUE(rules().empty());
}

TEST_F(AccessRules, RulesComeBackByNodeId) {
  ASSERT_TRUE(knowledge_access_replace(conn_, "ag",
                                       {{KnowledgeNodeKind::doc, "d3", true},
                                        {KnowledgeNodeKind::folder, "g", true},
                                        {KnowledgeNodeKind::doc, "d1", false}})
                  .ok());
  // Given as d3, g, d1 and read back as d1, d3, g: the order of the input is not kept.
  auto r = rules();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].node_id, "d1");
  EXPECT_EQ(r[1].node_id, "d3");
  EXPECT_EQ(r[2].node_id, "g");
}

TEST_F(AccessRules, TrashedNodesKeepRulesAndPurgedFoldersLoseThemAllTheWayDown) {
  ASSERT_TRUE(knowledge_access_replace(conn_, "ag",
                                       {{KnowledgeNodeKind::folder, "f", true}, {KnowledgeNodeKind::folder, "g", true}})
                  .ok());
  // Trashing f takes g along. Nodes in the trash still count as known, so the same rules can be
  // stored again; only the purge ends them, for g too, although it names f alone.
  ASSERT_TRUE(knowledge_trash_nodes(conn_, {{KnowledgeNodeKind::folder, "f"}}, FolderDeleteMode::all).ok());
  ASSERT_TRUE(knowledge_access_replace(conn_, "ag",
                                       {{KnowledgeNodeKind::folder, "f", true}, {KnowledgeNodeKind::folder, "g", true}})
                  .ok());
  EXPECT_EQ(rules().size(), 2u);
  ASSERT_TRUE(knowledge_purge_nodes(conn_, {{KnowledgeNodeKind::folder, "f"}}).ok());
  EXPECT_TRUE(rules().empty());
}

TEST_F(AccessRules, TheClosestRuleWins) {
  EXPECT_TRUE(visible({}).empty());
  // A rule on a folder reaches down through its subfolders: d3 is seen through g because of f. The
  // rule on d2 itself is closer than the one on f, so d2 is hidden.
  EXPECT_EQ(visible({{KnowledgeNodeKind::folder, "f", true}, {KnowledgeNodeKind::doc, "d2", false}}),
            (std::vector<std::string>{"d1", "d3"}));
  EXPECT_EQ(visible({{KnowledgeNodeKind::folder, "f", true}, {KnowledgeNodeKind::folder, "g", false}}),
            (std::vector<std::string>{"d1", "d2"}));
  // all_agents opens a node to agents without a rule for it. On the same node the agent's rule
  // goes first, so false on f hides all three documents again.
  testing::exec(conn_, "UPDATE knowledge_folders SET all_agents = 1 WHERE id = 'f'");
  EXPECT_EQ(visible({}), (std::vector<std::string>{"d1", "d2", "d3"}));
  EXPECT_TRUE(visible({{KnowledgeNodeKind::folder, "f", false}}).empty());
  testing::exec(conn_, "UPDATE documents SET all_agents = 1 WHERE id = 'd1'");
  // The flag on d1 is closer than the rule on f, so d1 is seen. A rule on d1 itself then goes
  // before that flag.
  EXPECT_EQ(visible({{KnowledgeNodeKind::folder, "f", false}}), (std::vector<std::string>{"d1"}));
  EXPECT_TRUE(visible({{KnowledgeNodeKind::folder, "f", false}, {KnowledgeNodeKind::doc, "d1", false}}).empty());
}

TEST_F(AccessRules, ALoopOfFoldersDenies) {
  // f and g are now each other's parent, so going up from a document never reaches a top folder.
  // The walk has to end all the same, and its answer is no access.
  testing::exec(conn_, "UPDATE knowledge_folders SET parent_id = 'g' WHERE id = 'f'");
  EXPECT_TRUE(visible({}).empty());
}

}  // namespace
}  // namespace corvane::db
