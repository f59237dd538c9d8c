#pragma once
// Connecting a Zadarma account as a SIP client: the API keys settled, the
// login chosen (a plain SIP login or a PBX extension), the server and the
// password, the one SIP connection of kind zadarma written, every stored
// Zadarma number routed to the login, and the login's forwarding aligned
// with the fallback number. Safe to run again: it resumes from what an
// earlier run stored.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::zadarma {

// The command's five arguments. A value is given when it is present, not
// blank once trimmed, and not the masked form ("••••…"); otherwise the
// stored one is kept.
struct ZadarmaConnectInput {
  std::optional<std::string> server;
  std::optional<std::string> sip_login;
  std::optional<std::string> sip_password;
  std::optional<std::string> api_key;
  std::optional<std::string> api_secret;
};

// The trimmed value when it is given.
std::optional<std::string> zadarma_input_given(const std::optional<std::string>& value);

boost::asio::awaitable<Result<sip::SipAccount>> zadarma_connect_run(App app, runtime::Runtime& rt,
                                                                    ZadarmaConnectInput input);

}  // namespace corvane::zadarma
