#pragma once
// The export side of the transfer screen: the estimate, the export, the
// path rule and the texts of the shared transfer machinery.
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "base/app_error.hpp"

namespace corvane::transfer {

// The path with its file name's extension made "corvane": another extension
// is replaced, a name without one (or whose only dot leads it) gets one.
std::string export_path_with_extension(std::string_view path);

// Another export, inspection or import holds the transfer permit.
AppError transfer_busy_error();
// The blocking work ended abnormally; `what` is the runtime's description.
AppError transfer_interrupted_error(std::string_view what);

namespace texts {
extern const i18n::Text kTransferBusy;
extern const i18n::Text kTransferInterrupted;
}  // namespace texts

}  // namespace corvane::transfer
