#pragma once
// The updater's messages for the user.
#include "i18n/text.hpp"

namespace corvane::updates::texts {

extern const i18n::Text kManifestMissing;
extern const i18n::Text kServerUnreachable;
extern const i18n::Text kNoPackageForSystem;
extern const i18n::Text kBadSignature;
extern const i18n::Text kPasswordCancelled;
extern const i18n::Text kUpdateFailed;       // {} the component's description
extern const i18n::Text kKitSaveFailed;      // {} the error
extern const i18n::Text kNotConfigured;
extern const i18n::Text kKitMissing;
extern const i18n::Text kKitUnreadable;      // {} the error

}  // namespace corvane::updates::texts
