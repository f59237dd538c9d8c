#pragma once
// What the next run does with an import that the process didn't live to
// finish: when its table transaction committed, the carried files are put
// in place and the merge of the vault stays ("completed"); otherwise the
// vault gets back the values the merge replaced ("rolled_back"). Either way
// the marker goes. Runs before anything reads the vault or starts a service.
#include <string_view>

#include "app/app_state.hpp"
#include "base/result.hpp"
#include "transfer/import_marker.hpp"

namespace corvane::transfer {

enum class Recovered { none, rolled_back, completed };
std::string_view recovered_name(Recovered r);

Result<Recovered> import_recover(AppState& state);

// Brings an import to one of its two ends, then removes its marker: with
// `committed`, the files left in its staging folder are put in place, the
// replaced documents' files set aside and the merge of the vault kept;
// without, the vault gets back the values the merge replaced. A failure
// leaves the marker for the next start. Needs no database. Without
// `vault_merged` the vault is not touched.
Status import_settle(AppState& state, const ImportMarker& marker, bool committed, bool vault_merged = true);

// The same at a program's start: the outcome or the failure is logged (the
// marker then stays for the next start).
void import_recover_at_start(AppState& state);

}  // namespace corvane::transfer
