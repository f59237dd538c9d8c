#pragma once
// The Zadarma connection as the Numbers & SIP page shows it: whether it is
// connected, whether the keys work, the login and whether it can register.
// `zadarma_status` and `zadarma_connect` both answer with it.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "app/app_state_handle.hpp"
#include "base/result.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::zadarma {

struct ZadarmaStatus {
  bool connected = false;
  std::optional<std::string> key_masked;
  bool api_ok = false;
  std::optional<std::string> account_id;
  std::optional<std::string> sip_login;
  std::optional<std::string> extension;
  bool ready = false;
  std::optional<std::string> registrar;
  std::optional<std::string> error;
  bool rejected = false;
  friend bool operator==(const ZadarmaStatus&, const ZadarmaStatus&) = default;
};
CORVANE_JSON_RECORD(ZadarmaStatus);

// The status from what is stored and one balance request; a refused key or
// missing credit lands in `rejected` and `error`, never as the error.
boost::asio::awaitable<Result<ZadarmaStatus>> zadarma_status_build(App app, runtime::Runtime& rt);

}  // namespace corvane::zadarma
