// The Web2SMS sender setting, the bundle's row ids, the decryption failure
// and the tunnel download error.
#include <gtest/gtest.h>

#include <sstream>

#include "db/access.hpp"
#include "db/bundle_helpers.hpp"
#include "db/open.hpp"
#include "db/web2sms_sender.hpp"
#include "i18n/language.hpp"
#include "db/db_fixture.hpp"

namespace corvane::db::testing {
namespace {

// Covers helpers that share no state with each other: only the sender setting needs a database,
// and the other tests compare returned values or printed text. The tests that depend on the
// interface language set it to 1 for English and put it back to 0, which gives Romanian.
TEST(Web2smsSender, BlankAndMissingReadAsNone) {
  // Declared first so that it is destroyed last, after the lock that owns the connection to a file
  // inside it.
  TempDir dir;
  auto opened = db_open_file(dir.file("c.sqlite"));
  ASSERT_TRUE(opened.ok());
  DbLock lock(std::move(opened).value());
  EXPECT_EQ(alerts_web2sms_sender(lock), std::nullopt);
  // The no-break space counts as blank too.
  ASSERT_TRUE(db_web2sms_sender_set(lock, " \u00a0 ").ok());
  EXPECT_EQ(alerts_web2sms_sender(lock), std::nullopt);
  // Trimming only decides whether the value is blank; a real sender comes back with its spaces.
  ASSERT_TRUE(db_web2sms_sender_set(lock, "  Clinica  ").ok());
  EXPECT_EQ(alerts_web2sms_sender(lock), "  Clinica  ");
  ASSERT_TRUE(with_db(lock, [](Connection& c) {
                return c.execute("UPDATE settings SET value = 'null' WHERE key = 'alerts.web2sms_sender'");
              }).ok());
  EXPECT_EQ(alerts_web2sms_sender(lock), std::nullopt);
}

TEST(BundleRowIds, Table) {
  auto rows = [](const char* text) { return json::parse(text).value().get<std::vector<json::Value>>(); };
  EXPECT_TRUE(bundle_row_ids({}).empty());
  EXPECT_EQ(bundle_row_ids(rows(R"([{"id":"a"},{"id":"a","x":1},{"id":"b"}])")), (std::set<std::string>{"a", "b"}));
  // A missing, null or numeric id and a key in another case all read as "", which the set keeps
  // once.
  EXPECT_EQ(bundle_row_ids(rows(R"([{"x":1},{"id":null},{"id":7},{"ID":"c"},{"Id":"d"}])")),
            (std::set<std::string>{""}));
}

TEST(DecryptErrorText, RomanianInEveryLanguage) {
  // English is chosen on purpose, since these texts must stay Romanian regardless.
  ui_language_set(1);
  std::ostringstream first, later;
  first << DecryptError{true};
  later << DecryptError{false};
  EXPECT_EQ(first.str(), "parolă greșită");
  EXPECT_EQ(later.str(), "fișier modificat");
  EXPECT_EQ(decrypt_error_debug(DecryptError{true}), "DecryptError { first: true }");
  ui_language_set(0);
}

TEST(TunnelDownload, StatusErrors) {
  ui_language_set(1);
  EXPECT_EQ(tunnel_download_status_error(200), std::nullopt);
  EXPECT_EQ(tunnel_download_status_error(299), std::nullopt);
  auto e404 = tunnel_download_status_error(404);
  ASSERT_TRUE(e404);
  EXPECT_EQ(e404->code, "network");
  EXPECT_EQ(e404->message, "Downloading cloudflared failed: GitHub responded 404 Not Found.");
  EXPECT_EQ(tunnel_download_status_error(599)->message,
            "Downloading cloudflared failed: GitHub responded 599 <unknown status code>.");
  // Together with 299 above, this fixes the upper edge of success.
  EXPECT_TRUE(tunnel_download_status_error(300));
  ui_language_set(0);
  EXPECT_EQ(tunnel_download_status_error(500)->message,
            "Descărcarea cloudflared a eșuat: GitHub a răspuns 500 Internal Server Error.");
  EXPECT_EQ(network_error("exact text").message, "exact text");
}

}  // namespace
}  // namespace corvane::db::testing
