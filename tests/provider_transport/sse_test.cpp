// The event-stream decoder: line rules, dispatch, and chunks split anywhere.
#include <gtest/gtest.h>

#include "providers/sse.hpp"

namespace corvane {
namespace {

// Pushes every chunk, then finishes; all events in order.
std::vector<SseEvent> decode(const std::vector<std::string>& chunks, bool finish = true) {
  SseDecoder d;
  std::vector<SseEvent> out;
  for (const auto& c : chunks)
    for (auto& e : d.push(c)) out.push_back(std::move(e));
  // At most one event can still be pending, and it comes after everything the pushes returned.
  if (finish)
    if (auto e = d.finish()) out.push_back(std::move(*e));
  return out;
}

// Without a name the event holds nullopt, which is not equal to an empty name.
SseEvent ev(std::string data, std::optional<std::string> name = std::nullopt) { return {std::move(data), std::move(name)}; }

TEST(SseDecoder, LineRules) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<SseEvent> events;
  };
  // Cases without a closing blank line get their event from finish in decode. Carriage returns
  // differ by place: before a feed just one is removed, so "x\r\r\n" leaves "x\r", while at the
  // very end of the input all go, leaving "x". The literal "a\xff" "b" is split so that the hex
  // escape does not swallow the b.
  const Case cases[] = {
      {"two data lines", "data: a\ndata: b\n\n", {ev("a\nb")}},
      {"no space after colon", "data:x\n\n", {ev("x")}},
      {"two spaces keep one", "data:  x\n\n", {ev(" x")}},
      {"name without data is forgotten", "event: e\n\ndata: x\n\n", {ev("x")}},
      {"last event name wins", "event: a\nevent: b\ndata: x\n\n", {ev("x", "b")}},
      {"comment", ": hello\n\n", {}},
      {"field without colon", "data\n\n", {ev("")}},
      {"crlf", "event: e\r\ndata: x\r\n\r\n", {ev("x", "e")}},
      {"two carriage returns keep one", "data: x\r\r\n\n", {ev("x\r")}},
      {"lone carriage return ends nothing", "data: a\rdata: b\n\n", {ev("a\rdata: b")}},
      {"id and retry ignored", "id: 7\nretry: 10\ndata: x\nid: 8\n\n", {ev("x")}},
      {"field names are case-sensitive", "Data: x\nEVENT: y\n\n", {}},
      {"last line without feed", "data: x", {ev("x")}},
      {"carriage returns at the very end", "data: x\r\r", {ev("x")}},
      {"pending event at the end", "event: e\ndata: x\n", {ev("x", "e")}},
      {"invalid utf-8", "data: a\xff" "b\n\n", {ev("a\xEF\xBF\xBD" "b")}},
      {"empty data line", "data:\ndata:\n\n", {ev("\n")}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode({c.body}), c.events) << c.what;
}

TEST(SseDecoder, DataSplitOverThreeChunks) {
  SseDecoder d;
  // The first cut falls inside the field name and the second inside the value, so neither piece
  // may be interpreted before its line is complete.
  EXPECT_TRUE(d.push("da").empty());
  EXPECT_TRUE(d.push("ta: hel").empty());
  EXPECT_EQ(d.push("lo\n\n"), std::vector<SseEvent>{ev("hello")});
  EXPECT_EQ(d.finish(), std::nullopt);
}

TEST(SseDecoder, LastLineWithoutFeedComesOnlyAtFinish) {
  SseDecoder d;
  EXPECT_TRUE(d.push("data: x").empty());
  // All 7 bytes of "data: x" are held back, because more of the line could still follow.
  EXPECT_EQ(d.pending_bytes(), 7u);
  EXPECT_EQ(d.finish(), ev("x"));
  EXPECT_EQ(d.pending_bytes(), 0u);
  EXPECT_EQ(d.finish(), std::nullopt) << "finish leaves the decoder empty";
}

TEST(SseDecoder, EverySplitGivesTheSameEvents) {
  // The characters in the JSON take two, three and four bytes, so some splits cut through a
  // character and others fall between \r and \n. Replacing an incomplete character too early would
  // change the text.
  const std::string body =
      "event: message_start\r\ndata: {\"a\":\"ș€😀\"}\r\n\r\n: keep-alive\n\ndata: one\ndata: two\n\nevent: x\n\n"
      "data: [DONE]";
  const auto whole = decode({body});
  // The events are the JSON, "one\ntwo" and "[DONE]". "event: x" has no data, so it yields nothing
  // and its name does not pass to the last event.
  ASSERT_EQ(whole.size(), 3u);
  for (std::size_t i = 0; i <= body.size(); ++i) {
    // The first cut visits every byte position; the second moves in steps of 7 to limit the runs.
    // When j equals i the middle chunk is empty, which must change nothing.
    for (std::size_t j = i; j <= body.size(); j += 7) {
      EXPECT_EQ(decode({body.substr(0, i), body.substr(i, j - i), body.substr(j)}), whole) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace corvane
