#include "telephony/sip/stack/transport.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/completion.hpp"
#include "telephony/sip/stack/uri.hpp"
#include "util/close_on_exec.hpp"
#include "util/net_error_text.hpp"

namespace corvane::sip::stack {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string_view sip_proto_name(SipProto p) {
  switch (p) {
    case SipProto::udp: return "UDP";
    case SipProto::tcp: return "TCP";
    case SipProto::tls: return "TLS";
  }
  return "UDP";
}

std::string SipAddress::text() const { return sip_host_port(ip.to_string(), port); }

namespace {

// Runs `start(handler)`, an operation on a socket or stream, on its own
// strand, and resumes the awaiting task on its own executor. The reader and
// the writers of a transport are tasks on other strands: a TLS stream's
// engine must never be entered from two threads at once, and a socket's
// close must not race the cancellation of an operation on it. Cancelling
// the awaiting task cancels the operation on the strand; the signal is
// shared, so a late cancellation finds it still there.
template <typename Strand, typename Start>
asio::awaitable<std::pair<boost::system::error_code, std::size_t>> on_socket_strand(Strand strand, Start start) {
  using Result = std::pair<boost::system::error_code, std::size_t>;
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::any_io_executor home = co_await asio::this_coro::executor;
  auto initiate = [strand, signal, home, start = std::move(start)](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([strand, signal](asio::cancellation_type_t type) {
        asio::dispatch(strand, [signal, type] { signal->emit(type); });
      });
    }
    asio::dispatch(strand, [strand, signal, home, start = std::move(start), handler = std::move(handler)]() mutable {
      start(asio::bind_cancellation_slot(
          signal->slot(), asio::bind_executor(strand, [home, handler = std::move(handler)](boost::system::error_code ec,
                                                                                         std::size_t n) mutable {
            runtime::detail::post_completion(home, std::move(handler), Result{ec, n});
          })));
    });
  };
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(std::move(initiate), asio::use_awaitable);
  co_return co_await std::move(op);
}

class UdpTransport final : public SipTransport {
 public:
  // `s` runs on a strand of its own (see sip_udp_bind).
  explicit UdpTransport(udp::socket s) : socket_(std::make_shared<udp::socket>(std::move(s))) {
    auto ep = socket_->local_endpoint();
    local_ = {ep.address(), ep.port()};
    // Sends are tried at once and wait on the reactor only when the socket's
    // buffer is full (see try_send); reads stay asynchronous.
    boost::system::error_code ec;
    socket_->non_blocking(true, ec);
  }
  SipProto proto() const override { return SipProto::udp; }
  SipAddress local() const override { return local_; }

  asio::awaitable<std::optional<std::string>> send(std::string wire, SipAddress to) override {
    if (auto sent = try_send(wire, to)) co_return *sent;
    udp::socket& socket = *socket_;
    const udp::endpoint target(to.ip, to.port);
    auto sending = on_socket_strand(socket.get_executor(), [&socket, &wire, &target](auto handler) {
      socket.async_send_to(asio::buffer(wire), target, std::move(handler));
    });
    auto [ec, n] = co_await std::move(sending);
    if (ec) co_return net_error_text(ec);
    co_return std::nullopt;
  }

  bool send_now(std::string_view wire, const SipAddress& to) override { return try_send(wire, to).has_value(); }

  asio::awaitable<std::string> receive(std::function<void(SipInbound)> deliver) override {
    std::vector<char> buf(65536);
    udp::socket& socket = *socket_;
    for (;;) {
      udp::endpoint from;
      auto receiving = on_socket_strand(socket.get_executor(), [&socket, &buf, &from](auto handler) {
        socket.async_receive_from(asio::buffer(buf), from, std::move(handler));
      });
      auto [ec, n] = co_await std::move(receiving);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return "closed";
        // ICMP errors of earlier sends show up here on Linux; reading goes on.
        if (ec == asio::error::connection_refused) continue;
        co_return net_error_text(ec);
      }
      std::string_view data(buf.data(), n);
      // A lone CRLF (or CRLFCRLF) is a keep-alive, not a message.
      if (data.find_first_not_of("\r\n") == std::string_view::npos) continue;
      deliver(SipInbound{sip_parse_datagram(data), {from.address(), from.port()}});
    }
  }

  // On the socket's strand (see on_socket_strand); the socket lives until
  // the close has run.
  void close() override {
    std::shared_ptr<udp::socket> socket = socket_;
    asio::dispatch(socket->get_executor(), [socket] {
      boost::system::error_code ec;
      socket->close(ec);
    });
  }

