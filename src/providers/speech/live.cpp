/*
 * Prepares what the speech clients need to open a websocket: connection options, a shared TLS
 * configuration, address checks and the current I/O context. The TLS configurations are the only
 * state kept between calls, held in a map behind a mutex.
 */
#include "providers/speech/live.hpp"

#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "providers/http/connect.hpp"
#include "util/text.hpp"

namespace corvane::speech {

namespace {

// The system-roots configuration is made once; a client with its own trust
// anchor (tests) gets one per extra PEM text.
Result<WsTlsConfigRef> tls_for(const ProviderHttp& http) {
  static std::mutex mu;
  static std::map<std::string, WsTlsConfigRef, std::less<>> made;
  const std::string& extra = http.options().extra_ca_pem;
  // The lock covers both lookup and creation, so two first callers don't build the same
  // configuration twice. A failure isn't stored, and the next call tries again.
  std::lock_guard lock(mu);
  if (auto it = made.find(extra); it != made.end()) return it->second;
  auto cfg = extra.empty() ? ws_tls_client_config() : ws_tls_client_config_with(extra);
  if (!cfg) return std::move(cfg).error();
  made.emplace(extra, *cfg);
  return std::move(cfg).value();
}

}  // namespace

Result<WsConnectOptions> provider_ws_options(const ProviderHttp& http, std::string_view url,
                                             std::vector<HttpHeader> headers, runtime::Duration connect_timeout) {
  WsConnectOptions opts;
  opts.headers = std::move(headers);
  opts.connect_timeout = connect_timeout;
  opts.clock = &http.clock();
  opts.resolve = http.options().resolve;
  if (url.starts_with("wss://")) {
    auto tls = tls_for(http);
    if (!tls) return std::move(tls).error();
    opts.tls = std::move(tls).value();
  }
  return opts;
}

std::optional<std::string> ws_address_problem(std::string_view url) {
  auto target = http_detail::parse_target(url, true);
  if (!target) return target.error().description;
  return std::nullopt;
}

bool ws_address_private_or_secure(std::string_view url) {
  auto target = http_detail::parse_target(url, true);
  if (!target) return false;
  if (target->tls) return true;
  const std::string host = util::ascii_lower(target->host);
  if (host == "localhost" || host == "::1") return true;
  // Other host names are refused without being resolved; only a literal address goes on to the
  // loopback test.
  if (!target->host_is_ip) return false;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  return !ec && addr.is_loopback();
}

// Presence is tested, not value, so an explicit boost of 0 stays 0.
float term_boost(const SttTerm& term) { return term.boost ? *term.boost : 1.0f; }

boost::asio::awaitable<boost::asio::io_context*> current_io() {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return &http_detail::io_of(ex);
}

}  // namespace corvane::speech
