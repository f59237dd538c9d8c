#pragma once
// Websocket frames after the handshake (RFC 6455, no extensions), for the
// voice socket: its frames are small and many, so they are read from one
// reused buffer and unmasked in place, and the server's frames are built
// whole, ready for one write.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

namespace corvane::server {

enum class WsOpcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Close codes the reader fails a connection with.
inline constexpr std::uint16_t kWsCloseNormal = 1000;
inline constexpr std::uint16_t kWsCloseProtocolError = 1002;
inline constexpr std::uint16_t kWsCloseBadData = 1007;
inline constexpr std::uint16_t kWsCloseTooBig = 1009;
// A close frame without a code reads as this one.
inline constexpr std::uint16_t kWsCloseNoCode = 1005;

// Appends one unfragmented, unmasked frame (server to client).
void ws_frame_append(std::string& out, WsOpcode op, std::string_view payload);
// The frame's header alone, for a payload of `size` bytes written after it.
void ws_frame_head_append(std::string& out, WsOpcode op, std::size_t size);
std::string ws_close_frame(std::optional<std::uint16_t> code);

// What came from the client.
struct WsIncoming {
  enum class Kind : std::uint8_t {
    text,    // a whole text message (valid UTF-8)
    binary,  // a whole binary message
    ping,    // answer with a pong of the same payload
    close,   // the peer's close: `code` (kWsCloseNoCode when none), its reason in `payload`
    fail,    // the peer broke the protocol: close with `code` and stop reading
  };
  Kind kind;
  std::string_view payload;  // valid until the next call to the reader
  std::uint16_t code = 0;
};

// Frames of one client connection, read into one buffer that is reused.
// Fragments are joined into a message; pongs are skipped; a message over
// `message_limit` bytes fails the connection with 1009.
class WsFrameReader {
 public:
  explicit WsFrameReader(std::size_t message_limit);

  // Where the next read from the socket goes; commit what it read.
  boost::asio::mutable_buffer space();
  void commit(std::size_t n) { end_ += n; }
  // The next item of what was read; none until more bytes come. After a
  // `fail` or `close` nothing more is read.
  std::optional<WsIncoming> next();

 private:
  std::optional<WsIncoming> fail(std::uint16_t code);

  std::size_t limit_;
  std::string buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t need_ = 0;  // bytes the frame at `begin_` takes in all, once its header is known
  // A message in fragments.
  std::string message_;
  bool in_message_ = false;
  bool message_text_ = false;
  bool done_ = false;
};

}  // namespace corvane::server
