#pragma once
// Small pieces used by the export bundle and the tunnel: the id set of a
// table's rows, the container's decryption failure, and the error of a
// failed tunnel-program download.
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "base/app_error.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kTunnelDownloadFailed;
}  // namespace texts

// The "id" member of each row when it is a string, else the empty text;
// every text once.
std::set<std::string> bundle_row_ids(const std::vector<json::Value>& rows);

// A chunk of the encrypted stream failed authentication or was too short
// for its tag; `first` tells whether it was the stream's first chunk (a
// wrong password) or a later one (a modified file).
struct DecryptError {
  bool first = false;
  friend bool operator==(const DecryptError&, const DecryptError&) = default;
};
// The phrase of the failure, in Romanian whatever the interface language.
std::string decrypt_error_text(const DecryptError& e);
std::ostream& operator<<(std::ostream& out, const DecryptError& e);
// "DecryptError { first: true }".
std::string decrypt_error_debug(const DecryptError& e);

// Code "network" with `message` taken over unchanged.
AppError network_error(std::string message);
// The download of the tunnel program was answered with `status`: none for
// 200 to 299, else the network error naming the status and its reason
// phrase in the interface language.
std::optional<AppError> tunnel_download_status_error(unsigned status);

}  // namespace corvane::db
