// The voice socket's frames: what a client sends, read from one buffer in
// pieces of any size, and what the server sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/ws_frames.hpp"

namespace corvane::server {
namespace {

using Kind = WsIncoming::Kind;

// A client frame: masked with a fixed key.
std::string client_frame(unsigned first_byte, std::string_view payload, bool masked = true) {
  // The first byte holds the final flag 0x80 and the opcode, so 0x82 is a complete binary message
  // and 0x01 the first fragment of a text. It goes in unchecked, which lets the tests build frames
  // the protocol forbids.
  std::string out(1, static_cast<char>(first_byte));
  const unsigned mask_bit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    out += static_cast<char>(mask_bit | payload.size());
  } else if (payload.size() < 65536) {
    // Length marker 126 announces a 16-bit big-endian length: 640 becomes 02 80. From 65536 on,
    // marker 127 announces 64 bits.
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t(payload.size()) >> shift) & 0xFF);
  }
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  if (masked) out.append(key, 4);
  // Masking XORs each byte with the key byte at its position modulo 4, counted from the start of
  // this frame's payload, so every fragment starts again at key byte 0.
  for (std::size_t i = 0; i < payload.size(); ++i) out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return out;
}

// The payload is copied into a string of its own, so collected items stay valid while the reader
// goes on using its buffer.
struct Item {
  Kind kind;
  std::string payload;
  std::uint16_t code;
  bool operator==(const Item&) const = default;
};

// Feeds `bytes` in pieces of `piece` bytes and collects what comes.
std::vector<Item> read_all(const std::string& bytes, std::size_t piece, std::size_t limit = 1 << 20) {
  WsFrameReader reader(limit);
  std::vector<Item> out;
  for (std::size_t at = 0; at < bytes.size();) {
    auto room = reader.space();
    // The reader may offer less room than a piece, so one piece can take several rounds. The loop
    // ends only if space() has room left after next() is drained, because n would otherwise stay
    // 0.
    const std::size_t n = std::min({piece, room.size(), bytes.size() - at});
    std::memcpy(room.data(), bytes.data() + at, n);
    reader.commit(n);
    // One commit can complete several frames, so next() is called until it has nothing more. A
    // failure or a close is collected like any other item.
    at += n;
    while (auto in = reader.next()) out.push_back(Item{in->kind, std::string(in->payload), in->code});
  }
  return out;
}

TEST(WsFrames, MessagesComeWholeHoweverTheBytesArrive) {
  const std::string frame(640, '\x05');
  std::string bytes = client_frame(0x82, frame) + client_frame(0x81, R"({"type":"Stop"})");
  // A message in three fragments with a ping and a pong between them.
  bytes += client_frame(0x01, "ab") + client_frame(0x89, "p") + client_frame(0x00, "cd") +
           client_frame(0x8A, "ignored") + client_frame(0x80, "e");
  // 70000 bytes need the 64-bit length form, which the frames above do not reach.
  bytes += client_frame(0x82, std::string(70000, '\x07'));
  // The ping comes before the text it interrupts, since that text is complete only with its last
  // fragment. The pong gives no item at all.
  const std::vector<Item> want = {{Kind::binary, frame, 0},
                                  {Kind::text, R"({"type":"Stop"})", 0},
                                  {Kind::ping, "p", 0},
                                  {Kind::text, "abcde", 0},
                                  {Kind::binary, std::string(70000, '\x07'), 0}};
  // The first frame is 8 + 640 = 648 bytes long, so pieces of 646 stop two bytes short of its end
  // and the next piece carries its tail together with the following frame.
  for (std::size_t piece : {1u, 7u, 646u, 100000u}) EXPECT_EQ(read_all(bytes, piece), want) << piece;
}

TEST(WsFrames, TheCloseCarriesItsCodeAndEndsTheReading) {
  // A close without payload is reported with the no-code constant. The binary frame behind it must
  // not appear, although its bytes are fed in as well.
  EXPECT_EQ(read_all(client_frame(0x88, "") + client_frame(0x82, "xx"), 3),
            (std::vector<Item>{{Kind::close, "", kWsCloseNoCode}}));
  // 0F A0 is 4000, high byte first. The literal is split because b is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(read_all(client_frame(0x88, std::string("\x0F\xA0" "bye", 5)), 100),
            (std::vector<Item>{{Kind::close, "bye", 4000}}));
}