 private:
  // One sendto on the non-blocking socket: its outcome (none, or the error
  // text), or nothing when the datagram would have to wait for room.
  std::optional<std::optional<std::string>> try_send(std::string_view wire, const SipAddress& to) {
    boost::system::error_code ec;
    socket_->send_to(asio::buffer(wire.data(), wire.size()), udp::endpoint(to.ip, to.port), 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
      return std::nullopt;
    }
    if (ec) return std::optional<std::string>(net_error_text(ec));
    return std::optional<std::string>();
  }

  std::shared_ptr<udp::socket> socket_;
  SipAddress local_;
};

// TCP and TLS share the stream logic: one writer at a time, framing by
// Content-Length, CRLFCRLF pings answered with a CRLF pong. The stream's
// executor is a strand of its own (see the connect functions).
template <typename Stream>
class StreamTransport final : public SipTransport {
 public:
  // `keep` holds what the stream refers to (the TLS context); it goes after the stream.
  StreamTransport(SipProto proto, std::unique_ptr<Stream> stream, SipAddress local, SipAddress remote,
                  std::shared_ptr<void> keep = nullptr)
      : keep_(std::move(keep)), proto_(proto), stream_(std::move(stream)), local_(local), remote_(remote) {}
  SipProto proto() const override { return proto_; }
  SipAddress local() const override { return local_; }

  asio::awaitable<std::optional<std::string>> send(std::string wire, SipAddress) override {
    auto guard = co_await write_lock_.lock();
    Stream& stream = *stream_;
    auto writing = on_socket_strand(stream.get_executor(), [&stream, &wire](auto handler) {
      asio::async_write(stream, asio::buffer(wire), std::move(handler));
    });
    auto [ec, n] = co_await std::move(writing);
    if (ec) co_return net_error_text(ec);
    co_return std::nullopt;
  }

  asio::awaitable<std::string> receive(std::function<void(SipInbound)> deliver) override {
    SipStreamFramer framer;
    std::vector<char> buf(16384);
    for (;;) {
      Stream& stream = *stream_;
      auto reading = on_socket_strand(stream.get_executor(), [&stream, &buf](auto handler) {
        stream.async_read_some(asio::buffer(buf), std::move(handler));
      });
      auto [ec, n] = co_await std::move(reading);
      if (ec) co_return net_error_text(ec);
      framer.feed(std::string_view(buf.data(), n));
      for (;;) {
        auto item = framer.next();
        if (std::holds_alternative<SipStreamFramer::NeedMore>(item)) break;
        if (auto* k = std::get_if<SipStreamFramer::KeepAlive>(&item)) {
          if (k->pong_wanted) co_await send("\r\n", remote_);
          continue;
        }
        if (auto* e = std::get_if<SipParseError>(&item)) {
          // The framing is lost: nothing after this point can be trusted.
          std::string why = "closed after a bad message: " + e->text;
          close();
          co_return why;
        }
        deliver(SipInbound{std::move(std::get<SipMessage>(item)), remote_});
      }
    }
  }

  // On the stream's strand (see on_socket_strand); the stream, and what it
  // refers to, lives until the close has run.
  void close() override {
    std::shared_ptr<Stream> stream = stream_;
    asio::dispatch(stream->get_executor(), [stream, keep = keep_] {
      boost::system::error_code ec;
      lowest_of(*stream).close(ec);
    });
  }

 private:
  static tcp::socket& lowest_of(Stream& stream) {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      return stream;
    } else {
      return stream.next_layer();
    }
  }

  std::shared_ptr<void> keep_;
  SipProto proto_;
  std::shared_ptr<Stream> stream_;
  SipAddress local_;
  SipAddress remote_;
  runtime::AsyncMutex write_lock_;
};

}  // namespace

namespace {

// A burst of requests (a registrar's OPTIONS, many calls at once) must not
// overflow the default receive buffer of about 200 KiB: ask for up to 4 MiB,
// as much as net.core.rmem_max lets an unprivileged socket have.
void enlarge_receive_buffer(udp::socket& s) {
  constexpr int kWanted = 4 * 1024 * 1024;
  int allowed = kWanted;
  if (std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "re")) {
    int max = 0;
    if (std::fscanf(f, "%d", &max) == 1 && max > 0) allowed = std::min(max, kWanted);
    std::fclose(f);
  }
  boost::system::error_code ec;
  asio::socket_base::receive_buffer_size before;
  s.get_option(before, ec);
  if (ec || before.value() >= allowed) return;
  s.set_option(asio::socket_base::receive_buffer_size(allowed), ec);
  asio::socket_base::receive_buffer_size granted;
  s.get_option(granted, ec);
  log::info(log::kSipStackModule, "sip: buffer de primire UDP de {} octeți (cerut {}, era {})", granted.value(), allowed,
            before.value());
}

}  // namespace

