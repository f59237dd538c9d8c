// An upgrade from schema 21 of a multilingual agent, through the open path
// the programs use: its languages become the profiles the language
// catalogue builds; without the catalogue the open fails and the file stays
// as it was.
#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "db/functions.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db_fixture.hpp"
#include "engine/languages/profiles.hpp"
#include "json/record.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"

namespace corvane::db {
namespace {

using testing::scalar;

// These constants serve twice, as columns of the stored agent and as input of expected_profiles,
// so both sides start from the same text.
constexpr const char* kStt = R"({"kind":"cloud","provider":"deepgram","model":"nova-3"})";
constexpr const char* kTts = R"({"kind":"cloud","provider":"azure_speech","model":"neural","voice":"ro-RO-EmilNeural"})";
constexpr const char* kAdvanced =
    R"({"multilingual":true,"greeting_day_until":"17:00","fallbacks":{"stt":{"kind":"cloud","provider":"openai",)"
    R"("model":"whisper-1"},"tts":{"kind":"cloud","provider":"openai","model":"gpt-4o-mini-tts","voice":"alloy"}}})";

// A data folder whose database was left at schema 21 by the migration runner.
struct Schema21Folder {
  corvane::testing::TempFolder dir{"corvane-legacy"};
  std::filesystem::path file() const { return dir.path / "corvane.sqlite"; }
  Schema21Folder() {
    // This connection closes when the constructor ends, so the test's own open comes to a file
    // nobody else holds.
    auto plain = testing::open_plain(file().string());
    EXPECT_TRUE(migrate_to(plain, 21).ok());
    // The constants are pasted between single quotes without escaping, so they must not contain
    // one.
    testing::exec(plain, std::string("INSERT INTO agents (id, name, language, stt, llm, tts, advanced, created_at, "
                                     "updated_at) VALUES ('a1', 'Ana', 'ro-RO', '") +
                             kStt + "', '{\"kind\":\"cloud\",\"provider\":\"openai\",\"model\":\"gpt-4o-mini\"}', '" +
                             kTts + "', '" + kAdvanced + "', 1, 1)");
  }
};

// Calls the catalogue's builder directly, with an empty voice catalogue, to get the text the
// migration should have stored.
std::string expected_profiles() {
  return json::to_text(engine::legacy_profiles_build("ro-RO", kStt, kTts, kAdvanced, engine::VoiceCatalog{}));
}

// No builder is installed here: the upgrade uses the one already registered, which the next test
// takes away to make the open fail.
TEST(LegacyUpgrade, MultilingualAgentKeepsItsLanguages) {
  Schema21Folder f;
  auto state = app_state_open(f.dir.path, AppStateOpenOptions{});
  ASSERT_TRUE(state) << state.error().text();
  auto conn = db_open_file(f.file().string());
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), "38");
  const std::string languages = scalar(*conn, "SELECT languages FROM agents WHERE id = 'a1'");
  EXPECT_EQ(languages, expected_profiles());
  // The main language ro-RO gets no profile, which leaves en-US, it-IT and es-ES; es-ES is
  // therefore at index 2. These literals hold even if expected_profiles changes along with the
  // builder.
  EXPECT_EQ(scalar(*conn, "SELECT json_array_length(languages) || ' ' || json_extract(languages, '$[0].tts.voice') || "
                          "' ' || json_extract(languages, '$[2].language') FROM agents"),
            "3 en-US-AndrewNeural es-ES");
  const std::string advanced = scalar(*conn, "SELECT advanced FROM agents WHERE id = 'a1'");
  // The switch goes once it has become profiles, while the fallbacks beside it must survive.
  EXPECT_EQ(advanced.find("multilingual"), std::string::npos);
  EXPECT_NE(advanced.find("\"fallbacks\""), std::string::npos);
}

TEST(LegacyUpgrade, WithoutTheCatalogueTheOpenFailsAndNothingIsWritten) {
  Schema21Folder f;
  const LegacyProfileBuilder saved = legacy_language_profiles_set_builder(nullptr);
  auto state = app_state_open(f.dir.path, AppStateOpenOptions{});
  // Restored before the first assertion: a failing ASSERT returns from the test and would leave
  // later tests in the process without a builder.
  legacy_language_profiles_set_builder(saved);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code, codes::db);
  EXPECT_NE(state.error().message.find("0022_agent_languages"), std::string::npos) << state.error().message;
  // open_plain runs no migrations, so it shows the file exactly as the failed open left it.
  auto plain = testing::open_plain(f.file().string());
  EXPECT_EQ(scalar(plain, "PRAGMA user_version"), "21");
  EXPECT_EQ(scalar(plain, "SELECT advanced FROM agents WHERE id = 'a1'"), kAdvanced);
  EXPECT_EQ(scalar(plain, "SELECT count(*) FROM pragma_table_info('agents') WHERE name = 'languages'"), "0");
  // With the catalogue back, the same file upgrades.
  ASSERT_TRUE(app_state_open(f.dir.path, AppStateOpenOptions{}));
  // `plain` was opened before the upgrade; SQLite notices the changed schema, so it can read the
  // new column.
  EXPECT_EQ(scalar(plain, "SELECT languages FROM agents WHERE id = 'a1'"), expected_profiles());
}

}  // namespace
}  // namespace corvane::db