TEST(WsFrames, ABrokenFrameFailsTheConnectionWithItsCode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
    std::size_t limit = 1 << 20;
  };
  const std::string big(200, 'x');
  // A valid frame of 3 bytes is rewritten to state its length in the 16-bit form, as 00 03. The
  // value is right, but a length below 126 must use the short form.
  std::string short_len = client_frame(0x82, "abc");
  short_len[1] = static_cast<char>(0x80 | 126);
  short_len.insert(2, std::string("\x00\x03", 2));
  // Some rows differ from a legal frame by one detail: 0xC2 adds the reserved bit 0x40 to 0x82,
  // and 0x09 is a ping without the final flag. A control payload may hold at most 125 bytes, so
  // 200 is too long. In the last row each fragment fits the limit of 100, but together they make
  // 120, so the limit counts the joined message.
  for (const auto& c : std::vector<Case>{
           {"unmasked", client_frame(0x82, "ab", false), kWsCloseProtocolError},
           {"reserved bit", client_frame(0xC2, "ab"), kWsCloseProtocolError},
           {"unknown opcode", client_frame(0x83, "ab"), kWsCloseProtocolError},
           {"continuation first", client_frame(0x80, "ab"), kWsCloseProtocolError},
           {"new message inside one", client_frame(0x01, "a") + client_frame(0x81, "b"), kWsCloseProtocolError},
           {"fragmented control", client_frame(0x09, "p"), kWsCloseProtocolError},
           {"long control", client_frame(0x89, big), kWsCloseProtocolError},
           {"length not minimal", short_len, kWsCloseProtocolError},
           {"close of one byte", client_frame(0x88, "x"), kWsCloseProtocolError},
           {"close code 1005", client_frame(0x88, std::string("\x03\xED", 2)), kWsCloseProtocolError},
           {"close reason not UTF-8", client_frame(0x88, std::string("\x03\xE8\xFF", 3)), kWsCloseBadData},
           {"text not UTF-8", client_frame(0x81, "caf\xC3"), kWsCloseBadData},
           {"fragments not UTF-8", client_frame(0x01, "caf\xC3") + client_frame(0x80, "("), kWsCloseBadData},
           {"over the limit", client_frame(0x82, big), kWsCloseTooBig, 100},
           {"fragments over the limit", client_frame(0x02, std::string(60, 'a')) + client_frame(0x80, std::string(60, 'b')),
            kWsCloseTooBig, 100},
       }) {
    // A good frame follows each broken one. Getting exactly one item proves that the reader stops
    // at the failure and does not pick up again at the next frame.
    const auto got = read_all(c.bytes + client_frame(0x82, "after"), 1000, c.limit);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].kind, Kind::fail) << c.name;
    EXPECT_EQ(got[0].code, c.code) << c.name;
  }
  // A text split inside a character is whole once joined.
  EXPECT_EQ(read_all(client_frame(0x01, "caf\xC3") + client_frame(0x80, "\xA9"), 1000),
            (std::vector<Item>{{Kind::text, "caf\xC3\xA9", 0}}));
}

TEST(WsFrames, TheServersFramesAreUnmaskedWithTheShortestLength) {
  std::string out;
  ws_frame_append(out, WsOpcode::text, "hi");
  EXPECT_EQ(out, std::string("\x81\x02hi", 4));
  // The sizes sit on both sides of each change of length form: 2 header bytes up to 125, 4 up to
  // 65535 and 10 from 65536. Server frames carry no mask, so no 4 key bytes are added.
  for (auto [size, head] : {std::pair{125u, 2u}, {126u, 4u}, {65535u, 4u}, {65536u, 10u}}) {
    out.clear();
    ws_frame_append(out, WsOpcode::binary, std::string(size, 'a'));
    EXPECT_EQ(out.size(), size + head) << size;
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x82u);
  }
  // Without a code the close payload is empty, which a browser reports as 1005. With one it is two
  // bytes, high byte first: 1000 is 03 E8.
  EXPECT_EQ(ws_close_frame(std::nullopt), std::string("\x88\x00", 2));
  EXPECT_EQ(ws_close_frame(1000), std::string("\x88\x02\x03\xE8", 4));
}

}  // namespace
}  // namespace corvane::server
