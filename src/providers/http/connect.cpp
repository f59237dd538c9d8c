/*
 * Turns a request URL into a Target, opens the plain or TLS socket it describes, and builds the
 * TLS contexts for such sockets. parse_target settles host, port and resource before any I/O;
 * open_connection then resolves, connects and, for TLS, shakes hands, and gives back a Conn that
 * owns the socket. Deadline objects watch over those waits: one that fires aborts the I/O, and the
 * coroutine learns of it by asking fired() after each wait. Callbacks and coroutine touch the same
 * sockets without a lock, so they must run on one serial executor.
 */
#include "providers/http/connect.hpp"

#include <cerrno>
#include <mutex>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <openssl/ssl.h>

#include "i18n/text.hpp"
#include "util/close_on_exec.hpp"
#include "util/net_error_text.hpp"

namespace corvane::http_detail {

namespace texts {
// Each text lists Romanian, English, Italian and Spanish in that order. A {} in one stands in all
// four, so changing the arguments of a tr call means changing every language.
CORVANE_TEXT(kHttpUrlInvalid, "providers.http.url_invalid", "adresa cererii nu este un URL valid",
             "the request address is not a valid URL", "l'indirizzo della richiesta non è un URL valido",
             "la dirección de la solicitud no es una URL válida");
CORVANE_TEXT(kHttpScheme, "providers.http.scheme", "schema „{}” nu este acceptată",
             "the scheme \"{}\" is not supported", "lo schema «{}» non è supportato",
             "el esquema «{}» no es compatible");
CORVANE_TEXT(kHttpUserinfo, "providers.http.userinfo", "adresele cu date de autentificare în ele nu sunt acceptate",
             "addresses with credentials in them are not supported",
             "gli indirizzi che contengono credenziali non sono supportati",
             "las direcciones que contienen credenciales no son compatibles");
CORVANE_TEXT(kHttpNoUsableHost, "providers.http.no_usable_host", "adresa cererii nu are o gazdă utilizabilă",
             "the request address has no usable host", "l'indirizzo della richiesta non ha un host utilizzabile",
             "la dirección de la solicitud no tiene un host utilizable");
CORVANE_TEXT(kHttpNoHost, "providers.http.no_host", "adresa cererii nu are gazdă", "the request address has no host",
             "l'indirizzo della richiesta non ha un host", "la dirección de la solicitud no tiene host");
CORVANE_TEXT(kHttpBadPort, "providers.http.bad_port", "adresa cererii are un port invalid",
             "the request address has an invalid port", "l'indirizzo della richiesta ha una porta non valida",
             "la dirección de la solicitud tiene un puerto no válido");
CORVANE_TEXT(kHttpConnectTimeout, "providers.http.connect_timeout", "conectarea a durat mai mult de {} s",
             "connecting took longer than {} s", "la connessione ha richiesto più di {} s",
             "la conexión ha tardado más de {} s");
CORVANE_TEXT(kHttpResolve, "providers.http.resolve", "numele gazdei nu a putut fi rezolvat: {}",
             "the host name could not be resolved: {}", "non è stato possibile risolvere il nome dell'host: {}",
             "no se ha podido resolver el nombre del host: {}");
CORVANE_TEXT(kHttpTlsName, "providers.http.tls_name", "numele serverului TLS nu a putut fi setat",
             "the TLS server name could not be set", "non è stato possibile impostare il nome del server TLS",
             "no se ha podido establecer el nombre del servidor TLS");
CORVANE_TEXT(kHttpTlsHandshake, "providers.http.tls_handshake", "negocierea TLS a eșuat: {}",
             "the TLS handshake failed: {}", "la negoziazione TLS non è riuscita: {}",
             "la negociación TLS ha fallado: {}");
}  // namespace texts

HttpResult<Target> parse_target(std::string_view url, bool websocket) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return HttpError::request(i18n::tr(texts::kHttpUrlInvalid));
  const auto& u = *parsed;
  Target t;
  std::string scheme = std::string(u.scheme());
  // Schemes are case-insensitive, so "HTTPS" must become "https" before the comparisons. The cast
  // keeps tolower defined for negative char values.
  for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::uint16_t default_port;
  // With `websocket` set only wss and ws match, so an https URL ends in the scheme error. Both
  // branches that go on set default_port.
  if (scheme == (websocket ? "wss" : "https")) {
    t.tls = true;
    default_port = 443;
  } else if (scheme == (websocket ? "ws" : "http")) {
    default_port = 80;
  } else {
    return HttpError::request(i18n::tr(texts::kHttpScheme, scheme));
  }
  // Target has no field for credentials, so user:pw@host is refused instead of losing them
  // silently.
  if (u.has_userinfo()) return HttpError::request(i18n::tr(texts::kHttpUserinfo));
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
      t.host = u.host_ipv4_address().to_string();
      t.host_is_ip = true;
      break;
    case boost::urls::host_type::ipv6:
      t.host = u.host_ipv6_address().to_string();
      t.host_is_ip = true;
      break;
    case boost::urls::host_type::name:
      t.host = u.encoded_host().decode();
      break;
    // A URL without an authority, such as "http:abc", or a bracketed IP literal of a future
    // version ends up here.
    default:
      return HttpError::request(i18n::tr(texts::kHttpNoUsableHost));
  }
  if (t.host.empty()) return HttpError::request(i18n::tr(texts::kHttpNoHost));
  t.port = default_port;
  if (u.has_port()) {
    // port_number() is 0 for a value beyond 16 bits, so "h:70000" is refused just like "h:" and
    // "h:0".
    if (u.port().empty() || u.port_number() == 0) return HttpError::request(i18n::tr(texts::kHttpBadPort));
    t.port = u.port_number();
  }
  t.host_header = std::string(u.encoded_host_and_port());
  if (!u.has_port() || u.port().empty()) t.host_header = std::string(u.encoded_host_address());
  std::string_view path = u.encoded_path();
  t.resource = path.empty() ? "/" : std::string(path);
  if (u.has_query()) {
    t.resource += '?';
    t.resource += u.encoded_query();
  }
  return t;
}

