#pragma once
// Which vault entries an export bundle carries: never the ChatGPT sign-in
// (it names one installation, and its refresh token works on one computer
// only), never an entry a running import keeps, never an entry without a
// value.
#include <string>
#include <utility>
#include <vector>

namespace corvane::transfer {

using SecretEntries = std::vector<std::pair<std::string, std::string>>;

// The entries in the given order, less the ChatGPT keys, the import's own
// entry and blank values.
SecretEntries export_secrets_select(SecretEntries entries);

}  // namespace corvane::transfer
