#pragma once
// The Telnyx connection as the Numbers & SIP page shows it, and its build:
// `telnyx_connect` and `telnyx_status` both answer with it.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "app/app_state_handle.hpp"
#include "base/result.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telnyx {

struct TelnyxStatus {
  bool connected = false;
  std::optional<std::string> key_masked;
  std::optional<std::string> account_id;
  bool ready = false;
  std::optional<std::string> registrar;
  std::optional<std::string> connection_name;
  std::optional<std::string> error;
  bool rejected = false;
  friend bool operator==(const TelnyxStatus&, const TelnyxStatus&) = default;
};
CORVANE_JSON_RECORD(TelnyxStatus);

// From what is stored and one balance request; a refused key or missing
// credit lands in `rejected` and `error`, never as the error.
boost::asio::awaitable<Result<TelnyxStatus>> telnyx_status_build(App app, runtime::Runtime& rt);

// A pasted key: at least 20 bytes once trimmed, no white space, not the
// masked form.
bool telnyx_key_acceptable(std::string_view trimmed_key);

}  // namespace corvane::telnyx
