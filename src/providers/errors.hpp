#pragma once
// Provider failures as the application's error record: an answer with a
// non-success status, the provider's own explanation in its error body, and
// a request that never produced an answer. Messages are worded in the
// interface language current when the record is built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "base/app_error.hpp"
#include "providers/http/error.hpp"

namespace corvane {

// The explanation held by one member of an error body ("error", "detail"):
// a string trimmed (nothing when that leaves it empty); an object's
// "message", else its "msg", when a string, trimmed (empty kept); a
// non-empty array's first element's "msg", else its "message", when a
// string, untrimmed; nothing otherwise.
std::optional<std::string> error_value_message(const json::Value& v);

// The provider's own wording in an error body: from "error", else "detail",
// else the string "err_msg", else the string "message". Nothing when the
// body is not JSON.
std::optional<std::string> provider_error_message(std::string_view body);

// A non-success answer as an error record: the code from the status and
// the body's credit and key markers, the message naming the provider by
// `label` and ending with its own explanation.
AppError provider_error_from_response(std::string_view label, std::uint16_t status, std::string_view body);

// A request that failed before or while answering: `timeout`, `network`
// (no connection, or anything else, described without the address) or
// `provider` (the body broke off or was unreadable).
AppError provider_error_from_transport(std::string_view label, const HttpError& failure);
// A refused key as its own card shows it (a key test on Cloud providers):
// without the advice to check the key in Cloud providers. Any other error
// as it is.
AppError provider_key_refusal_here(AppError error);

namespace texts {
extern const i18n::Text kProviderErrorDetail;
extern const i18n::Text kProviderErrorCredit;
extern const i18n::Text kProviderErrorKey;
extern const i18n::Text kProviderErrorAccess;
extern const i18n::Text kProviderErrorNotFound;
extern const i18n::Text kProviderErrorLate;
extern const i18n::Text kProviderErrorTooLarge;
extern const i18n::Text kProviderErrorRate;
extern const i18n::Text kProviderErrorRefused;
extern const i18n::Text kProviderErrorTemporary;
extern const i18n::Text kProviderTransportTimedOut;
extern const i18n::Text kProviderTransportNoConnection;
extern const i18n::Text kProviderTransportBroken;
extern const i18n::Text kProviderTransportNetwork;
}  // namespace texts

}  // namespace corvane
