// Module-private keys: the key rule, typed reads that treat a damaged value
// as unset, null kept apart from a missing row, the keys built from a
// number's id, which keys stay on this computer, address overrides, and the
// vault's index on the database.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/access.hpp"
#include "settings/locked_db_fixture.hpp"
#include "db/module_keys.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "i18n/language.hpp"
#include "secrets/index_store_db.hpp"

namespace corvane::db {
namespace {

using ModuleKeys = testing::LockedDb;

// Both refused calls share one error, and its text stays the same Romanian sentence under language
// overrides 0 and 1. The override is declared inside the loop, so each pass builds its own before
// the first call that can fail.
TEST_F(ModuleKeys, KeyWithoutDotIsRefusedAndNothingWritten) {
  for (std::uint8_t lang : {0, 1}) {
    LanguageOverride in(lang);
    auto st = db_setting_flag_set(*lock_, "tunnel_url", true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, "internal");
    EXPECT_EQ(st.error().message, "cheile private ale modulelor au forma `modul.cheie`");
    EXPECT_FALSE(db_setting_remove(*lock_, "tunnel_url").ok());
  }
  // The refusal has to come before any write. Two passes with a set and a remove each leave the
  // table empty.
  EXPECT_EQ(sql("SELECT count(*) FROM settings"), "0");
  // The key rule asks only for a dot somewhere in the key. An empty part before it (`.x`) or after
  // it (`x.`) is accepted.
  EXPECT_TRUE(db_setting_flag_on(*lock_, ".x").ok());
  EXPECT_TRUE(db_setting_flag_on(*lock_, "x.").ok());
  // group_concat follows the order in which rows reach it, so the inner query sorts them first.
  // `.` sorts before `x` in byte order, which puts `.x` ahead of `x.`. Each flag is stored as the
  // JSON word true.
  EXPECT_EQ(sql("SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM settings ORDER BY key)"),
            ".x=true x.=true");
}

TEST_F(ModuleKeys, TextWrittenWithQuotesAndDeletedRowsReadAsAbsent) {
  // Values are kept as JSON text, so the three letters abc take five characters in the column,
  // quotes included. The typed getter takes the quotes off again.
  ASSERT_TRUE(db_twilio_tunnel_url_store(*lock_, std::string("abc")).ok());
  EXPECT_EQ(sql("SELECT value FROM settings WHERE key = 'twilio.tunnel_url'"), "\"abc\"");
  EXPECT_EQ(*db_twilio_tunnel_url_get(*lock_), std::optional<std::string>("abc"));
  ASSERT_TRUE(db_twilio_tunnel_url_clear(*lock_).ok());
  EXPECT_EQ(*db_twilio_tunnel_url_get(*lock_), std::nullopt);
  EXPECT_TRUE(db_twilio_tunnel_url_clear(*lock_).ok());  // deleting again is fine

  ASSERT_TRUE(db_telegram_chat_set(*lock_, alerts::TelegramChat{42, "Ops"}).ok());
  auto chat = db_setting_get_telegram(*lock_, keys::kAlertsTelegramChat);
  ASSERT_TRUE(chat.ok() && chat->has_value());
  EXPECT_EQ((*chat)->id, 42);
  ASSERT_TRUE(db_telegram_bot_set(*lock_, "corvane_bot").ok());  // a new bot drops the old chat
  EXPECT_EQ(*db_setting_get_telegram(*lock_, keys::kAlertsTelegramChat), std::nullopt);
  // The count covers the whole table, so it also relies on the tunnel URL having been cleared
  // above. A row left behind by either the bot or the chat would show here.
  ASSERT_TRUE(db_telegram_remove(*lock_).ok());
  EXPECT_EQ(sql("SELECT count(*) FROM settings"), "0");
}

TEST_F(ModuleKeys, DamagedValuesReadAsAbsentUntilWrittenAgain) {
  // Each row is damaged in its own way: a list where the throttle record belongs, text in place of
  // a boolean, a number as the value of a map entry, and bare text that does not parse as JSON.
  run(R"(INSERT INTO settings VALUES ('alerts.throttle', '[]'), ('twilio.tunnel_enabled', '"yes"'),
         ('knowledge.doc_models', '{"d1":5}'), ('twilio.account_sid', 'AC1'))");
  // The typed reads answer with an empty optional for these rows, not with an error, so a caller
  // can't tell a damaged value from a missing one by the result alone.
  EXPECT_EQ(*db_alerts_throttle_get(*lock_), std::nullopt);
  EXPECT_EQ(*db_setting_get_bool(*lock_, keys::kTwilioTunnelEnabled), std::nullopt);
  EXPECT_EQ(*db_doc_models_get(*lock_), std::nullopt);
  EXPECT_EQ(*db_twilio_account_sid_get(*lock_), std::nullopt);  // not JSON
  EXPECT_EQ(sql("SELECT value FROM settings WHERE key = 'alerts.throttle'"), "[]");  // left as it was

  alerts::Throttle t;
  // The key already has a row holding `[]`, so this write must replace it. The read afterwards
  // then gives back the whole entry, which shows that damage lasts only until the next write.
  t.entries["number_down"] = alerts::Entry{AlertClass::failure, 1700000000000, 3};
  ASSERT_TRUE(db_alerts_throttle_set(*lock_, t).ok());
  EXPECT_EQ(*db_alerts_throttle_get(*lock_), std::optional<alerts::Throttle>(t));

  // Any JSON value is read whatever its shape.
  auto any = with_db(*lock_, [](Connection& c) { return settings_get_private<json::Value>(c, "knowledge.doc_models"); });
  // This is the same row that read as absent through db_doc_models_get. Only the requested type
  // differs: with json::Value there is no shape to fail. `**any` takes off the Result first and
  // the optional second.
  ASSERT_TRUE(any.ok() && any->has_value());
  EXPECT_EQ(json::dump(**any), R"({"d1":5})");
}

// The read result has two optional layers inside the Result. An empty outer one means there is no
// row; a filled outer one with an empty inner one means a row holding JSON null. Code that merges
// the two layers loses the difference between "nothing recorded" and "recorded that there was
// none".
TEST_F(ModuleKeys, StoredNullIsPresentAndDistinctFromMissing) {
  const std::string key = keys::telnyx_prev_connection_key("num1");
  EXPECT_EQ(*db_setting_get_provision_state(*lock_, key), std::nullopt);
  ASSERT_TRUE(db_setting_set_provision_state(*lock_, key, std::nullopt).ok());
  EXPECT_EQ(sql("SELECT value FROM settings WHERE key = 'telnyx.prev_connection.num1'"), "null");
  auto read = db_setting_get_provision_state(*lock_, key);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value());
  EXPECT_FALSE(read->value().has_value());
  // Text replaces the stored null under the same key. The two stars in the next check remove the
  // Result and the outer optional, leaving the inner one to compare.
  ASSERT_TRUE(db_setting_set_provision_state(*lock_, key, std::string("conn-9")).ok());
  EXPECT_EQ(**db_setting_get_provision_state(*lock_, key), std::optional<std::string>("conn-9"));
  // Removing the row brings back the first state, an empty outer optional, which storing null does
  // not do.
  ASSERT_TRUE(db_setting_remove_provision(*lock_, key).ok());
  EXPECT_EQ(*db_setting_get_provision_state(*lock_, key), std::nullopt);
}

TEST_F(ModuleKeys, MapsAndNonFiniteSpeeds) {
  // The entries are given with whisper-small first but are written in key order, piper first. Both
  // 0.25 and 1.5 are exact in binary, so the written text is short and the float comparison below
  // can be exact.
  ASSERT_TRUE(db_local_rtf_set(*lock_, {{"whisper-small", 0.25f}, {"piper", 1.5f}}).ok());
  EXPECT_EQ(sql("SELECT value FROM settings WHERE key = 'local_models.rtf'"), R"({"piper":1.5,"whisper-small":0.25})");
  auto rtf = db_local_rtf_get(*lock_);
  ASSERT_TRUE(rtf.ok() && rtf->has_value());
  EXPECT_EQ((**rtf).at("whisper-small"), 0.25f);
  // A speed that is not finite is written as null, which then reads as unset.
  ASSERT_TRUE(db_local_rtf_set(*lock_, {{"bad", std::numeric_limits<float>::infinity()}}).ok());
  EXPECT_EQ(sql("SELECT value FROM settings WHERE key = 'local_models.rtf'"), R"({"bad":null})");
  // The one null entry makes the whole read come back unset, not as an empty map.
  EXPECT_EQ(*db_local_rtf_get(*lock_), std::nullopt);
}

// The record and the module-private rows share one table. Loading must pass over the dotted keys,
// and saving must neither delete nor rewrite them.
TEST_F(ModuleKeys, ModuleRowsDoNotDisturbTheRecord) {
  for (int i = 0; i < 50; ++i) run("INSERT INTO settings VALUES ('telnyx.failover." + std::to_string(i) + "', 'true')");
  run(R"(INSERT INTO settings VALUES ('twilio.tunnel_url', '"https://t"'), ('language', '"es"'))");
  auto s = db_settings_load_locked(*lock_);
  ASSERT_TRUE(s.ok());
  Settings want;
  want.language = UiLanguage::Es;
  EXPECT_EQ(*s, want);
  ASSERT_TRUE(db_settings_save(*lock_, *s).ok());
  // The language row inserted above is not counted separately: the save overwrites it, so it is
  // one of the 22 fields.
  EXPECT_EQ(sql("SELECT count(*) FROM settings"), "73");  // 50 + tunnel url + 22 fields
  EXPECT_TRUE(*db_setting_exists_language(*lock_));
}

TEST(ModuleKeyNames, BuiltFromTheNumberId) {
  EXPECT_EQ(keys::twilio_prev_voice_key("PN1"), "twilio.prev_voice.PN1");
  EXPECT_EQ(keys::telnyx_failover_key("123"), "telnyx.failover.123");
  // The id's own `zadarma:` prefix is cut so that it does not appear twice in the key. The match
  // needs the colon and exact case: `zadarma` and `Zadarma:1` are kept whole, while `zadarma:`
  // leaves an empty ending.
  EXPECT_EQ(keys::zadarma_prev_sip_key("zadarma:0040213001122"), "zadarma.prev_sip.0040213001122");
  EXPECT_EQ(keys::zadarma_prev_sip_key("zadarma:"), "zadarma.prev_sip.");
  EXPECT_EQ(keys::zadarma_prev_sip_key("zadarma"), "zadarma.prev_sip.zadarma");
  EXPECT_EQ(keys::zadarma_prev_sip_key("Zadarma:1"), "zadarma.prev_sip.Zadarma:1");
}

TEST(ModuleKeyNames, KeysThatStayOnThisComputer) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"audio_input_device", true},  {"audio_output_device", true}, {"autostart", true},
      {"auto_answer", true},         {"secrets.index", true},       {"local_models.rtf", true},
      {"twilio.tunnel_url", true},   {"twilio.api_base", true},     {"telnyx.sip_server", true},
      {"zadarma.sip_server", true},  {"alerts.telegram_api_base", true}, {"alerts.web2sms_api_base", true},
      {"tunnel.cloudflared_sha256", true}, {"mcp.unconfirmed", true},
      {"transfer.last_import", true}, {"providers.key_tests", true},
      {"language", false},           {"theme", false},              {"twilio.account_sid", false},
      {"knowledge.doc_models", false}, {"alerts.throttle", false},  {"telnyx.failover.1", false},
  };
  for (const auto& [key, local] : cases) EXPECT_EQ(keys::is_local_key(key), local) << key;
  // This total guards the list from private_keys() itself: adding or dropping a local mark there
  // changes it. It is a separate count from the table above, whose true cases also include
  // undotted settings fields such as autostart.
  int locals = 0;
  for (const auto& k : keys::private_keys()) locals += k.local ? 1 : 0;
  EXPECT_EQ(locals, 16);
}

