// The scripted file chooser of browser mode: one line per dialog, in order,
// each request noted; an empty script leaves the usual refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "platform/browser/browser_shell.hpp"
#include "platform/browser/dialog_script.hpp"

namespace corvane::shell {
namespace {

// Writes a short script to a file and checks how it is used up, first through DialogScript
// directly and then through BrowserShell, which is handed the script's path in its options. The
// order of the calls carries the meaning: each call to answer takes the next line, so moving one
// call shifts the reply of those after it.
struct ScriptDir : testing::TempFolder {
  ScriptDir() : TempFolder("corvane-dialog-script") {}
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DialogScript, AnswersLineByLineAndNotesEachRequest) {
  ScriptDir dir;
  const auto file = dir.path / "dialogs.txt";
  std::ofstream(file) << "\"/tmp/out.csv\"\nnull\n[\"/a\",\"/b\"]\n{\"no\":1}\n";
  DialogScript script(file);
  FileDialogRequest save;
  save.mode = FileDialogRequest::Mode::save_file;
  save.title = "Export calls";
  save.default_path = "calls-2026-09-14.csv";
  save.filters.push_back({"CSV", {"csv"}});
  auto first = script.answer(save);
  // Two layers are tested here: an empty optional means the script has run out, while a filled one
  // holds a result that may itself have failed.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, std::vector<std::string>{"/tmp/out.csv"});
  auto cancelled = script.answer(FileDialogRequest{});
  ASSERT_TRUE(cancelled && *cancelled);
  // A null line is a cancelled dialog, which counts as success with no paths, not as an error.
  EXPECT_TRUE((*cancelled)->empty());
  auto many = script.answer(FileDialogRequest{});
  ASSERT_TRUE(many && *many);
  EXPECT_EQ(**many, (std::vector<std::string>{"/a", "/b"}));
  auto bad = script.answer(FileDialogRequest{});
  ASSERT_TRUE(bad);
  // An object is no valid reply, yet its line is used up, so the next call finds the script at its
  // end.
  EXPECT_FALSE(*bad);
  EXPECT_FALSE(script.answer(FileDialogRequest{}).has_value());
  const std::string requests = read_all(file.string() + ".requests");
  EXPECT_EQ(requests.substr(0, requests.find('\n')),
            R"({"defaultPath":"calls-2026-09-14.csv","filters":[{"extensions":["csv"],"name":"CSV"}],"mode":"save_file","title":"Export calls"})");
  // Five notes for four lines: the request that found no line left is noted as well.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 5);
}

TEST(DialogScript, TheBrowserShellFallsBackToItsRefusalOnceTheScriptIsUsed) {
  ScriptDir dir;
  const auto file = dir.path / "dialogs.txt";
  std::ofstream(file) << "\"/x.csv\"\n";
  BrowserShellOptions o;
  o.recordings_dir = dir.path;
  o.dialog_script = file;
  auto shell = BrowserShell::start(std::move(o));
  ASSERT_TRUE(shell);
  auto chosen = (*shell)->file_dialog(FileDialogRequest{});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::vector<std::string>{"/x.csv"});
  // The refusal is compared word for word, so the language is set before the call that produces
  // it.
  LanguageOverride en(1);
  auto refused = (*shell)->file_dialog(FileDialogRequest{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "In browser mode files are chosen with the browser's own file picker.");
}

}  // namespace
}  // namespace corvane::shell
