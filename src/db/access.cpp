/*
 * Gives callers one-call access to stored settings and knowledge documents, keeping the connection
 * behind the lock. Database work is handed to with_db as a callback, and the callbacks use
 * connection-level functions such as settings_get_private, so no lock-taking function here runs
 * inside another's callback. Single keys go through get_key, set_key and remove_key. Functions
 * that touch two rows, or change part of a stored value, open one callback of their own so that
 * both steps share a single hold of the lock. An optional inside a Result keeps a missing value
 * apart from a failed read.
 */
#include "db/access.hpp"

#include "db/module_keys.hpp"
#include "db/settings.hpp"

namespace corvane::db {

namespace {

// T appears only in the return type, so each caller has to name it, and it must match the type the
// key was written with.
template <class T>
Result<std::optional<T>> get_key(DbLock& lock, std::string_view key) {
  return with_db(lock, [&](Connection& conn) { return settings_get_private<T>(conn, key); });
}

template <class T>
Status set_key(DbLock& lock, std::string_view key, const T& value) {
  return with_db(lock, [&](Connection& conn) { return settings_set_private(conn, key, value); });
}

Status remove_key(DbLock& lock, std::string_view key) {
  return with_db(lock, [&](Connection& conn) { return settings_remove_private(conn, key); });
}

Result<std::optional<std::string>> override_key(DbLock& lock, std::string_view key) {
  return with_db(lock, [&](Connection& conn) { return keys::address_override_get(conn, key); });
}

// Looks the key up by exact match in the table of private keys. A key the table doesn't list gives
// false and is then read as ordinary text.
bool is_address_override(std::string_view key) {
  for (const auto& k : keys::private_keys())
    if (k.key == key) return k.address_override;
  return false;
}

}  // namespace

Result<Settings> db_settings_load_locked(DbLock& lock) {
  return with_db(lock, [](Connection& conn) { return settings_load(conn); });
}

Status db_settings_save(DbLock& lock, const Settings& settings) {
  return with_db(lock, [&](Connection& conn) { return settings_save(conn, settings); });
}

Result<bool> db_setting_exists_language(DbLock& lock) {
  return with_db(lock, [](Connection& conn) { return settings_has_key(conn, "language"); });
}

Result<std::optional<std::string>> db_setting_get_string(DbLock& lock, std::string_view key) {
  // Without this branch, reading an override by its key would return the stored text without the
  // address check that getters such as db_twilio_api_base_get apply.
  if (is_address_override(key)) return override_key(lock, key);
  return get_key<std::string>(lock, key);
}

Result<std::optional<bool>> db_setting_get_bool(DbLock& lock, std::string_view key) {
  return get_key<bool>(lock, key);
}

Status db_setting_flag_on(DbLock& lock, std::string_view key) { return set_key(lock, key, true); }
// Passing false keeps a row that holds false, while db_setting_remove leaves no row.
// db_setting_get_bool tells the two apart as a present false and none.
Status db_setting_flag_set(DbLock& lock, std::string_view key, bool on) { return set_key(lock, key, on); }
Status db_setting_remove(DbLock& lock, std::string_view key) { return remove_key(lock, key); }

Status db_setting_update_map(DbLock& lock, std::string_view key, const numbers::twilio::VoiceConfig& current) {
  return with_db(lock, [&](Connection& conn) -> Status {
    CV_TRY(stored, settings_get_private<numbers::twilio::VoiceConfig>(conn, key));
    // Starts from the given configuration, so with nothing stored it is written unchanged. With
    // trunk_sid "T1" stored and "T2" given, the result keeps the stored URLs and methods but
    // carries "T2".
    numbers::twilio::VoiceConfig next = current;
    if (stored) {
      next = std::move(*stored);
      next.voice_application_sid = current.voice_application_sid;
      next.trunk_sid = current.trunk_sid;
    }
    return settings_set_private(conn, key, next);
  });
}

Result<std::optional<numbers::twilio::VoiceConfig>> db_prev_voice_get(DbLock& lock, std::string_view sid) {
  return get_key<numbers::twilio::VoiceConfig>(lock, keys::twilio_prev_voice_key(sid));
}

Result<std::optional<std::optional<std::string>>> db_setting_get_provision_state(DbLock& lock,
                                                                                std::string_view key) {
  return get_key<std::optional<std::string>>(lock, key);
}

// The outer optional is always engaged, even when `value` is empty, so "there was none" is written
// as a value of its own. That lets db_setting_get_provision_state tell it from a key never set; to
// return to that state, call db_setting_remove_provision.
Status db_setting_set_provision_state(DbLock& lock, std::string_view key, const std::optional<std::string>& value) {
  // Stored as the value itself: a JSON string, or null for "there was none".
  return set_key(lock, key, std::optional<std::optional<std::string>>(value));
}

Status db_setting_remove_provision(DbLock& lock, std::string_view key) { return remove_key(lock, key); }

Result<std::optional<std::string>> db_twilio_tunnel_url_get(DbLock& lock) {
  return get_key<std::string>(lock, keys::kTwilioTunnelUrl);
}

// An empty `url` is passed on to the settings store as a value and not turned into a removal here;
// deleting the row is the job of db_twilio_tunnel_url_clear.
Status db_twilio_tunnel_url_store(DbLock& lock, const std::optional<std::string>& url) {
  return set_key(lock, keys::kTwilioTunnelUrl, url);
}

Status db_twilio_tunnel_url_clear(DbLock& lock) { return remove_key(lock, keys::kTwilioTunnelUrl); }

Result<std::optional<std::string>> db_twilio_account_sid_get(DbLock& lock) {
  return get_key<std::string>(lock, keys::kTwilioAccountSid);
}

Result<std::optional<std::string>> db_twilio_friendly_name_get(DbLock& lock) {
  return get_key<std::string>(lock, keys::kTwilioFriendlyName);
}

Status db_twilio_friendly_name_set(DbLock& lock, const std::string& name) {
  return set_key(lock, keys::kTwilioFriendlyName, name);
}

// If the second write fails, the new sid stays beside the earlier name and the error is returned.
// Calling again with the same arguments rewrites both.
Status db_twilio_account_set(DbLock& lock, const std::string& account_sid, const std::string& friendly_name) {
  return with_db(lock, [&](Connection& conn) -> Status {
    CV_CHECK(settings_set_private(conn, keys::kTwilioAccountSid, account_sid));
    return settings_set_private(conn, keys::kTwilioFriendlyName, friendly_name);
  });
}

Status db_twilio_account_remove(DbLock& lock) {
  return with_db(lock, [](Connection& conn) -> Status {
    CV_CHECK(settings_remove_private(conn, keys::kTwilioAccountSid));
    return settings_remove_private(conn, keys::kTwilioFriendlyName);
  });
}

Result<std::optional<std::string>> db_twilio_api_base_get(DbLock& lock) {
  return override_key(lock, keys::kTwilioApiBase);
}
Result<std::optional<std::string>> db_telnyx_api_base_get(DbLock& lock) {
  return override_key(lock, keys::kTelnyxApiBase);
}
Result<std::optional<std::string>> db_zadarma_api_base_get(DbLock& lock) {
  return override_key(lock, keys::kZadarmaApiBase);
}

// Returns none after an empty throttle was saved, because db_alerts_throttle_set deletes the row
// in that case. Callers should treat none as an empty throttle.
Result<std::optional<alerts::Throttle>> db_alerts_throttle_get(DbLock& lock) {
  return get_key<alerts::Throttle>(lock, keys::kAlertsThrottle);
}

Status db_alerts_throttle_set(DbLock& lock, const alerts::Throttle& throttle) {
  // An empty state is no row at all, never an empty map.
  if (throttle.entries.empty()) return remove_key(lock, keys::kAlertsThrottle);
  return set_key(lock, keys::kAlertsThrottle, throttle);
}

Result<ProviderKeyTests> db_provider_key_tests_get(DbLock& lock) {
  CV_TRY(stored, get_key<ProviderKeyTests>(lock, keys::kProviderKeyTests));
  // Only a missing value becomes the empty map; a failed read has already returned as an error.
  return stored.value_or(ProviderKeyTests{});
}

// All providers share one stored map, so the read and the write stay in one callback; with two, a
// test saved in between would be lost. With "a" stored, putting "b" keeps both, and putting "a"
// again replaces its entry. A failed read returns before the write, so it can't replace the map
// with a single entry.
Status db_provider_key_test_put(DbLock& lock, const std::string& provider, const ProviderKeyTest& test) {
  return with_db(lock, [&](Connection& conn) -> Status {
    CV_TRY(stored, settings_get_private<ProviderKeyTests>(conn, keys::kProviderKeyTests));
    ProviderKeyTests all = stored.value_or(ProviderKeyTests{});
    all.tests[provider] = test;
    return settings_set_private(conn, keys::kProviderKeyTests, all);
  });
}

Result<std::string> provider_stored_key_mark(const SecretVault& vault, std::string_view provider) {
  // Vault entries are named by prefix and provider id, so "acme" is looked up as "provider:acme".
  // A vault error is passed on and not taken for a missing key.
  CV_TRY(key, secret_get(vault, "provider:" + std::string(provider)));
  return provider_key_mark(provider, key.value_or(std::string()));
}

// Works on a copy of the tests, so the hold taken to read them has ended before the vault is
// asked. Failures are not reported: an empty map can mean that no key was refused or that the
// tests couldn't be read.
std::map<std::string, std::uint32_t> db_provider_keys_refused(DbLock& lock, const SecretVault& vault) {
  std::map<std::string, std::uint32_t> out;
  auto tests = db_provider_key_tests_get(lock);
  if (!tests) return out;
  for (const auto& [id, test] : tests->tests) {
    // The ChatGPT sign-in is judged by its state, never by a key test.
    if (id == "chatgpt") continue;
    // Checked before the vault is read, so only providers whose last test was a refusal cost a
    // vault lookup.
    const std::optional<std::uint32_t> status = provider_key_test_refusal(test);
    if (!status) continue;
    auto mark = provider_stored_key_mark(vault, id);
    // The mark ties a refusal to the key that was tested. If the test kept mark "m1" with status
    // 401 and the stored key still gives "m1", the provider is listed with 401; once a new key
    // gives "m2", it is left out.
    if (mark && *mark == test.key_mark) out.emplace(id, *status);
  }
  return out;
}

// The key comes from the caller, while db_telegram_chat_set writes to kAlertsTelegramChat, so pass
// that key to read back what it stored.
Result<std::optional<alerts::TelegramChat>> db_setting_get_telegram(DbLock& lock, std::string_view key) {
  return get_key<alerts::TelegramChat>(lock, key);
}

// The chat is dropped even when the same bot is saved again, since the old value isn't compared.
// Set the bot first and the chat after it, or the chat just saved is lost.
Status db_telegram_bot_set(DbLock& lock, const std::string& bot) {
  return with_db(lock, [&](Connection& conn) -> Status {
    CV_CHECK(settings_set_private(conn, keys::kAlertsTelegramBot, bot));
    return settings_remove_private(conn, keys::kAlertsTelegramChat);
  });
}

Status db_telegram_chat_set(DbLock& lock, const alerts::TelegramChat& chat) {
  return set_key(lock, keys::kAlertsTelegramChat, chat);
}

Status db_telegram_remove(DbLock& lock) {
  return with_db(lock, [](Connection& conn) -> Status {
    CV_CHECK(settings_remove_private(conn, keys::kAlertsTelegramBot));
    return settings_remove_private(conn, keys::kAlertsTelegramChat);
  });
}

Status db_web2sms_sender_set(DbLock& lock, const std::string& sender) {
  return set_key(lock, keys::kAlertsWeb2smsSender, sender);
}

Status db_web2sms_sender_remove(DbLock& lock) { return remove_key(lock, keys::kAlertsWeb2smsSender); }

Result<std::optional<std::string>> db_embedding_model_get(DbLock& lock) {
  return get_key<std::string>(lock, keys::kEmbeddingModel);
}

Status db_embedding_model_set(DbLock& lock, const std::optional<std::string>& model) {
  return set_key(lock, keys::kEmbeddingModel, model);
}

Result<std::optional<std::map<std::string, std::string>>> db_doc_models_get(DbLock& lock) {
  return get_key<std::map<std::string, std::string>>(lock, keys::kDocModels);
}

// Replaces the whole stored map, as do db_local_rtf_set and db_secrets_index_set, so pass the
// complete map and not just the changed entries. Reading it first is a separate hold of the lock,
// unlike in db_provider_key_test_put.
Status db_doc_models_set(DbLock& lock, const std::map<std::string, std::string>& models) {
  return set_key(lock, keys::kDocModels, models);
}

Result<std::optional<std::map<std::string, float>>> db_local_rtf_get(DbLock& lock) {
  return get_key<std::map<std::string, float>>(lock, keys::kLocalModelsRtf);
}

Status db_local_rtf_set(DbLock& lock, const std::map<std::string, float>& rtf) {
  return set_key(lock, keys::kLocalModelsRtf, rtf);
}

Result<std::optional<SecretMap>> db_secrets_index_get(DbLock& lock) {
  return get_key<SecretMap>(lock, keys::kSecretsIndex);
}

Status db_secrets_index_set(DbLock& lock, const SecretMap& index) {
  return set_key(lock, keys::kSecretsIndex, index);
}

Result<std::vector<knowledge::KnowledgeDocument>> db_documents_list(DbLock& lock) {
  return with_db(lock, [](Connection& conn) { return documents_list(conn); });
}

Result<knowledge::KnowledgeDocument> db_document_get(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& conn) { return document_get(conn, id); });
}