TEST(ModuleKeyNames, AddressOverridesAcceptHttpsOrLoopbackHttp) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"https://api.example.com", true},  {"HTTPS://api.example.com/v1", true}, {"http://127.0.0.1:8080", true},
      {"http://localhost:9/x", true},     {"http://[::1]:80", true},            {"http://127.1.2.3", true},
      {"http://api.example.com", false},  {"http://127.0.0.1.evil.com", false}, {"ftp://127.0.0.1", false},
      {"https://", false},                {"api.example.com", false},          {"", false},
      {"http://10.0.0.1", false},         {"http://127.0.0.1@evil.com", false}, {"http://localhost.evil.com", false},         {"javascript:alert(1)", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(keys::address_override_allowed(url), ok) << url;
}

TEST_F(ModuleKeys, RefusedAddressOverrideReadsAsUnset) {
  // All four values are well-formed JSON text, so an empty read below comes from the address rule
  // and not from damage.
  run(R"(INSERT INTO settings VALUES ('twilio.api_base', '"http://attacker.example"'),
         ('telnyx.api_base', '"http://127.0.0.1:4010"'),
         ('alerts.telegram_api_base', '"http://attacker.example"'),
         ('alerts.web2sms_sender', '"Corvane"'))");
  EXPECT_EQ(*db_twilio_api_base_get(*lock_), std::nullopt);
  EXPECT_EQ(*db_telnyx_api_base_get(*lock_), std::optional<std::string>("http://127.0.0.1:4010"));
  // No row was inserted for this key, so this is the plain missing case beside the refused one.
  EXPECT_EQ(*db_zadarma_api_base_get(*lock_), std::nullopt);
  // The general string getter applies the address rule too, but by key: the telegram base is
  // refused, while the sender name, which is no address at all, is returned as stored.
  EXPECT_EQ(*db_setting_get_string(*lock_, keys::kAlertsTelegramApiBase), std::nullopt);
  EXPECT_EQ(*db_setting_get_string(*lock_, keys::kAlertsWeb2smsSender), std::optional<std::string>("Corvane"));
}

