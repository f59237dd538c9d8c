/*
 * Collects the distinct ids of a table's rows, words a decryption failure and turns an
 * unsuccessful HTTP status into an application error. The functions share no state; the stream
 * operator prints what decrypt_error_text returns, and tunnel_download_status_error builds its
 * error through network_error.
 */
#include "db/bundle_helpers.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

namespace corvane::db {

namespace texts {
CORVANE_TEXT(kTunnelDownloadFailed, "db.tunnel.download_failed", "Descărcarea cloudflared a eșuat: GitHub a răspuns {}.",
             "Downloading cloudflared failed: GitHub responded {}.",
             "Download di cloudflared non riuscito: GitHub ha risposto {}.",
             "La descarga de cloudflared ha fallado: GitHub ha respondido {}.");
}  // namespace texts

std::set<std::string> bundle_row_ids(const std::vector<json::Value>& rows) {
  std::set<std::string> ids;
  for (const auto& row : rows) {
    std::string id;
    if (row.is_object()) {
      auto it = row.find("id");
      if (it != row.end() && it->is_string()) id = it->get<std::string>();
    }
    // This runs for rows without a usable id too, so rows {"id":"a"}, {"id":7} and null give the
    // set {"", "a"}.
    ids.insert(std::move(id));
  }
  return ids;
}

std::string decrypt_error_text(const DecryptError& e) { return e.first ? "parolă greșită" : "fișier modificat"; }

std::ostream& operator<<(std::ostream& out, const DecryptError& e) { return out << decrypt_error_text(e); }

std::string decrypt_error_debug(const DecryptError& e) {
  return fmt::format("DecryptError {{ first: {} }}", e.first);
}

AppError network_error(std::string message) { return AppError{std::string(codes::network), std::move(message)}; }

std::optional<AppError> tunnel_download_status_error(unsigned status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  namespace http = boost::beast::http;
  // Beast also names a few unregistered codes (444, 499, 599): only the
  // registered ones have a standard phrase.
  const http::status known = http::int_to_status(status);
  // int_to_status gives `unknown` for a code Beast has no name for. So 404 is reported as "404 Not
  // Found", while 499 and 799 get the placeholder after their number.
  const bool registered = known != http::status::unknown && status != 444 && status != 499 && status != 599;
  std::string reason = registered ? std::string(http::obsolete_reason(known)) : std::string("<unknown status code>");
  return network_error(i18n::tr(texts::kTunnelDownloadFailed, fmt::format("{} {}", status, reason)));
}

}  // namespace corvane::db