SipTransportResult sip_udp_bind(asio::any_io_executor ex, asio::ip::address ip, std::uint16_t port) {
  udp::socket s(asio::make_strand(ex));
  boost::system::error_code ec;
  s.open(ip.is_v4() ? udp::v4() : udp::v6(), ec);
  if (!ec) util::close_on_exec(s.native_handle());
  if (!ec) s.bind(udp::endpoint(ip, port), ec);
  if (ec) return net_error_text(ec);
  enlarge_receive_buffer(s);
  return std::make_shared<UdpTransport>(std::move(s));
}

asio::awaitable<SipTransportResult> sip_tcp_connect(asio::any_io_executor ex, SipAddress server) {
  auto s = std::make_unique<tcp::socket>(asio::make_strand(ex));
  const tcp::endpoint to(server.ip, server.port);
  boost::system::error_code oec;
  s->open(to.protocol(), oec);
  if (oec) co_return SipTransportResult(net_error_text(oec));
  util::close_on_exec(s->native_handle());
  auto [ec] = co_await s->async_connect(to, use_tuple);
  if (ec) co_return SipTransportResult(net_error_text(ec));
  boost::system::error_code lec;
  auto local = s->local_endpoint(lec);
  if (lec) co_return SipTransportResult(net_error_text(lec));
  co_return SipTransportResult(std::make_shared<StreamTransport<tcp::socket>>(
      SipProto::tcp, std::move(s), SipAddress{local.address(), local.port()}, server));
}

asio::awaitable<SipTransportResult> sip_tls_connect(asio::any_io_executor ex, SipAddress server,
                                                    SipTlsOptions options) {
  using TlsStream = asio::ssl::stream<tcp::socket>;
  struct Owned {
    asio::ssl::context ctx{asio::ssl::context::tls_client};
  };
  auto owned = std::make_shared<Owned>();
  boost::system::error_code ec;
  owned->ctx.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
  if (options.verify) {
    if (options.ca_file) {
      owned->ctx.load_verify_file(*options.ca_file, ec);
    } else {
      owned->ctx.set_default_verify_paths(ec);
    }
    if (ec) co_return SipTransportResult(net_error_text(ec));
    owned->ctx.set_verify_mode(asio::ssl::verify_peer);
  } else {
    owned->ctx.set_verify_mode(asio::ssl::verify_none);
  }
  auto stream = std::make_unique<TlsStream>(asio::make_strand(ex), owned->ctx);
  boost::system::error_code not_ip;
  (void)asio::ip::make_address(options.server_name, not_ip);
  if (options.verify) {
    // The name (or address) is checked by OpenSSL with the chain, so that a
    // failure says which check failed. An empty name matches no certificate.
    X509_VERIFY_PARAM* param = SSL_get0_param(stream->native_handle());
    const int named = not_ip
                          ? X509_VERIFY_PARAM_set1_host(param, options.server_name.c_str(), options.server_name.size())
                          : X509_VERIFY_PARAM_set1_ip_asc(param, options.server_name.c_str());
    if (named != 1 || options.server_name.empty()) {
      co_return SipTransportResult(net_tls_handshake_error_text(
          boost::system::error_code(SSL_R_CERTIFICATE_VERIFY_FAILED, asio::error::get_ssl_category()),
          X509_V_ERR_HOSTNAME_MISMATCH));
    }
  }
  // SNI carries names only, never IP literals (RFC 6066 §3).
  if (!options.server_name.empty() && not_ip) {
    SSL_set_tlsext_host_name(stream->native_handle(), options.server_name.c_str());
  }
  const tcp::endpoint to(server.ip, server.port);
  stream->next_layer().open(to.protocol(), ec);
  if (ec) co_return SipTransportResult(net_error_text(ec));
  util::close_on_exec(stream->next_layer().native_handle());
  auto [cec] = co_await stream->next_layer().async_connect(to, use_tuple);
  if (cec) co_return SipTransportResult(net_error_text(cec));
  auto [hec] = co_await stream->async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (hec) {
    co_return SipTransportResult(net_tls_handshake_error_text(hec, SSL_get_verify_result(stream->native_handle())));
  }
  auto local = stream->next_layer().local_endpoint(ec);
  if (ec) co_return SipTransportResult(net_error_text(ec));
  co_return SipTransportResult(std::make_shared<StreamTransport<TlsStream>>(
      SipProto::tls, std::move(stream), SipAddress{local.address(), local.port()}, server, owned));
}

}  // namespace corvane::sip::stack
