// Reading and writing SIP messages: the refusals and their answers, the
// limits, folding and compact names, stream framing and keep-alives, and
// the corpus read, written and read again unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "telephony/sip/stack/message.hpp"

namespace corvane::sip::stack {
namespace {

// Feeds literal SIP text to the datagram reader, the stream framer and the writer, and compares
// what comes out with exact texts or values. The tests of refusals and limits go through outcome,
// which turns a parse result into one line of text, while the others look into the parsed message
// or the framer's items. The header lines held here stop short of CSeq and of the closing blank
// line, so a test appends its own CSeq, further headers and the end of the section. This constant
// is the only thing the tests share.
const std::string kHead =
    "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-1\r\n"
    "From: <sip:a@127.0.0.1>;tag=1\r\n"
    "To: <sip:b@127.0.0.1>\r\n"
    "Call-ID: c1\r\n";

// Puts a refusal's reply status and its wording into one string, so a single comparison checks
// both. A reply of 0 means that the message is refused without an answer: an OPTIONS request in
// version SIP/3.0 gives "error 505: unsupported version" if its headers allow an answer, else
// "error 0: unsupported version".
std::string outcome(std::string_view text) {
  auto r = sip_parse_datagram(text);
  if (auto* e = std::get_if<SipParseError>(&r)) return "error " + std::to_string(e->reply) + ": " + e->text;
  // The variant holds a message here, since the error case has already returned, so this get
  // cannot throw.
  const auto& m = std::get<SipMessage>(r);
  return m.request ? "request " + m.method : "response " + std::to_string(m.status);
}

TEST(SipMessageRead, RefusalsAndTheirAnswers) {
  struct Case {
    std::string text;
    // The exact string that outcome must return, reply number included; a change in the parser's
    // wording breaks the row.
    std::string want;
  } cases[] = {
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "request OPTIONS"},
      {"SIP/2.0 200 OK\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "response 200"},
      {"OPTIONS sip:b@h SIP/3.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "error 505: unsupported version"},
      {"OPTIONS sip:b@h SIP/3.0\r\nCSeq: 1 OPTIONS\r\n\r\n", "error 0: unsupported version"},
      {"SIP/3.0 200 OK\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "error 0: unsupported version SIP/3.0"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 INVITE\r\n\r\n",
       "error 400: CSeq method differs from the request's"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: x OPTIONS\r\n\r\n", "error 400: bad CSeq"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "\r\n", "error 0: missing CSeq"},
      {"OPTIONS sip:b@h SIP/2.0\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
       "error 0: missing Via"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\nContent-Length: 5\r\n\r\nab",
       "error 400: body shorter than Content-Length"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\nContent-Length: 1\r\nl: 2\r\n\r\nab",
       "error 400: more than one Content-Length"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\nContent-Length: -1\r\n\r\n",
       "error 400: bad Content-Length"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\nBad Header\r\n\r\n",
       "error 0: header line without a colon"},
      {"OPTIONS sip:b@h SIP/2.0\r\n  folded\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n",
       "error 0: continuation line before any header"},
      {"SIP/2.0 99 Odd\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "error 0: bad status code"},
      // A bad request line is answered where the headers allow it.
      {"OPTIONS  SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "error 400: bad Request-URI"},
      {"OPTIONS  sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "error 400: bad Request-URI"},
      {"OPTIONS sip:b@h x SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "error 400: bad Request-URI"},
      {"OPTIONS sip:b@h SIP/2.0 \r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n", "error 400: bad Request-URI"},
      {"OPTIONS sip:b@h SIP/2.0 \r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n", "error 0: bad Request-URI"},
      // A header section that never ends may hold a header cut anywhere.
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\n",
       "error 0: header section without its blank line"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPT", "error 0: header section without its blank line"},
      // Headers of one value, given twice.
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "To: <sip:c@h>\r\nCSeq: 1 OPTIONS\r\n\r\n",
       "error 400: more than one To"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "i: c2\r\nCSeq: 1 OPTIONS\r\n\r\n",
       "error 400: more than one Call-ID"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nMax-Forwards: 69\r\n\r\n",
       "error 400: more than one Max-Forwards"},
      {"OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\nl: 0\r\nContent-Length: 0\r\n\r\n",
       "error 400: more than one Content-Length"},
      {"SIP/2.0 200 OK\r\n" + kHead + "CSeq: 1 OPTIONS\r\nCSeq: 2 OPTIONS\r\n\r\n", "error 0: more than one CSeq"},
      {"", "error 0: empty message"},
      {"\r\n\r\n", "error 0: empty message"},
      {"OPT@ONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPT@ONS\r\n\r\n", "error 0: bad method"},
  };
  // The rows have no names, so a failure prints the message text to show which one it was.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

// Tests both sides of each boundary where it can. The inputs are sized so that only the intended
// limit is reached: the 256 headers take about 2 KB, far below the limit on the header section.
TEST(SipMessageRead, Limits) {
  // 159 bytes long and five headers: the four shared ones and CSeq. The sums below rest on this,
  // so another header added here would push the first check over the limit.
  const std::string start = "OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\n";
  std::string many = start;
  for (int i = 0; i < 251; ++i) many += "X-H: v\r\n";  // 5 + 251 = 256 headers
  EXPECT_EQ(outcome(many + "\r\n"), "request OPTIONS");
  EXPECT_EQ(outcome(many + "X-H: v\r\n\r\n"), "error 0: more than 256 headers");
  // "X-Long: " takes 8 bytes, so 8184 letters make a line of exactly 8192. The line ending is not
  // counted; one letter more gives 8193 and a refusal.
  EXPECT_EQ(outcome(start + "X-Long: " + std::string(8192 - 8, 'a') + "\r\n\r\n"), "request OPTIONS");
  EXPECT_EQ(outcome(start + "X-Long: " + std::string(8192 - 7, 'a') + "\r\n\r\n"),
            "error 0: line longer than 8192 bytes");
  // Grows in lines of 110 bytes, each far below the line limit. From 159 bytes it takes 148 of
  // them to pass 16384, ending at 16439 bytes with 153 headers, so the section's size is what gets
  // refused and not the header count.
  std::string big_head = start;
  while (big_head.size() < 16 * 1024) big_head += "X-Fill: " + std::string(100, 'f') + "\r\n";
  EXPECT_EQ(outcome(big_head + "\r\n"), "error 0: header section larger than 16384 bytes");
  // Takes off the start and the 2 bytes of the blank line, leaving 65375 bytes of body, so that
  // the whole datagram is exactly 65536 bytes. There is no Content-Length, so the extra "b" below
  // belongs to the body and makes it 65537.
  const std::string body(64 * 1024 - start.size() - 2, 'b');
  EXPECT_EQ(outcome(start + "\r\n" + body), "request OPTIONS");
  EXPECT_EQ(outcome(start + "\r\n" + body + "b"), "error 0: message larger than 65536 bytes");
}

TEST(SipMessageRead, FoldsCompactNamesAndBodies) {
  auto r = sip_parse_datagram(
      "INVITE sip:100@h SIP/2.0\r\nv: SIP/2.0/UDP h;branch=z9hG4bKx\r\nf: <sip:a@h>;tag=1\r\nt: <sip:100@h>\r\n"
      "i: abc\r\nCSeq: 1 INVITE\r\nSubject: one\r\n  two\r\n\tthree\r\nc: application/sdp\r\nl: 4\r\n\r\nv=0\r\nextra");
  // The error text is read only when the assertion fails, which is when the variant does hold an
  // error.
  ASSERT_TRUE(std::holds_alternative<SipMessage>(r)) << std::get<SipParseError>(r).text;
  const auto& m = std::get<SipMessage>(r);
  // Each line break with the blanks after it, whether two spaces or a tab, becomes a single space.
  EXPECT_EQ(m.header("Subject"), "one two three");
  EXPECT_EQ(m.header("via"), "SIP/2.0/UDP h;branch=z9hG4bKx");
  // Lookup accepts the compact name as well as the full one in any case, while the stored name is
  // the full one: "v" in the text is kept as "Via".
  EXPECT_EQ(m.header("i"), "abc");
  EXPECT_EQ(m.headers[0].name, "Via");
  EXPECT_EQ(m.headers[4].name, "CSeq");
  EXPECT_EQ(m.header("Content-Type"), "application/sdp");
  // Content-Length 4 covers "v=0" and the carriage return; the line feed and "extra" after it are
  // dropped without an error.
  EXPECT_EQ(m.body, "v=0\r");
  // Without Content-Length a datagram's body is the rest of it; bare LF lines are read too.
  auto lf = sip_parse_datagram("OPTIONS sip:b@h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bKy\nFrom: <sip:a@h>;tag=1\n"
                               "To: <sip:b@h>\nCall-ID: x\nCSeq: 2 OPTIONS\n\nhello");
  ASSERT_TRUE(std::holds_alternative<SipMessage>(lf));
  EXPECT_EQ(std::get<SipMessage>(lf).body, "hello");
}

TEST(SipMessageStream, FramingByContentLengthAndKeepAlives) {
  const std::string a = "OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\nContent-Length: 3\r\n\r\nabc";
  const std::string b = "SIP/2.0 200 OK\r\n" + kHead + "CSeq: 1 OPTIONS\r\nl: 0\r\n\r\n";
  SipStreamFramer f;
  // The double line break at the front is a ping that wants a pong; the single one between the
  // messages is a pong. Fed bytewise, the framer must not report the first line break by itself,
  // or the ping would be seen as a pong.
  const std::string stream = "\r\n\r\n" + a + "\r\n" + b;
  // Fed one byte at a time, the items come out whole and in order.
  std::vector<std::string> seen;
  for (char c : stream) {
    f.feed(std::string_view(&c, 1));
    // One byte can complete more than one item, so the framer is drained until it asks for more
    // before the next byte goes in.
    for (;;) {
      auto item = f.next();
      if (std::holds_alternative<SipStreamFramer::NeedMore>(item)) break;
      if (auto* k = std::get_if<SipStreamFramer::KeepAlive>(&item)) seen.push_back(k->pong_wanted ? "ping" : "pong");
      if (auto* m = std::get_if<SipMessage>(&item)) seen.push_back(m->request ? m->method + ":" + m->body : "200");
      if (std::holds_alternative<SipParseError>(item)) seen.push_back("error");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ping", "OPTIONS:abc", "pong", "200"}));
  // Nothing may stay behind after the last message, or it would be taken as the start of the next
  // one.
  EXPECT_EQ(f.buffered(), 0u);

  // The same text is accepted as a datagram, where the packet's end closes the body. A stream has
  // no such end, so the length is required.
  SipStreamFramer no_length;
  no_length.feed("OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\n\r\n");
  auto e = no_length.next();
  ASSERT_TRUE(std::holds_alternative<SipParseError>(e));
  EXPECT_EQ(std::get<SipParseError>(e).text, "stream message without Content-Length");

  // The line is over 8192 bytes and has no end yet. The framer must refuse it now, since waiting
  // for the line ending would let the buffer grow without bound.
  SipStreamFramer endless;
  endless.feed("OPTIONS sip:b@h SIP/2.0\r\nX: " + std::string(9000, 'a'));
  EXPECT_TRUE(std::holds_alternative<SipParseError>(endless.next()));
  // The announced 70000 bytes exceed the 65536 allowed for a message, so the refusal comes from
  // the headers alone, before any body byte arrives.
  SipStreamFramer huge_body;
  huge_body.feed("OPTIONS sip:b@h SIP/2.0\r\n" + kHead + "CSeq: 1 OPTIONS\r\nContent-Length: 70000\r\n\r\n");
  EXPECT_TRUE(std::holds_alternative<SipParseError>(huge_body.next()));
}

TEST(SipMessageCorpus, ReadWriteReadIsStable) {
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(CORVANE_SIP_CORPUS)) {
    // Binary mode keeps the line endings as they are in the file; text mode could change them on
    // Windows.
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto first = sip_parse_datagram(ss.str());
    // A file that is empty or cannot be opened reads as an empty string, which the parser refuses,
    // so it fails here instead of being skipped.
    ASSERT_TRUE(std::holds_alternative<SipMessage>(first))
        << e.path() << ": " << std::get<SipParseError>(first).text;
    const auto& m = std::get<SipMessage>(first);
    // The output need not match the file, as compact names and folded lines are written in full.
    // What must hold is that reading it gives an equal message and writing that gives the same
    // bytes.
    const std::string wire = sip_serialize(m);
    auto second = sip_parse_datagram(wire);
    ASSERT_TRUE(std::holds_alternative<SipMessage>(second)) << e.path();
    EXPECT_EQ(std::get<SipMessage>(second), m) << e.path();
    EXPECT_EQ(sip_serialize(std::get<SipMessage>(second)), wire) << e.path();
    ++files;
  }
  // Keeps the test from passing with nothing checked when the corpus directory is empty or has
  // lost files.
  EXPECT_GE(files, 8);
}

TEST(SipMessageWrite, HeadersAndReasons) {
  SipMessage m;
  m.request = false;
  m.status = 481;
  m.reason = std::string(sip_reason_phrase(481));
  m.add_header("Via", "SIP/2.0/UDP h;branch=z9hG4bK1");
  // A wrong length on purpose: the writer ignores it and writes the body's real length, 1, as the
  // last header, even after To, which was added later.
  m.add_header("Content-Length", "99");
  m.set_header("To", "<sip:b@h>;tag=9");
  m.body = "x";
  EXPECT_EQ(sip_serialize(m),
            "SIP/2.0 481 Call/Transaction Does Not Exist\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
            "To: <sip:b@h>;tag=9\r\nContent-Length: 1\r\n\r\nx");
  m.add_header("Route", "<sip:p1>");
  m.add_header("Route", "<sip:p2>");
  // Replaces both Route values with one, whatever the case of the name; for To above, which was
  // not there yet, the same call added the header.
  m.set_header("route", "<sip:p3>");
  EXPECT_EQ(m.headers_named("Route"), (std::vector<std::string_view>{"<sip:p3>"}));
  m.remove_headers("ROUTE");
  EXPECT_FALSE(m.header("Route"));
  EXPECT_EQ(sip_reason_phrase(487), "Request Terminated");
  // A code without a known phrase gives an empty string, not a substitute text.
  EXPECT_EQ(sip_reason_phrase(299), "");
}

}  // namespace
}  // namespace corvane::sip::stack