TEST_F(ModuleKeys, VaultIndexOnTheDatabase) {
  std::vector<std::string> agents = {"agent:a1:webhook_auth"};
  // The store gets agent entry names through this callback, which receives the lock. The lambda
  // holds agents by reference, so agents is declared first and outlives the store.
  DbVaultIndexStore store(*lock_, [&](DbLock& lock) {
    EXPECT_FALSE(lock.failed());
    return agents;
  });
  // With no row yet, the load gives an empty optional, not an empty map.
  EXPECT_EQ(store.secrets_index_load(), std::nullopt);
  SecretMap index{{"provider:openai", "••••abcd"}, {"alerts:telegram_token", "••••"}};
  ASSERT_TRUE(store.secrets_index_save(index).ok());
  EXPECT_EQ(store.secrets_index_load(), std::optional<SecretMap>(index));
  EXPECT_EQ(store.agent_secret_entry_names(), agents);
  // `[1]` parses as JSON but is not a map of names to texts, so the index reads as unset, the same
  // as before its first save.
  run("UPDATE settings SET value = '[1]' WHERE key = 'secrets.index'");
  EXPECT_EQ(store.secrets_index_load(), std::nullopt);
  // The callback is optional: with nullptr the list of agent entries is empty.
  EXPECT_TRUE(DbVaultIndexStore(*lock_, nullptr).agent_secret_entry_names().empty());
}

}  // namespace
}  // namespace corvane::db
