#pragma once
// What a staged manifest holds, read from the manifest alone: the counts,
// the telephony facts and the things to check after an import.
#include <string>
#include <vector>

#include "i18n/phrase.hpp"
#include "i18n/text.hpp"
#include "models/transfer/transfer_records.hpp"
#include "transfer/bundle/manifest.hpp"
#include "transfer/staging.hpp"

namespace corvane::transfer {

TransferCounts bundle_counts(const Bundle& bundle, const std::vector<StagedFile>& files);
ImportTelephony bundle_telephony(const Bundle& bundle);
// Texts in the interface language; never empty (the last one always says
// what stays on this computer).
std::vector<std::string> import_checks(const Bundle& bundle);
// The same checks unworded.
std::vector<i18n::Phrase> import_check_phrases(const Bundle& bundle);

namespace texts {
extern const i18n::Text kCheckPort;
extern const i18n::Text kCheckPublicUrl;
extern const i18n::Text kCheckLocalLlm;
extern const i18n::Text kCheckLocalModel;
extern const i18n::Text kCheckMcpCommand;
extern const i18n::Text kCheckStaysHere;
}  // namespace texts

}  // namespace corvane::transfer