// This and the two setters below share document_set_status and differ in the state, progress and
// error they pass. The progress given here is not range-checked on the way.
Status db_document_status_set(DbLock& lock, std::string_view id, float progress) {
  return with_db(lock, [&](Connection& conn) {
    return document_set_status(conn, id, DocStatus::processing, progress, std::nullopt);
  });
}

Status db_document_status_set_b(DbLock& lock, std::string_view id, const std::string& error) {
  return with_db(lock, [&](Connection& conn) { return document_set_status(conn, id, DocStatus::error, 0.0f, error); });
}

Status db_document_status_set_c(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& conn) {
    return document_set_status(conn, id, DocStatus::pending, 0.0f, std::nullopt);
  });
}

Status db_document_mark_changed(DbLock& lock, std::string_view id, std::int64_t size_bytes, std::int64_t now) {
  return with_db(lock, [&](Connection& conn) { return document_mark_changed(conn, id, size_bytes, now); });
}

Status db_document_chunks_replace(DbLock& lock, std::string_view id, const std::vector<Chunk>& chunks) {
  return with_db(lock, [&](Connection& conn) { return document_chunks_replace(conn, id, chunks); });
}

Status db_document_chunks_clear(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& conn) { return document_chunks_clear(conn, id); });
}

Status db_document_delete(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& conn) { return document_delete(conn, id); });
}

Result<std::vector<Chunk>> db_doc_chunks(DbLock& lock, const std::string& doc_id) {
  return with_db(lock, [&](Connection& conn) {
    // A list of one id narrows the same query that db_chunks_all runs with nullopt, meaning no
    // restriction by id.
    return chunks_of_live_documents(conn, std::vector<std::string>{doc_id});
  });
}

Result<std::vector<Chunk>> db_chunks_all(DbLock& lock) {
  return with_db(lock, [](Connection& conn) { return chunks_of_live_documents(conn, std::nullopt); });
}

}  // namespace corvane::db
