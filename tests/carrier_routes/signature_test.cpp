// The Twilio signature: the published example, the two URL spellings, the
// candidate bases rebuilt from the public address and the tunnel's
// forwarding headers, and the form pairs as they count.
#include <gtest/gtest.h>

#include "telephony/routes/request_verify.hpp"
#include "telephony/routes/stream_keys.hpp"
#include "runtime/clock.hpp"
#include "telephony/signature.hpp"
#include "util/base64.hpp"
#include "util/xml_escape.hpp"

namespace corvane::telephony {
namespace {

// The pairs stand in ascending order of name ("CallSid" before "Caller", since a capital S sorts
// before a small e), so reversing them is a real change of order.
const FormParams kExample = {{"CallSid", "CA1234567890ABCDE"},
                             {"Caller", "+12349013030"},
                             {"Digits", "1234"},
                             {"From", "+12349013030"},
                             {"To", "+18005551212"}};
// The query string is part of the signed text, so it stays in the URL.
constexpr const char* kExampleUrl = "https://mycompany.com/myapp.php?foo=1&bar=2";
// Twilio signs with HMAC-SHA1, whose 20 bytes take 28 Base64 characters, the last one padding.
constexpr const char* kExampleSignature = "0/KCTR6DLpKmkAf8muzZqo1nDgQ=";

TEST(TwilioSignature, PublishedExampleInAnyPairOrder) {
  EXPECT_EQ(twilio_signature_compute("12345", kExampleUrl, kExample), kExampleSignature);
  // Equal results for both orders show that the computation sorts the pairs itself; callers may
  // pass them as they arrived in the body.
  FormParams reversed(kExample.rbegin(), kExample.rend());
  EXPECT_EQ(twilio_signature_compute("12345", kExampleUrl, reversed), kExampleSignature);
  EXPECT_TRUE(twilio_signature_check("12345", kExampleUrl, kExample, kExampleSignature));
  // Base64 is compared byte for byte: the same text in another case fails.
  EXPECT_FALSE(twilio_signature_check("12345", kExampleUrl, kExample, "0/kctr6dlpkmkaf8muzzqo1ndgq="));
  EXPECT_FALSE(twilio_signature_check("", kExampleUrl, kExample, kExampleSignature));
  EXPECT_FALSE(twilio_signature_check("12345", kExampleUrl, kExample, ""));
}

TEST(TwilioSignature, RepeatedPairsCountOnceAndDifferentValuesInOrder) {
  const std::string once = twilio_signature_compute("t", "https://h/x", {{"To", "+1"}});
  EXPECT_EQ(twilio_signature_compute("t", "https://h/x", {{"To", "+1"}, {"To", "+1"}}), once);
  const std::string both = twilio_signature_compute("t", "https://h/x", {{"To", "+2"}, {"To", "+1"}});
  EXPECT_NE(both, once);
  // The data signed is the URL, then To+1 and To+2: the same as one field
  // "To" whose value carries "+1To+2".
  EXPECT_EQ(both, twilio_signature_compute("t", "https://h/x", {{"To", "+1To+2"}}));
}

// A carrier may sign a URL with or without its port, so the check tries both spellings. This pins
// down how each is built and that no third one is accepted.
TEST(TwilioSignature, UrlTriedWithoutAndWithItsPort) {
  // The first variant drops a numeric port, the second keeps it or adds the scheme's default: 443
  // for https in any case, 80 for http. The scheme's own spelling is kept. A bare colon isn't
  // taken for a port, so ":/x" stays as it is in one variant and becomes "::443/x" in the other.
  // Text without a scheme comes back unchanged twice.
  struct Case {
    const char* url;
    const char* without;
    const char* with;
  } cases[] = {
      {"https://pub.example/twilio/voice", "https://pub.example/twilio/voice", "https://pub.example:443/twilio/voice"},
      {"HTTPS://pub.example/x", "HTTPS://pub.example/x", "HTTPS://pub.example:443/x"},
      {"http://pub.example/x?a=1", "http://pub.example/x?a=1", "http://pub.example:80/x?a=1"},
      {"https://pub.example:8443/x", "https://pub.example/x", "https://pub.example:8443/x"},
      {"https://pub.example:/x", "https://pub.example:/x", "https://pub.example::443/x"},
      {"no-scheme/x", "no-scheme/x", "no-scheme/x"},
  };
  for (const auto& c : cases) {
    const auto [without, with] = twilio_signature_url_variants(c.url);
    EXPECT_EQ(without, c.without) << c.url;
    EXPECT_EQ(with, c.with) << c.url;
  }
  const FormParams p = {{"CallSid", "CA1"}};
  // Signs exactly the spelling given, so each check below can pair a request URL with a signature
  // made over another form of it.
  const auto signed_over = [&](const char* url) { return twilio_signature_compute("tok", url, p); };
  EXPECT_TRUE(twilio_signature_check("tok", "https://pub.example/v", p, signed_over("https://pub.example:443/v")));
  EXPECT_TRUE(twilio_signature_check("tok", "http://pub.example/v", p, signed_over("http://pub.example:80/v")));
  EXPECT_TRUE(twilio_signature_check("tok", "https://pub.example:8443/v", p, signed_over("https://pub.example/v")));
  // The variants of an address on port 8443 are the one without a port and the one with 8443. The
  // default port isn't tried in its place, so this signature matches neither.
  EXPECT_FALSE(twilio_signature_check("tok", "https://pub.example:8443/v", p,
                                      signed_over("https://pub.example:443/v")));
}

// The list holds the bases the request may have been signed under: the configured public address
// first, then the one rebuilt from the headers.
TEST(TwilioVerify, CandidatesFromPublicBaseAndForwardingHeaders) {
  // Header names match in any case. The rebuilt base is http only for the exact value "http";
  // "HTTP", "http " and a missing header all give https. x-forwarded-host goes before host, and
  // when it holds a non-ASCII byte the result is empty even though a usable host follows. Hosts
  // with a slash, a space or nothing but blanks give no candidate, and a base equal to the public
  // one is listed once.
  struct Case {
    std::optional<std::string> base;
    HeaderList headers;
    std::vector<std::string> want;
  } cases[] = {
      {"https://pub.example", {{"Host", "127.0.0.1:8787"}}, {"https://pub.example", "https://127.0.0.1:8787"}},
      {std::nullopt, {{"X-Forwarded-Host", "tun.example"}, {"x-forwarded-proto", "https"}}, {"https://tun.example"}},
      {std::nullopt, {{"x-forwarded-host", "tun.example"}, {"x-forwarded-proto", "http"}}, {"http://tun.example"}},
      {std::nullopt, {{"x-forwarded-host", "tun.example"}, {"x-forwarded-proto", "HTTP"}}, {"https://tun.example"}},
      {std::nullopt, {{"x-forwarded-host", "tun.example"}, {"x-forwarded-proto", "http "}}, {"https://tun.example"}},
      {std::nullopt, {{"x-forwarded-host", "t\xc3\xa9st"}, {"host", "good.example"}}, {}},
      {std::nullopt, {{"host", "a/b"}}, {}},
      {std::nullopt, {{"host", "a b"}}, {}},
      {std::nullopt, {{"host", "  "}}, {}},
      {"https://tun.example", {{"x-forwarded-host", "tun.example"}}, {"https://tun.example"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(twilio_verify_candidates(c.base, c.headers), c.want) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(TwilioVerify, MatchedBaseOrRefusal) {
  const FormParams p = {{"To", "+40311111111"}};
  // Signed over the tunnel's address while the configured base below is another one, so the match
  // has to come from the second candidate.
  const std::string sig = twilio_signature_compute("tok", "https://tun.example/twilio/voice?x=1", p);
  const HeaderList headers = {{"X-Twilio-Signature", sig}, {"x-forwarded-host", "tun.example"}};
  auto ok = twilio_request_verify_with("tok", "https://other.example", headers, "/twilio/voice?x=1", p);
  ASSERT_TRUE(std::holds_alternative<VerifiedRequest>(ok));
  // The base that matched is handed back, so a caller can tell under which address the carrier
  // reached the application.
  EXPECT_EQ(std::get<VerifiedRequest>(ok).base, "https://tun.example");
  // signed_as is the signed URL, a newline and the signature; the test of spellings below relies
  // on it as the identity of a request.
  EXPECT_EQ(std::get<VerifiedRequest>(ok).signed_as, "https://tun.example/twilio/voice?x=1\n" + sig);
  // The query is signed.
  auto no_query = twilio_request_verify_with("tok", std::nullopt, headers, "/twilio/voice", p);
  ASSERT_TRUE(std::holds_alternative<VerifyRefusal>(no_query));
  EXPECT_EQ(std::get<VerifyRefusal>(no_query).body, kRefusedSignature);
  // A missing token and an empty one are treated alike: the refusal says the account isn't
  // connected, although the request carries a signature.
  for (const auto& token : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    auto none = twilio_request_verify_with(token, std::nullopt, headers, "/twilio/voice?x=1", p);
    ASSERT_TRUE(std::holds_alternative<VerifyRefusal>(none));
    EXPECT_EQ(std::get<VerifyRefusal>(none).status, 403u);
    EXPECT_EQ(std::get<VerifyRefusal>(none).body, kRefusedNotConnected);
  }
  // Without a signature header the result is a refusal, even with a token and a candidate base at
  // hand.
  const HeaderList unsigned_headers = {{"x-forwarded-host", "tun.example"}};
  EXPECT_TRUE(std::holds_alternative<VerifyRefusal>(
      twilio_request_verify_with("tok", std::nullopt, unsigned_headers, "/twilio/voice?x=1", p)));
}

// One signature is one request: every body it covers (a field repeated, a
// character moved between a name and the next value while the order holds,
// the fields in another order) is what the carrier signed once, under the
// URL form it signed; another request of the same call is another.
TEST(TwilioVerify, EverySpellingOfASignedRequestIsWhatWasSigned) {
  // Signed as "CallSidCA1From+40722222222To+40311111111" after the URL; the spellings below have
  // to reduce to these same characters.
  const FormParams p = {{"CallSid", "CA1"}, {"From", "+40722222222"}, {"To", "+40311111111"}};
  const HeaderList forwarded = {{"x-forwarded-host", "tun.example"}};
  // url is what the carrier signs, signed_url what signed_as must start with. The headers name the
  // host without a port, so the second entry matches only through the variant with :443.
  struct Signed {
    const char* url;
    std::string signed_url;
  } const urls[] = {{"https://tun.example/twilio/status", "https://tun.example/twilio/status"},
                    {"https://tun.example:443/twilio/status", "https://tun.example:443/twilio/status"}};
  // In the fourth entry "To+4" and "0311111111" join to the same text as "To" and "+40311111111",
  // and its repeat counts once. In the last, the name "CallSidCA" with value "1" still sorts
  // before From and To, so the order of the text holds.
  const std::vector<FormParams> spellings = {
      p,
      {{"CallSid", "CA1"}, {"CallSid", "CA1"}, {"CallSid", "CA1"}, {"From", "+40722222222"}, {"To", "+40311111111"}},
      {{"CallSid", "CA1"}, {"From", "+40722222222"}, {"To+", "40311111111"}},
      {{"CallSid", "CA1"}, {"From+", "40722222222"}, {"To+4", "0311111111"}, {"To+4", "0311111111"}},
      {{"To", "+40311111111"}, {"CallSidCA", "1"}, {"From", "+40722222222"}},
  };
  for (const auto& u : urls) {
    const std::string sig = twilio_signature_compute("tok", u.url, p);
    HeaderList headers = forwarded;
    headers.emplace_back("X-Twilio-Signature", sig);
    for (const auto& form : spellings) {
      auto got = twilio_request_verify_with("tok", std::nullopt, headers, "/twilio/status", form);
      ASSERT_TRUE(std::holds_alternative<VerifiedRequest>(got)) << form.size();
      // The result depends on the URL form and signature alone, not on how the form was split. A
      // store keyed by it therefore sees one request in all five spellings.
      EXPECT_EQ(std::get<VerifiedRequest>(got).signed_as, u.signed_url + "\n" + sig);
    }
  }
  // Same call and same address but different fields, so the signature differs and with it
  // signed_as.
  const FormParams next = {{"CallSid", "CA1"}, {"CallStatus", "completed"}};
  const HeaderList next_headers = {{"x-forwarded-host", "tun.example"},
                                   {"X-Twilio-Signature",
                                    twilio_signature_compute("tok", "https://tun.example/twilio/status", next)}};
  auto other = twilio_request_verify_with("tok", std::nullopt, next_headers, "/twilio/status", next);
  ASSERT_TRUE(std::holds_alternative<VerifiedRequest>(other));
  EXPECT_NE(std::get<VerifiedRequest>(other).signed_as,
            "https://tun.example/twilio/status\n" + twilio_signature_compute("tok", "https://tun.example/twilio/status", p));
}

// A call's stream address carries a key of its own: the carrier's
// signature over that URL (either spelling of its port) lets one upgrade
// past the caps, once; no other key, target or signature does.
TEST(TwilioStreamKeys, ACallsSignatureIsGoodForItsFirstUpgradeOnly) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // Time moves only through advance(), so the keys can't run out while the checks run.
  runtime::ManualClock clock;
  const std::string url = twilio_stream_key_issue("wss://pub.example/twilio/stream", token, clock.now());
  ASSERT_TRUE(url.starts_with("wss://pub.example/twilio/stream/")) << url;
  // An upgrade request names only path and query, so the claim is made with the URL minus its
  // scheme and host.
  const std::string target = url.substr(std::string("wss://pub.example").size());
  // The key is the last path segment, 40 characters long.
  EXPECT_EQ(target.size(), std::string("/twilio/stream/").size() + 40) << target;
  // An upgrade has no form body, hence the empty list: the signature covers the URL alone.
  const std::string good = twilio_signature_compute(token, url, {});
  const std::string with_port = twilio_signature_compute(token, twilio_signature_url_variants(url).second, {});
  // A second issue for the same address and at the same instant has to give another key, or one
  // call's claim would use up another's.
  const std::string other = twilio_stream_key_issue("wss://pub.example/twilio/stream", token, clock.now());
  ASSERT_NE(other, url);
  struct Case {
    const char* what;
    std::string target;
    std::string signature;
  };
  // Each entry spoils one thing, the key or the signature or the target. They run before the good
  // claim on purpose: its success afterwards shows that a refused attempt doesn't use up the key.
  const std::vector<Case> refused = {
      {"no signature", target, ""},
      {"signed with another token", target, twilio_signature_compute("another token", url, {})},
      {"another call's signature", target, twilio_signature_compute(token, other, {})},
      {"the path alone", "/twilio/stream", twilio_signature_compute(token, "wss://pub.example/twilio/stream", {})},
      {"a query after the key", target + "?x=1", good},
      {"a key no call was given", "/twilio/stream/" + std::string(40, 'a'), good},
  };
  for (const auto& c : refused) EXPECT_FALSE(twilio_stream_key_claim(c.target, c.signature, clock.now())) << c.what;
  EXPECT_TRUE(twilio_stream_key_claim(target, good, clock.now())) << "its first upgrade";
  // The first claim spent the key, so the identical target and signature fail though no time has
  // passed.
  EXPECT_FALSE(twilio_stream_key_claim(target, good, clock.now())) << "the same signature replayed";
  const std::string other_target = other.substr(std::string("wss://pub.example").size());
  // A signature made over the first call's URL, in its port spelling, can't open the second call's
  // key; the next line shows that key is still there to be claimed properly.
  EXPECT_FALSE(twilio_stream_key_claim(other_target, with_port, clock.now())) << "the first call's, with its port";
  EXPECT_TRUE(twilio_stream_key_claim(other_target, twilio_signature_compute(token, other, {}), clock.now()));
  // Past its life, a key no longer lets anything past the caps.
  const std::string late = twilio_stream_key_issue("ws://127.0.0.1:8787/twilio/stream", token, clock.now());
  // Advancing by exactly the lifetime is enough: a key is already dead at that age, not one tick
  // later.
  clock.advance(kStreamKeyLife);
  EXPECT_FALSE(twilio_stream_key_claim(late.substr(std::string("ws://127.0.0.1:8787").size()),
                                       twilio_signature_compute(token, late, {}), clock.now()));
  // Two keys were claimed and the third has run out, so none counts as open. The functions take no
  // store, so this count covers state shared by the whole process.
  EXPECT_EQ(twilio_stream_keys_open(clock.now()), 0u);
}

// The port spelling the carrier may sign with is accepted for a key too.
TEST(TwilioStreamKeys, EitherSpellingOfThePort) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  runtime::ManualClock clock;
  const std::string url = twilio_stream_key_issue("wss://pub.example/twilio/stream", token, clock.now());
  // The address has no port, so the second variant adds the default one for wss before signing,
  // while the target claimed below stays the same.
  const std::string signed_with_port = twilio_signature_compute(token, twilio_signature_url_variants(url).second, {});
  EXPECT_TRUE(twilio_stream_key_claim(url.substr(std::string("wss://pub.example").size()), signed_with_port,
                                      clock.now()));
}

TEST(CarrierText, XmlEscapeAndBase64) {
  // The five markup characters become entities and the control character 0x07 is dropped, while
  // tab, newline and carriage return stay as they are.
  EXPECT_EQ(util::xml_escape("a&b<c>\"d'\x07\te\nf\r"), "a&amp;b&lt;c&gt;&quot;d&apos;\te\nf\r");
  // Bytes of a multi-byte UTF-8 letter pass through unchanged.
  EXPECT_EQ(util::xml_escape("Ștefan"), "Ștefan");
  // Lengths 0 to 6 go twice through the three padding cases: none, two signs and one sign.
  for (std::string_view raw : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const std::string enc = util::base64_encode(raw);
    EXPECT_EQ(util::base64_decode(enc), std::string(raw)) << enc;
  }
  EXPECT_EQ(util::base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(util::base64_encode("fo"), "Zm8=");
  // Decoding is strict. The cases are missing padding, "Zm9=" whose last character leaves non-zero
  // bits over ("8" is 60 and leaves none, "9" is 61), a single character with padding, text after
  // the padding, and a space inside.
  for (std::string_view bad : {"Zm8", "Zm9=", "Z===", "Zm8=Zm8=", "Zm 8="}) {
    EXPECT_EQ(util::base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace corvane::telephony
