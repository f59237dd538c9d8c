// The block of pinned documents and the catalogue that a call start appends
// to the agent's prompt, with the documents the call may search.
#include <gtest/gtest.h>

#include <fstream>

#include "db/lock.hpp"
#include "db/open.hpp"
#include "knowledge/prompt_block.hpp"
#include "knowledge_store/knowledge_fixture.hpp"

namespace corvane::knowledge {
namespace {

// Sets up documents, folders and files, then compares the text that knowledge_pinned_context
// builds for a prompt and the document ids it allows. pinned() writes the row through conn_ and,
// for a document with text, a file named after the id in the documents directory; run() reads both
// back over a second connection. The block has up to two parts: the text of pinned documents
// within a character budget, then a catalogue of described folders and documents. The last test
// goes through knowledge_prepare_call, which puts the result into an AgentInput.
class Pinned : public db::testing::KnowledgeDb {
 protected:
  void SetUp() override {
    KnowledgeDb::SetUp();
    std::filesystem::create_directories(docs());
  }
  std::filesystem::path docs() { return dir_.path() / "documents"; }
  // An allowed document (all agents), pinned with its file when text is given.
  void pinned(const std::string& id, const std::string& name, const std::optional<std::string>& text,
              std::int64_t created = 1000, const std::optional<std::string>& folder = std::nullopt) {
    doc(id, folder, name, std::nullopt, "md", created);
    // Without text the document is allowed but not pinned, so its id is listed and, once
    // described, it gets a catalogue line, but no text of its own enters the block.
    db::testing::exec(conn_, "UPDATE documents SET all_agents = 1, pinned = " + std::string(text ? "1" : "0") +
                                 " WHERE id = '" + id + "'");
    if (text) std::ofstream(docs() / (id + ".md")) << *text;
  }
  void describe(const std::string& table, const std::string& id, const std::string& text) {
    db::testing::exec(conn_, "UPDATE " + table + " SET description = '" + text + "' WHERE id = '" + id + "'");
  }
  // A second connection to the same file, as the application's lock holds.
  std::unique_ptr<db::DbLock> lock() {
    return std::make_unique<db::DbLock>(db::db_open_file(dir_.file("corvane.sqlite")).value());
  }
  // The lock is a temporary that lives until the call has returned. Its connection is opened anew
  // for each run and sees what conn_ has committed by then.
  Result<KnowledgeContext> run(std::uint8_t lang = 0) { return knowledge_pinned_context(*lock(), docs(), {}, lang); }
};

TEST(Braces, Escaped) {
  // Two equal braces in a row get a space between them, going from left to right without scanning
  // the result again. Of three opening braces the first two are split and the third follows as it
  // was. Single braces and an empty pair stay unchanged.
  EXPECT_EQ(escape_template_braces("a {{nume}} b {{{x}}}"), "a { {nume} } b { {{x} }}");
  EXPECT_EQ(escape_template_braces("{ } {}"), "{ } {}");
}

TEST_F(Pinned, SevenThousandCutToSixThousandWithTheMark) {
  // One document gives at most 6000 characters. The heading, the hint and the mark after the cut
  // follow the language argument: 0 is Romanian, 1 English.
  pinned("d1", "Prețuri", std::string(7000, 'a'));
  auto ro = run(0);
  ASSERT_TRUE(ro.ok()) << ro.error().text();
  EXPECT_EQ(ro->doc_ids, (std::vector<std::string>{"d1"}));
  EXPECT_EQ(ro->block,
            "\n\n## Documente de referință (mereu valabile)\nFolosește direct informațiile de mai jos; nu e nevoie să le "
            "cauți.\n\n### Prețuri\n" + std::string(6000, 'a') + "\n[…trunchiat]\n");
  auto en = run(1);
  EXPECT_EQ(en->block,
            "\n\n## Reference documents (always valid)\nUse the information below directly; you do not need to search "
            "for it.\n\n### Prețuri\n" + std::string(6000, 'a') + "\n[…truncated]\n");
}

TEST_F(Pinned, BudgetOfTwelveThousandAndBlankFilesSkipped) {
  // The budget of 12000 is shared: A and C take 5000 each, D gets the remaining 2000 with the
  // mark, and nothing is left for E. B holds only white space, so it gets no heading and uses up
  // no budget. Headings are not counted either, or D would get fewer than 2000.
  pinned("a", "A", std::string(5000, 'x'));
  pinned("b", "B", " \n\t ");
  pinned("c", "C", std::string(5000, 'y'));
  pinned("d", "D", std::string(5000, 'z'));
  pinned("e", "E", std::string(5000, 'w'));
  auto out = run();
  ASSERT_TRUE(out.ok());
  const std::string& block = out->block;
  EXPECT_NE(block.find("### A\n" + std::string(5000, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(block.find("### B"), std::string::npos);
  EXPECT_NE(block.find("### C\n" + std::string(5000, 'y') + "\n"), std::string::npos);
  EXPECT_NE(block.find("### D\n" + std::string(2000, 'z') + "\n[…trunchiat]\n"), std::string::npos);
  EXPECT_EQ(block.find("### E"), std::string::npos);
}

TEST_F(Pinned, BracesTitleOrderAndCatalogue) {
  folder("A", std::nullopt, "A");
  folder("B", std::string("A"), "B");
  describe("knowledge_folders", "A", "Tot ce ține de firmă");
  describe("knowledge_folders", "B", "Prețuri");
  pinned("x", "beta", std::string("Preț {{nume}} lei"), 2000);
  // y and z share name and folder, so only something else can order their catalogue lines: z,
  // created at 3000, comes before y, created at 1000. Folder lines carry their path and end in a
  // slash, and braces in descriptions are split just as in pinned text.
  pinned("y", "Alpha", std::nullopt, 1000, std::string("B"));
  pinned("z", "Alpha", std::nullopt, 3000, std::string("B"));
  describe("documents", "y", "Lista veche");
  describe("documents", "z", "Lista nouă {{x}}");
  auto out = run();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->block,
            "\n\n## Documente de referință (mereu valabile)\nFolosește direct informațiile de mai jos; nu e nevoie să le "
            "cauți.\n\n### beta\nPreț { {nume} } lei\n"
            "\n\n## Documentele firmei\nCaută în ele cu instrumentul `cauta_in_documente`. Ce conțin și când să le "
            "folosești:\n- A/: Tot ce ține de firmă\n- A / B/: Prețuri\n- A / B / Alpha: Lista nouă { {x} }\n"
            "- A / B / Alpha: Lista veche\n");
}

TEST_F(Pinned, ThirtyCatalogueLinesAndNoneAllowed) {
  EXPECT_TRUE(run()->doc_ids.empty());
  for (int i = 0; i < 40; ++i) {
    // Starting at 100 gives all names three digits, so they sort the same as text and as numbers:
    // the 30 lines shown are Doc 100 to Doc 129.
    const std::string id = "d" + std::to_string(100 + i);
    pinned(id, "Doc " + std::to_string(100 + i), std::nullopt);
    describe("documents", id, "despre " + std::to_string(i));
  }
  auto out = run();
  std::size_t lines = 0;
  // The step after each match is needed, as find would otherwise return the same position for
  // ever.
  for (std::size_t at = 0; (at = out->block.find("\n- ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 30u);
  // The limit of 30 cuts only the lines shown; the call may still search all 40 documents.
  EXPECT_EQ(out->doc_ids.size(), 40u);
  EXPECT_NE(out->block.find("- Doc 129: despre 29\n"), std::string::npos);
  EXPECT_EQ(out->block.find("Doc 130"), std::string::npos);
}

TEST_F(Pinned, PrepareCallFillsTheAgentAndADatabaseFailureLeavesItWithout) {
  pinned("d1", "P", std::string("text"));
  AgentInput agent;
  agent.prompt = "Ești asistent.";
  // An earlier list is replaced, not added to: "old" must be gone after the good call and after
  // the failed one.
  agent.knowledge_doc_ids = {"old"};
  {
    auto db = lock();
    knowledge_prepare_call(*db, docs(), agent);
    EXPECT_EQ(agent.knowledge_doc_ids, (std::vector<std::string>{"d1"}));
    EXPECT_TRUE(agent.prompt.starts_with("Ești asistent.\n\n## Documente de referință"));
    // With foreign keys on, SQLite would first delete the rows of a dropped table and check what
    // refers to them; off, the table simply goes. The lock opened above then fails on its next
    // read.
    db::testing::exec(conn_, "PRAGMA foreign_keys = OFF");
    db::testing::exec(conn_, "DROP TABLE documents");
    AgentInput second;
    second.prompt = "Ești asistent.";
    second.knowledge_doc_ids = {"old"};
    // The failure is not reported to the caller. It shows in the agent alone: the prompt stays as
    // it was and the list is emptied, so the call starts without knowledge.
    knowledge_prepare_call(*db, docs(), second);
    EXPECT_TRUE(second.knowledge_doc_ids.empty());
    EXPECT_EQ(second.prompt, "Ești asistent.");
  }
}

}  // namespace
}  // namespace corvane::knowledge