// Without `at` there is no state: fired() stays false and disarm() does nothing. Otherwise the
// wait handler shares the state, because it may still run after the Deadline is destroyed.
Deadline::Deadline(runtime::Clock& clock, const asio::any_io_executor& ex, std::optional<TimePoint> at,
                   std::function<void()> on_fire) {
  if (!at) return;
  st_ = std::make_shared<State>();
  st_->on_fire = std::move(on_fire);
  clock.async_wait_until(ex, *at,
                         runtime::Clock::WaitHandler(asio::bind_cancellation_slot(
                             st_->signal.slot(), [st = st_](runtime::error_code ec) {
                               st->done = true;
                               // `ec` covers a cancelled wait. `armed` covers a disarm that came
                               // when the timer had already expired but this handler was still
                               // queued, too late for the cancellation to stop it.
                               if (ec || !st->armed) return;
                               st->fired = true;
                               // Moved out of the state so that whatever the callback captured is
                               // released once it has run.
                               auto fire = std::move(st->on_fire);
                               if (fire) fire();
                             })));
}

// Can be called repeatedly; the destructor calls it too. It leaves `fired` alone, so a deadline
// that has passed still reports it afterwards.
void Deadline::disarm() {
  if (!st_ || !st_->armed) return;
  st_->armed = false;
  st_->on_fire = nullptr;
  // Once the handler has run there is no wait left to cancel.
  if (!st_->done) st_->signal.emit(asio::cancellation_type::total);
}

