#pragma once
// The transports of the SIP stack: a UDP socket bound to a local address,
// and TCP or TLS client connections to the server. Each reads messages
// (datagrams, or a stream framed by Content-Length) and hands them on with
// the address they came from; a stream past a limit or without
// Content-Length is closed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "runtime/clock.hpp"
#include "telephony/sip/stack/message.hpp"

namespace corvane::sip::stack {

enum class SipProto { udp, tcp, tls };
// "UDP", "TCP", "TLS" as Via writes them.
std::string_view sip_proto_name(SipProto p);

struct SipAddress {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;
  std::string text() const;  // "ip:port", IPv6 in brackets
  friend bool operator==(const SipAddress&, const SipAddress&) = default;
};

// What a transport read: a message, or a request it refused (answered by
// the endpoint when `refused.reply` is set).
struct SipInbound {
  std::variant<SipMessage, SipParseError> item;
  SipAddress source;
};

class SipTransport {
 public:
  virtual ~SipTransport() = default;
  virtual SipProto proto() const = 0;
  virtual SipAddress local() const = 0;
  // Sends one message; the transport's error text when it failed.
  virtual boost::asio::awaitable<std::optional<std::string>> send(std::string wire, SipAddress to) = 0;
  // Sends one message at once when that needs no wait (a datagram the
  // socket takes now), its outcome dropped; false when nothing was sent and
  // the caller must use send().
  virtual bool send_now(std::string_view wire, const SipAddress& to) { return false; }
  // Reads until the transport closes or fails; returns why it stopped.
  virtual boost::asio::awaitable<std::string> receive(std::function<void(SipInbound)> deliver) = 0;
  virtual void close() = 0;
};

using SipTransportResult = std::variant<std::shared_ptr<SipTransport>, std::string>;

// A UDP socket on `ip` and `port` (0: the system chooses).
SipTransportResult sip_udp_bind(boost::asio::any_io_executor ex, boost::asio::ip::address ip, std::uint16_t port = 0);

// A TCP connection to `server`.
boost::asio::awaitable<SipTransportResult> sip_tcp_connect(boost::asio::any_io_executor ex, SipAddress server);

struct SipTlsOptions {
  bool verify = true;           // chain to a trusted root, name, validity
  std::string server_name;      // checked against the certificate and sent as SNI
  std::optional<std::string> ca_file;  // trust only this CA (tests); system roots otherwise
};
// A TLS connection to `server` after the handshake.
boost::asio::awaitable<SipTransportResult> sip_tls_connect(boost::asio::any_io_executor ex, SipAddress server,
                                                           SipTlsOptions options);

}  // namespace corvane::sip::stack
