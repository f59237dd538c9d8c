/*
 * Maps the records of backup export and import to and from JSON, and checks the bounds of key
 * derivation parameters. The records cover the user's choices, the bundle header with its
 * encryption details, the preview of an import, and the results and progress of a run. Just three
 * entries are marked json::Default: the export password, the header's encryption and a model's
 * imported flag. The field lists hold no value ranges, so range rules need a separate check such
 * as the one at the end.
 */
#include "models/transfer/transfer_records.hpp"

namespace corvane::transfer {

// These three types are registered without a field list here, unlike the records below.
CORVANE_JSON_REGISTER(ImportItemKind);
CORVANE_JSON_REGISTER(ImportAction);
CORVANE_JSON_REGISTER(ImportTodoKind);

// `password` can be left out, as an export without secrets has no need to name one. It is second
// in the list with unmarked entries after it, so in the array form its place must still be filled
// to keep the later elements in position.
CORVANE_JSON_FIELDS(ExportOptions, "ExportOptions",
                    json::field<&ExportOptions::with_secrets>("with_secrets"),
                    json::field<&ExportOptions::password>("password", json::Default),
                    json::field<&ExportOptions::with_calls>("with_calls"),
                    json::field<&ExportOptions::with_recordings>("with_recordings"))
CORVANE_JSON_REGISTER(ExportOptions);

// Neither choice has a Default mark, so the array form must state both the mode and whether calls
// are taken.
CORVANE_JSON_FIELDS(ImportOptions, "ImportOptions",
                    json::field<&ImportOptions::mode>("mode"),
                    json::field<&ImportOptions::take_calls>("take_calls"))
CORVANE_JSON_REGISTER(ImportOptions);

// Reading accepts the three numbers without a range check; kdf_params_in_bounds below is the test
// to run before they are used.
CORVANE_JSON_FIELDS(KdfParams, "KdfParams",
                    json::field<&KdfParams::m_kib>("m_kib"),
                    json::field<&KdfParams::t>("t"),
                    json::field<&KdfParams::p>("p"))
CORVANE_JSON_REGISTER(KdfParams);

// Holds what is needed, next to the password, to derive the key again and decrypt. The password
// has no entry here, so it is not written with these details. No entry is marked Default, so the
// array form needs all seven.
CORVANE_JSON_FIELDS(Encryption, "Encryption",
                    json::field<&Encryption::kdf>("kdf"),
                    json::field<&Encryption::kdf_version>("kdf_version"),
                    json::field<&Encryption::params>("params"),
                    json::field<&Encryption::salt>("salt"),
                    json::field<&Encryption::aead>("aead"),
                    json::field<&Encryption::nonce>("nonce"),
                    json::field<&Encryption::chunk>("chunk"))
CORVANE_JSON_REGISTER(Encryption);

// `encryption` is the one entry that may be missing, so a header without it still reads. It stands
// last, which lets the array form simply stop after `compression`; a new unmarked entry placed
// after it would end that.
CORVANE_JSON_FIELDS(Header, "Header",
                    json::field<&Header::format>("format"),
                    json::field<&Header::schema>("schema"),
                    json::field<&Header::app_version>("app_version"),
                    json::field<&Header::created_at>("created_at"),
                    json::field<&Header::compression>("compression"),
                    json::field<&Header::encryption>("encryption", json::Default))
CORVANE_JSON_REGISTER(Header);

// Input that has just `id` and `name` is accepted, and `imported` then keeps the value its struct
// gives it.
CORVANE_JSON_FIELDS(ModelRef, "ModelRef",
                    json::field<&ModelRef::id>("id"),
                    json::field<&ModelRef::name>("name"),
                    json::field<&ModelRef::imported>("imported", json::Default))
CORVANE_JSON_REGISTER(ModelRef);

// `encrypted` and `secrets` are separate entries, so a reader should not infer one from the other.
CORVANE_JSON_FIELDS(ExportResult, "ExportResult",
                    json::field<&ExportResult::path>("path"),
                    json::field<&ExportResult::bytes>("bytes"),
                    json::field<&ExportResult::encrypted>("encrypted"),
                    json::field<&ExportResult::secrets>("secrets"))
CORVANE_JSON_REGISTER(ExportResult);

// Size totals exist for documents and recordings alone; the other things stored are given as
// counts or flags. The counts share their keys with TransferCounts, so renaming one here should be
// matched there if the interface is to read both alike.
CORVANE_JSON_FIELDS(StorageEstimate, "StorageEstimate",
                    json::field<&StorageEstimate::agents>("agents"),
                    json::field<&StorageEstimate::mcp_servers>("mcp_servers"),
                    json::field<&StorageEstimate::numbers>("numbers"),
                    json::field<&StorageEstimate::sip_accounts>("sip_accounts"),
                    json::field<&StorageEstimate::documents>("documents"),
                    json::field<&StorageEstimate::documents_bytes>("documents_bytes"),
                    json::field<&StorageEstimate::calls>("calls"),
                    json::field<&StorageEstimate::recordings>("recordings"),
                    json::field<&StorageEstimate::recordings_bytes>("recordings_bytes"),
                    json::field<&StorageEstimate::secrets>("secrets"),
                    json::field<&StorageEstimate::twilio_connected>("twilio_connected"),
                    json::field<&StorageEstimate::chatgpt_connected>("chatgpt_connected"),
                    json::field<&StorageEstimate::local_models>("local_models"))
CORVANE_JSON_REGISTER(StorageEstimate);

// Repeats `created_at`, `app_version`, `format` and `schema` under the same keys as Header, but
// reduces the encryption details to the single `encrypted` entry, leaving out the salt, nonce and
// derivation parameters.
CORVANE_JSON_FIELDS(BackupFileInfo, "BackupFileInfo",
                    json::field<&BackupFileInfo::file_name>("file_name"),
                    json::field<&BackupFileInfo::bytes>("bytes"),
                    json::field<&BackupFileInfo::encrypted>("encrypted"),
                    json::field<&BackupFileInfo::created_at>("created_at"),
                    json::field<&BackupFileInfo::app_version>("app_version"),
                    json::field<&BackupFileInfo::format>("format"),
                    json::field<&BackupFileInfo::schema>("schema"))
CORVANE_JSON_REGISTER(BackupFileInfo);

// Carries eight counts and no byte totals or connection flags, which StorageEstimate has. In the
// array form the position alone tells the counts apart, so swapping two entries would silently
// exchange their numbers.
CORVANE_JSON_FIELDS(TransferCounts, "TransferCounts",
                    json::field<&TransferCounts::agents>("agents"),
                    json::field<&TransferCounts::mcp_servers>("mcp_servers"),
                    json::field<&TransferCounts::numbers>("numbers"),
                    json::field<&TransferCounts::sip_accounts>("sip_accounts"),
                    json::field<&TransferCounts::documents>("documents"),
                    json::field<&TransferCounts::calls>("calls"),
                    json::field<&TransferCounts::recordings>("recordings"),
                    json::field<&TransferCounts::secrets>("secrets"))
CORVANE_JSON_REGISTER(TransferCounts);

// `kind` and `id` are separate entries, so code that matches items should compare both rather than
// rely on the label.
CORVANE_JSON_FIELDS(ImportItem, "ImportItem",
                    json::field<&ImportItem::kind>("kind"),
                    json::field<&ImportItem::id>("id"),
                    json::field<&ImportItem::label>("label"),
                    json::field<&ImportItem::action>("action"),
                    json::field<&ImportItem::detail>("detail"))
CORVANE_JSON_REGISTER(ImportItem);

// `downloadable` has no Default mark, so the array form must say so explicitly for each model
// rather than leave it out.
CORVANE_JSON_FIELDS(MissingModel, "MissingModel",
                    json::field<&MissingModel::id>("id"),
                    json::field<&MissingModel::name>("name"),
                    json::field<&MissingModel::downloadable>("downloadable"))
CORVANE_JSON_REGISTER(MissingModel);

// Keeps the telephony parts of a preview under one key instead of mixing them with the general
// counts and items.
CORVANE_JSON_FIELDS(ImportTelephony, "ImportTelephony",
                    json::field<&ImportTelephony::twilio_account>("twilio_account"),
                    json::field<&ImportTelephony::twilio_sip>("twilio_sip"),
                    json::field<&ImportTelephony::sip_accounts>("sip_accounts"),
                    json::field<&ImportTelephony::tunnel>("tunnel"),
                    json::field<&ImportTelephony::public_url>("public_url"),
                    json::field<&ImportTelephony::numbers>("numbers"))
CORVANE_JSON_REGISTER(ImportTelephony);

// `token` comes first and is part of the record, so whoever shows the preview also holds it.
// `with_secrets`, `with_calls` and `with_recordings` use the same keys as ExportOptions, while
// `counts` carries the amounts. `migrated_from` lacks a Default mark, so the array form needs all
// sixteen elements even when there is nothing to say about a migration.
CORVANE_JSON_FIELDS(ImportPreview, "ImportPreview",
                    json::field<&ImportPreview::token>("token"),
                    json::field<&ImportPreview::file>("file"),
                    json::field<&ImportPreview::source_os>("source_os"),
                    json::field<&ImportPreview::counts>("counts"),
                    json::field<&ImportPreview::with_secrets>("with_secrets"),
                    json::field<&ImportPreview::with_calls>("with_calls"),
                    json::field<&ImportPreview::with_recordings>("with_recordings"),
                    json::field<&ImportPreview::items>("items"),
                    json::field<&ImportPreview::removed_on_replace>("removed_on_replace"),
                    json::field<&ImportPreview::secrets_included>("secrets_included"),
                    json::field<&ImportPreview::missing_keys>("missing_keys"),
                    json::field<&ImportPreview::missing_models>("missing_models"),
                    json::field<&ImportPreview::chatgpt_reconnect>("chatgpt_reconnect"),
                    json::field<&ImportPreview::telephony>("telephony"),
                    json::field<&ImportPreview::checks>("checks"),
                    json::field<&ImportPreview::migrated_from>("migrated_from"))
CORVANE_JSON_REGISTER(ImportPreview);

CORVANE_JSON_FIELDS(ImportTodo, "ImportTodo",
                    json::field<&ImportTodo::kind>("kind"),
                    json::field<&ImportTodo::text>("text"),
                    json::field<&ImportTodo::model_id>("model_id"))
CORVANE_JSON_REGISTER(ImportTodo);

// `took_calls` reports the outcome under a different key from the `take_calls` request in
// ImportOptions; the two are not interchangeable when reading JSON.
CORVANE_JSON_FIELDS(ImportResult, "ImportResult",
                    json::field<&ImportResult::backup_dir>("backup_dir"),
                    json::field<&ImportResult::counts>("counts"),
                    json::field<&ImportResult::took_calls>("took_calls"),
                    json::field<&ImportResult::todo>("todo"))
CORVANE_JSON_REGISTER(ImportResult);

// The phase travels with each progress value, so a reader can tell which phase the number belongs
// to.
CORVANE_JSON_FIELDS(TransferProgress, "TransferProgress",
                    json::field<&TransferProgress::phase>("phase"),
                    json::field<&TransferProgress::progress>("progress"))
CORVANE_JSON_REGISTER(TransferProgress);

// Tells whether all three parameters lie within their limits, both ends included. The values come
// from a file header, and the memory and passes they ask for set the cost of deriving the key, so
// the check has to come before the derivation. It changes nothing and gives no reason for a
// refusal.
bool kdf_params_in_bounds(const KdfParams& p) {
  // Memory has a named minimum, while passes and lanes start at 1, so a zero in any of those two
  // fails. With the other values in range, t = kKdfMaxPasses passes and t = kKdfMaxPasses + 1
  // fails.
  return p.m_kib >= kKdfMinMemKib && p.m_kib <= kKdfMaxMemKib && p.t >= 1 && p.t <= kKdfMaxPasses &&
         p.p >= 1 && p.p <= kKdfMaxLanes;
}

}  // namespace corvane::transfer
