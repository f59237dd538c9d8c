#pragma once
// The database accesses of the settings store and the document statements:
// each takes the database lock once, runs its work on the connection and
// releases it. A work of several steps stops at the first error and keeps
// what the earlier steps did. Accesses of other stores live with their owners.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/documents.hpp"
#include "db/lock.hpp"
#include "models/alerts/alerts_status.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "models/provider_key_tests.hpp"
#include "models/settings.hpp"
#include "secrets/vault.hpp"
#include "secrets/vault_index.hpp"

namespace corvane::db {

// --- the settings record ------------------------------------------------------
Result<Settings> db_settings_load_locked(DbLock& lock);
Status db_settings_save(DbLock& lock, const Settings& settings);
Result<bool> db_setting_exists_language(DbLock& lock);

// --- module-private keys given by the caller -----------------------------------
// A text key; an address-override key is read with its address check.
Result<std::optional<std::string>> db_setting_get_string(DbLock& lock, std::string_view key);
Result<std::optional<bool>> db_setting_get_bool(DbLock& lock, std::string_view key);
Status db_setting_flag_on(DbLock& lock, std::string_view key);
Status db_setting_flag_set(DbLock& lock, std::string_view key, bool on);
Status db_setting_remove(DbLock& lock, std::string_view key);
// An optional text: none when no row; a row holding null is a present none.
Result<std::optional<std::optional<std::string>>> db_setting_get_provision_state(DbLock& lock,
                                                                                std::string_view key);
Status db_setting_set_provision_state(DbLock& lock, std::string_view key, const std::optional<std::string>& value);
Status db_setting_remove_provision(DbLock& lock, std::string_view key);
// Keeps a Twilio number's first saved voice configuration while following
// its application and trunk: with nothing (readable) stored under the key
// the given configuration is stored whole; else the stored one keeps its
// four URL and method texts and takes the given `voice_application_sid` and
// `trunk_sid`. Read and write under one hold of the lock.
Status db_setting_update_map(DbLock& lock, std::string_view key, const numbers::twilio::VoiceConfig& current);
// The configuration kept under `twilio.prev_voice.{sid}`, or none.
Result<std::optional<numbers::twilio::VoiceConfig>> db_prev_voice_get(DbLock& lock, std::string_view sid);

// --- Twilio -------------------------------------------------------------------
Result<std::optional<std::string>> db_twilio_tunnel_url_get(DbLock& lock);
Status db_twilio_tunnel_url_store(DbLock& lock, const std::optional<std::string>& url);
Status db_twilio_tunnel_url_clear(DbLock& lock);
Result<std::optional<std::string>> db_twilio_account_sid_get(DbLock& lock);
Result<std::optional<std::string>> db_twilio_friendly_name_get(DbLock& lock);
Status db_twilio_friendly_name_set(DbLock& lock, const std::string& name);
// The account sid, then (when that succeeded) the friendly name.
Status db_twilio_account_set(DbLock& lock, const std::string& account_sid, const std::string& friendly_name);
// Deletes the account sid, then (when that succeeded) the friendly name.
Status db_twilio_account_remove(DbLock& lock);

// --- address overrides (https, or http on loopback; anything else is unset) ---
Result<std::optional<std::string>> db_twilio_api_base_get(DbLock& lock);
Result<std::optional<std::string>> db_telnyx_api_base_get(DbLock& lock);
Result<std::optional<std::string>> db_zadarma_api_base_get(DbLock& lock);

// --- alerts -------------------------------------------------------------------
Result<std::optional<alerts::Throttle>> db_alerts_throttle_get(DbLock& lock);
// An empty throttle deletes the row.
Status db_alerts_throttle_set(DbLock& lock, const alerts::Throttle& throttle);
// The last key test of each provider (none stored: an empty map).
Result<ProviderKeyTests> db_provider_key_tests_get(DbLock& lock);
// Keeps `test` as the provider's last one.
Status db_provider_key_test_put(DbLock& lock, const std::string& provider, const ProviderKeyTest& test);
// The mark of the key stored for an API-key provider now (of no key, the
// empty text's), as its test keeps it.
Result<std::string> provider_stored_key_mark(const SecretVault& vault, std::string_view provider);
// The API-key providers whose stored key the provider refused at its last
// test, with the status it answered: a key saved since, or one the store
// can't read now, is not known to be refused and is left out (so is every
// key when the tests can't be read). Blocking: database and vault.
std::map<std::string, std::uint32_t> db_provider_keys_refused(DbLock& lock, const SecretVault& vault);
Result<std::optional<alerts::TelegramChat>> db_setting_get_telegram(DbLock& lock, std::string_view key);
// The bot, then (when that succeeded) the chat of the previous bot goes.
Status db_telegram_bot_set(DbLock& lock, const std::string& bot);
Status db_telegram_chat_set(DbLock& lock, const alerts::TelegramChat& chat);
// Deletes the bot, then (when that succeeded) the chat.
Status db_telegram_remove(DbLock& lock);
Status db_web2sms_sender_set(DbLock& lock, const std::string& sender);
Status db_web2sms_sender_remove(DbLock& lock);

// --- knowledge, local models, vault -------------------------------------------
Result<std::optional<std::string>> db_embedding_model_get(DbLock& lock);
Status db_embedding_model_set(DbLock& lock, const std::optional<std::string>& model);
Result<std::optional<std::map<std::string, std::string>>> db_doc_models_get(DbLock& lock);
Status db_doc_models_set(DbLock& lock, const std::map<std::string, std::string>& models);
Result<std::optional<std::map<std::string, float>>> db_local_rtf_get(DbLock& lock);
Status db_local_rtf_set(DbLock& lock, const std::map<std::string, float>& rtf);
Result<std::optional<SecretMap>> db_secrets_index_get(DbLock& lock);
Status db_secrets_index_set(DbLock& lock, const SecretMap& index);

// --- documents and chunks -----------------------------------------------------
Result<std::vector<knowledge::KnowledgeDocument>> db_documents_list(DbLock& lock);
Result<knowledge::KnowledgeDocument> db_document_get(DbLock& lock, std::string_view id);
// `processing` with the given progress and no error.
Status db_document_status_set(DbLock& lock, std::string_view id, float progress);
// `error` with progress 0 and the given text.
Status db_document_status_set_b(DbLock& lock, std::string_view id, const std::string& error);
// `pending` with progress 0 and no error.
Status db_document_status_set_c(DbLock& lock, std::string_view id);
Status db_document_mark_changed(DbLock& lock, std::string_view id, std::int64_t size_bytes, std::int64_t now);
Status db_document_chunks_replace(DbLock& lock, std::string_view id, const std::vector<Chunk>& chunks);
Status db_document_chunks_clear(DbLock& lock, std::string_view id);
Status db_document_delete(DbLock& lock, std::string_view id);
Result<std::vector<Chunk>> db_doc_chunks(DbLock& lock, const std::string& doc_id);
Result<std::vector<Chunk>> db_chunks_all(DbLock& lock);

}  // namespace corvane::db