// Errors are ignored because the socket may not be open or connected yet. The descriptor is not
// closed here; that stays with the socket's owner.
void socket_abort(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.cancel(ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

// An empty value means no limit, so the other one wins; two empty values give an empty result.
std::optional<TimePoint> earliest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Never inlined into a coroutine: Clang may keep the errno address of the
// thread a task ran on before a suspension.
[[gnu::noinline]] bool Conn::looks_alive() {
  // Leftover bytes belong to no request, and the next answer would be read starting with them.
  if (buffer.size() != 0) return false;
  auto& s = socket();
  if (!s.is_open()) return false;
  char byte;
  // MSG_PEEK leaves the byte in the kernel and MSG_DONTWAIT keeps the call from blocking. On a TLS
  // connection this looks at the raw socket below the stream, so any pending record counts.
  ssize_t n = ::recv(s.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;  // the peer closed it
  if (n > 0) return false;   // unasked-for bytes (or a TLS close alert)
  // An idle open connection has nothing to read, so "would block" is the good outcome here; other
  // errors mean it is unusable.
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

// The cast is not checked: the executor must belong to an io_context.
asio::io_context& io_of(const asio::any_io_executor& ex) {
  return static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
}

// `target` is a reference and `spec` holds raw pointers, so what they refer to must outlive the
// whole coroutine. `clock` must be set, and `tls_context` too for a TLS target.
asio::awaitable<HttpResult<std::unique_ptr<Conn>>> open_connection(const Target& target, ConnectSpec spec) {
  using asio::as_tuple;
  using asio::use_awaitable;
  auto ex = co_await asio::this_coro::executor;
  auto& io = io_of(ex);
  runtime::Clock& clock = *spec.clock;
  auto conn = std::make_unique<Conn>();
  tcp::socket sock(io);
  tcp::resolver resolver(io);
  // One limit for resolving, connecting and the TLS handshake.
  const auto connect_at = earliest(clock.now() + spec.connect_timeout, spec.overall);
  // Declared after the socket and the resolver, so it is destroyed, and thereby disarmed, before
  // the objects its callback refers to.
  Deadline deadline(clock, ex, connect_at, [&] {
    resolver.cancel();
    socket_abort(sock);
  });
  auto timed_out = [&] {
    return HttpError::timeout(i18n::tr(texts::kHttpConnectTimeout,
                                       std::chrono::duration_cast<std::chrono::seconds>(spec.connect_timeout).count()));
  };

  std::vector<tcp::endpoint> endpoints;
  std::string host = target.host;
  // An override changes only where to connect, and may be an address or another name. SNI and the
  // certificate check below keep using target.host.
  if (spec.resolve) {
    if (auto it = spec.resolve->find(host); it != spec.resolve->end()) host = it->second;
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, target.port);
  } else {
    auto op = resolver.async_resolve(host, std::to_string(target.port), as_tuple(use_awaitable));
    auto [rec, results] = co_await std::move(op);
    // Asked before the error code, since cancelling the resolver shows up as an ordinary failure
    // and would be reported as a name problem.
    if (deadline.fired()) co_return timed_out();
    if (rec) co_return HttpError::connect(i18n::tr(texts::kHttpResolve, net_error_text(rec)));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  {
    auto op = asio::async_connect(sock, endpoints, as_tuple(use_awaitable));
    auto [cec, ep] = co_await std::move(op);
    if (deadline.fired()) co_return timed_out();
    if (cec) co_return HttpError::connect(net_error_text(cec));
  }
  util::close_on_exec(sock.native_handle());
  // Lets small writes leave at once. A failure lands in `ec` and is not looked at, as the
  // connection works without it.
  sock.set_option(tcp::no_delay(true), ec);
  if (!target.tls) {
    deadline.disarm();
    conn->plain = std::make_unique<tcp::socket>(std::move(sock));
    co_return std::move(conn);
  }
  conn->tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(sock), *spec.tls_context);
  auto& stream = *conn->tls;
  // SNI carries host names only, so it is left out for an IP address.
  if (!target.host_is_ip && !SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str()))
    co_return HttpError::connect(i18n::tr(texts::kHttpTlsName));
  stream.set_verify_mode(ssl::verify_peer);
  // The chain alone would accept a valid certificate for any other host. Both verify settings must
  // be in place before the handshake starts.
  stream.set_verify_callback(ssl::host_name_verification(target.host));
  {
    // The deadline above cancelled `sock`, which now lives in the stream.
    Deadline hs(clock, ex, connect_at, [&] {
      socket_abort(stream.next_layer());
    });
    // Only now that `hs` is armed, so some deadline covers the connection throughout.
    deadline.disarm();
    auto op = stream.async_handshake(ssl::stream_base::client, as_tuple(use_awaitable));
    auto [hec] = co_await std::move(op);
    if (hs.fired()) co_return timed_out();
    if (hec) co_return HttpError::connect(i18n::tr(texts::kHttpTlsHandshake, net_error_text(hec)));
  }
  co_return std::move(conn);
}

namespace {

// The Asio calls throw on failure; that becomes a null result, with the reason in `error` if the
// caller passed one.
std::shared_ptr<ssl::context> new_tls_context(std::string_view extra_ca_pem, std::string* error) {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(ssl::verify_peer);
    // Added to the system roots loaded above, not in place of them.
    if (!extra_ca_pem.empty()) ctx->add_certificate_authority(asio::buffer(extra_ca_pem.data(), extra_ca_pem.size()));
    return ctx;
  } catch (const boost::system::system_error& e) {
    if (error) *error = net_error_text(e.code());
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<ssl::context> make_tls_context(std::string_view extra_ca_pem, std::string* error) {
  // A context with extra roots is built anew on each call and never shared, so those roots do not
  // reach other clients.
  if (!extra_ca_pem.empty()) return new_tls_context(extra_ca_pem, error);
  // Every client that trusts only the system roots shares one context:
  // reading the roots takes tens of milliseconds, and a context that is no
  // longer changed serves any number of connections on any thread.
  static std::mutex mu;
  static std::shared_ptr<ssl::context> shared;
  std::lock_guard lock(mu);
  // Loading under the lock makes concurrent first callers wait for one load. A failure leaves
  // `shared` null, so the next call tries again.
  if (!shared) shared = new_tls_context({}, error);
  return shared;
}

}  // namespace corvane::http_detail
