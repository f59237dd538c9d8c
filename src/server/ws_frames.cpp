/*
 * Builds outgoing frames and parses the client's from a sliding window, begin_ to end_, in one
 * buffer. The caller reads into space(), commits the byte count, then calls next() until it
 * returns nothing. next() judges a header as soon as it is there, waits for the rest of the frame,
 * then unmasks it in place and returns it or joins it to the message in progress. Once a close or
 * failure sets done_, next() yields nothing more.
 */
#include "server/ws_frames.hpp"

#include <algorithm>
#include <cstring>

#include "util/text.hpp"

namespace corvane::server {

namespace {

// Room kept free at the end of the buffer for a read.
constexpr std::size_t kReadRoom = 4096;
constexpr std::size_t kStartSize = 16 * 1024;

bool utf8_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const util::Utf8Char c = util::utf8_next(s, i);
    if (!c.valid) return false;
    i += c.size;
  }
  return true;
}

// Codes a peer may send (1004-1006 and 1015 are never sent; 1016-2999
// are reserved).
bool close_code_valid(std::uint16_t code) {
  if (code < 1000 || (code >= 1004 && code <= 1006)) return false;
  return code <= 1014 || code >= 3000;
}

// The client's mask, eight bytes at a time.
void unmask(char* p, std::size_t n, const unsigned char* key) {
  unsigned char key8[8];
  // The four-byte key is doubled to cover a word. The word loop stops at a multiple of eight, so i
  // % 4 in the tail still picks the right key byte.
  std::memcpy(key8, key, 4);
  std::memcpy(key8 + 4, key, 4);
  std::uint64_t k;
  std::memcpy(&k, key8, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= k;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[i % 4]);
}

}  // namespace

void ws_frame_head_append(std::string& out, WsOpcode op, std::size_t size) {
  out += static_cast<char>(0x80 | static_cast<unsigned>(op));
  if (size < 126) {
    out += static_cast<char>(size);
  } else if (size < 65536) {
    // Lengths go high byte first: a size of 300 becomes 126, 0x01, 0x2C.
    out += static_cast<char>(126);
    out += static_cast<char>(size >> 8);
    out += static_cast<char>(size & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t(size) >> shift) & 0xFF);
  }
}

void ws_frame_append(std::string& out, WsOpcode op, std::string_view payload) {
  ws_frame_head_append(out, op, payload.size());
  out.append(payload);
}

std::string ws_close_frame(std::optional<std::uint16_t> code) {
  std::string out;
  if (!code) {
    ws_frame_head_append(out, WsOpcode::close, 0);
    return out;
  }
  const char bytes[2] = {static_cast<char>(*code >> 8), static_cast<char>(*code & 0xFF)};
  ws_frame_append(out, WsOpcode::close, std::string_view(bytes, 2));
  return out;
}

WsFrameReader::WsFrameReader(std::size_t message_limit) : limit_(message_limit) { buf_.resize(kStartSize); }

boost::asio::mutable_buffer WsFrameReader::space() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0 && (buf_.size() - end_ < kReadRoom || begin_ + need_ > buf_.size())) {
    // Moves the unread bytes to the front when the tail is short of room or the awaited frame
    // would run past the end. Views returned earlier no longer hold after this.
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t want = std::max(end_ + kReadRoom, need_);
  if (buf_.size() < want) buf_.resize(std::max(want, buf_.size() * 2));
  return {buf_.data() + end_, buf_.size() - end_};
}

std::optional<WsIncoming> WsFrameReader::fail(std::uint16_t code) {
  done_ = true;
  return WsIncoming{WsIncoming::Kind::fail, {}, code};
}

std::optional<WsIncoming> WsFrameReader::next() {
  using Kind = WsIncoming::Kind;
  while (!done_) {
    const std::size_t avail = end_ - begin_;
    if (avail < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + begin_);
    const bool fin = (p[0] & 0x80) != 0;
    const unsigned op = p[0] & 0x0F;
    // No extension was agreed, and every client frame is masked.
    if ((p[0] & 0x70) != 0 || (p[1] & 0x80) == 0) return fail(kWsCloseProtocolError);
    std::size_t head = 2;
    std::uint64_t len = p[1] & 0x7F;
    if (len == 126) {
      head = 4;
      if (avail < head) return std::nullopt;
      len = std::uint64_t(p[2]) << 8 | p[3];
      // A length must use its shortest form: 100 sent in the two-byte form is refused.
      if (len < 126) return fail(kWsCloseProtocolError);
    } else if (len == 127) {
      head = 10;
      if (avail < head) return std::nullopt;
      len = 0;
      for (int i = 2; i < 10; ++i) len = len << 8 | p[i];
      if (len < 65536 || (len >> 63) != 0) return fail(kWsCloseProtocolError);
    }
    head += 4;
    if (op >= 8) {
      // Control frames must be whole and carry at most 125 bytes, so they never use the longer
      // length forms.
      if (!fin || len > 125 || op > 10) return fail(kWsCloseProtocolError);
    } else {
      // A continuation needs an open message, and a new text or binary frame may not start inside
      // one.
      if (op > 2 || (op == 0) != in_message_) return fail(kWsCloseProtocolError);
      // Checked before the payload arrives, so a declared length over the limit never makes the
      // buffer grow. message_ counts only while a message is open, since it keeps the last one's
      // bytes.
      if ((in_message_ ? message_.size() : 0) + len > limit_) return fail(kWsCloseTooBig);
    }
    if (avail < head + len) {
      // Tells space() how much to make room for: a 20000-byte payload needs 20008 with its header
      // and mask, so a 16384-byte buffer doubles to 32768.
      need_ = head + static_cast<std::size_t>(len);
      return std::nullopt;
    }
    need_ = 0;
    char* payload = buf_.data() + begin_ + head;
    unmask(payload, static_cast<std::size_t>(len), p + head - 4);
    // The frame is consumed before it is handled, so it is never unmasked twice.
    begin_ += head + static_cast<std::size_t>(len);
    const std::string_view data(payload, static_cast<std::size_t>(len));

    switch (static_cast<WsOpcode>(op)) {
      case WsOpcode::ping:
        return WsIncoming{Kind::ping, data};
      case WsOpcode::pong:
        continue;
      case WsOpcode::close: {
        done_ = true;
        if (data.empty()) return WsIncoming{Kind::close, {}, kWsCloseNoCode};
        if (data.size() < 2) return fail(kWsCloseProtocolError);
        const auto code = static_cast<std::uint16_t>(static_cast<unsigned char>(data[0]) << 8 |
                                                     static_cast<unsigned char>(data[1]));
        if (!close_code_valid(code)) return fail(kWsCloseProtocolError);
        if (!utf8_valid(data.substr(2))) return fail(kWsCloseBadData);
        return WsIncoming{Kind::close, data.substr(2), code};
      }
      default:
        break;
    }
    if (!in_message_) {
      if (fin) {
        if (op == 1 && !utf8_valid(data)) return fail(kWsCloseBadData);
        return WsIncoming{op == 1 ? Kind::text : Kind::binary, data};
      }
      in_message_ = true;
      message_text_ = op == 1;
      message_.assign(data);
      continue;
    }
    message_.append(data);
    if (!fin) continue;
    in_message_ = false;
    // Text is checked only once joined, because a character may be split between fragments.
    if (message_text_ && !utf8_valid(message_)) return fail(kWsCloseBadData);
    return WsIncoming{message_text_ ? Kind::text : Kind::binary, message_};
  }
  return std::nullopt;
}

}  // namespace corvane::server
