/*
 * Runs layer_violations over the real source tree with the table from layer_rules(), then over
 * small made-up trees that pin down what it reports. Two tests tie the table to the tree from both
 * sides, because layer_violations skips a file whose first directory has no row, and a row without
 * a directory matches no file. The fixture tests write files under a temporary root, where the
 * first directory of a path picks the row, and compare text() with a literal string. They use the
 * real table too, so changing a row can change their expected results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "layers/include_rules.hpp"

namespace corvane::layers {
namespace {

namespace fs = std::filesystem;

TEST(Layers, TheSourceTreeKeepsEveryRule) {
  const auto violations = layer_violations(CORVANE_SOURCE_TREE, layer_rules());
  // One failure per violation, so a single run lists every line to mend.
  for (const auto& v : violations) ADD_FAILURE() << v.text();
  EXPECT_TRUE(violations.empty());
}

TEST(Layers, EveryRuleNamesAModuleOfTheTree) {
  // A row whose module was renamed would pass for ever without looking.
  for (const auto& rule : layer_rules()) {
    // rule.from is compared with the first path component under the root, so it has to be a
    // directory directly below it.
    EXPECT_TRUE(fs::is_directory(fs::path(CORVANE_SOURCE_TREE) / rule.from)) << rule.from;
  }
}

TEST(Layers, EveryModuleOfTheTreeHasARow) {
  // A module added without a row would be checked against nothing.
  for (const auto& entry : fs::directory_iterator(CORVANE_SOURCE_TREE)) {
    // A file lying directly in the root has its own name as first component, which equals no row,
    // so only directories are asked for one.
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    bool found = false;
    for (const auto& rule : layer_rules()) found |= rule.from == name;
    EXPECT_TRUE(found) << name;
  }
}

// A throw-away tree of one file per case.
class FixtureTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the trees of this fixture's tests apart. The seed can repeat from run
    // to run, so whatever an earlier run left there is removed before use.
    root_ = fs::temp_directory_path() /
            ("corvane-layers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& rel, const std::string& text) {
    // An ofstream creates no directories, and without them the write would fail silently.
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // layer_violations opens the file.
    std::ofstream(root_ / rel) << text;
  }
  fs::path root_;
};

TEST_F(FixtureTree, ReportsTheFileAndLineOfEachBrokenRule) {
  struct Case {
    const char* file;
    const char* text;
    const char* expected;  // empty: no violation
  };
  // Matching ends at a '/', a '.' or the end of the include. For base, "i18n/text.hpp" fits the
  // allowed "i18n/text" because a '.' follows, while in "i18n/textual.hpp" a 'u' follows, so it is
  // reported. Line numbers count from 1 and include blank lines, hence 3 for the first case.
  const Case cases[] = {
      {"providers/a/client.cpp", "#include \"providers/a/client.hpp\"\n\n#include \"engine/audio/convert.hpp\"\n",
       "providers/a/client.cpp:3 includes engine/audio/convert.hpp"},
      {"providers/b.hpp", "#pragma once\n#  include   \"db/agents.hpp\"\n", "providers/b.hpp:2 includes db/agents.hpp"},
      {"providers/c.cpp", "#include \"commands/registry.hpp\"\n", "providers/c.cpp:1 includes commands/registry.hpp"},
      {"models/d.hpp", "#include \"platform/sysinfo.hpp\"\n", "models/d.hpp:1 includes platform/sysinfo.hpp"},
      {"db/e.cpp", "#include \"engine/session/prompt.hpp\"\n", "db/e.cpp:1 includes engine/session/prompt.hpp"},
      {"engine/f.cpp", "#include \"commands/settings.hpp\"\n", "engine/f.cpp:1 includes commands/settings.hpp"},
      {"runtime/g.cpp", "#include \"models/call.hpp\"\n", "runtime/g.cpp:1 includes models/call.hpp"},
      {"json/h.cpp", "#include \"models/call.hpp\"\n", "json/h.cpp:1 includes models/call.hpp"},
      // A floor with a list of what it stands on flags anything else, a
      // sibling of an allowed path included.
      {"base/a.cpp", "#include \"models/call.hpp\"\n", "base/a.cpp:1 includes models/call.hpp"},
      {"base/b.hpp", "#include \"i18n/phrase.hpp\"\n", "base/b.hpp:1 includes i18n/phrase.hpp"},
      {"base/c.hpp", "#include \"i18n/textual.hpp\"\n", "base/c.hpp:1 includes i18n/textual.hpp"},
      {"audio/d.cpp", "#include \"app/app_state.hpp\"\n", "audio/d.cpp:1 includes app/app_state.hpp"},
      {"models/e.hpp", "#include \"app/events.hpp\"\n", "models/e.hpp:1 includes app/events.hpp"},
      {"local_models/f.cpp", "#include \"engine/text/speech_text.hpp\"\n",
       "local_models/f.cpp:1 includes engine/text/speech_text.hpp"},
      {"engine/g.cpp", "#include \"knowledge/search.hpp\"\n", "engine/g.cpp:1 includes knowledge/search.hpp"},
      // The engines never reach the application or the commands, whatever a
      // file is named: their faces live in commands/<module>/.
      {"engine/session/h.cpp", "#include \"app/app_state.hpp\"\n", "engine/session/h.cpp:1 includes app/app_state.hpp"},
      {"knowledge/i.hpp", "#include \"app/events.hpp\"\n", "knowledge/i.hpp:1 includes app/events.hpp"},
      {"engine/after_call/commands.cpp", "#include \"app/app_state.hpp\"\n",
       "engine/after_call/commands.cpp:1 includes app/app_state.hpp"},
      {"mcp/j.cpp", "#include \"commands/mcp/commands.hpp\"\n", "mcp/j.cpp:1 includes commands/mcp/commands.hpp"},
      {"local_models/k.cpp", "#include \"startup/app.hpp\"\n", "local_models/k.cpp:1 includes startup/app.hpp"},
      // The modules that take the application state stay below the commands.
      {"transfer/l.cpp", "#include \"commands/settings.hpp\"\n", "transfer/l.cpp:1 includes commands/settings.hpp"},
      {"server/m.cpp", "#include \"commands/settings.hpp\"\n", "server/m.cpp:1 includes commands/settings.hpp"},
      {"providers/ok4.cpp", "#include \"providers/context.hpp\"\n", ""},
      {"commands/knowledge/docs.cpp", "#include \"commands/knowledge/docs.hpp\"\n#include \"app/events.hpp\"\n", ""},
      {"telephony/ok.cpp", "#include \"knowledge/search.hpp\"\n#include \"app/app_state.hpp\"\n", ""},
      // What the rules allow.
      {"base/ok.cpp", "#include \"base/log.hpp\"\n#include \"i18n/text.hpp\"\n#include \"util/text.hpp\"\n", ""},
      {"util/ok.cpp", "#include \"base/result.hpp\"\n#include \"json/record.hpp\"\n#include \"runtime/clock.hpp\"\n", ""},
      {"providers/ok.cpp", "#include \"audio/convert.hpp\"\n#include \"models/agent.hpp\"\n#include <engine/x.hpp>\n",
       ""},
      {"engine/ok.cpp", "#include \"providers/chat_turns.hpp\"\n#include \"db/agents.hpp\"\n", ""},
      // A name that only starts like a forbidden module is another module.
      {"providers/ok2.cpp", "#include \"dbx/thing.hpp\"\n#include \"engineering.hpp\"\n", ""},
      // A commented-out include is not an include.
      {"providers/ok3.cpp", "// #include \"engine/x.hpp\"\n", ""},
      // Modules without a row may include anything.
      {"commands/ok.cpp", "#include \"engine/session/prompt.hpp\"\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case needs a tree of its own: a file left from the case before would add its violation
    // to this one's count.
    fs::remove_all(root_);
    write(c.file, c.text);
    const auto found = layer_violations(root_, layer_rules());
    if (std::string(c.expected).empty()) {
      // The message is evaluated only when the check fails, so front() is never called on an empty
      // list.
      EXPECT_TRUE(found.empty()) << found.front().text();
    } else {
      // Has to stop here, as front() below needs an element; it also ends the loop, so later cases
      // do not run after such a failure. Exactly one means the other includes of the file, such as
      // its own header, were let through.
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found.front().text(), c.expected);
    }
  }
}

TEST_F(FixtureTree, ListsEveryViolationInPathAndLineOrder) {
  // Written before a.cpp but expected last: directory iteration has no fixed order, and
  // layer_violations sorts the paths before reading.
  write("providers/z.cpp", "#include \"engine/a.hpp\"\n");
  write("providers/a.cpp", "#include \"db/a.hpp\"\n#include \"util/x.hpp\"\n#include \"engine/b.hpp\"\n");
  const auto found = layer_violations(root_, layer_rules());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text(), "providers/a.cpp:1 includes db/a.hpp");
  EXPECT_EQ(found[1].text(), "providers/a.cpp:3 includes engine/b.hpp");
  EXPECT_EQ(found[2].text(), "providers/z.cpp:1 includes engine/a.hpp");
}

}  // namespace
}  // namespace corvane::layers
