// Digest authentication: the published test vectors, challenge reading and
// choice, and the header written back.
#include <gtest/gtest.h>

#include "telephony/sip/stack/digest.hpp"

namespace corvane::sip::stack {
namespace {

// Runs a challenge from text to response hash, so parsing and hashing are checked together. The
// fixed cnonce and the count 00000001 are part of the hashed input and must stay as published.
TEST(Digest, PublishedVectors) {
  // RFC 2617 §3.5.
  auto c = digest_challenge_parse(
      R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
      R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->qop_auth);
  // The password here has a capital "Of", the one in the later vectors a small "of"; making them
  // alike breaks the hash.
  EXPECT_EQ(digest_response(*c, {"Mufasa", "Circle Of Life"}, "GET", "/dir/index.html", "0a4f113b", "00000001"),
            "6629fae49393a05397450978507c4ef1");
  // RFC 7616 §3.9.1, MD5 and SHA-256.
  const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  // One nonce, cnonce and password serve both algorithms, so the differing results come from the
  // algorithm parameter alone.
  for (auto [alg, want] : {std::pair{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
                           std::pair{"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
    auto c2 = digest_challenge_parse(std::string(R"(Digest realm="http-auth@example.org", qop="auth, auth-int", )") +
                                     "algorithm=" + alg + ", nonce=\"" + nonce +
                                     R"(", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")");
    ASSERT_TRUE(c2) << alg;
    EXPECT_EQ(digest_response(*c2, {"Mufasa", "Circle of Life"}, "GET", "/dir/index.html", cnonce, "00000001"), want)
        << alg;
  }
}

TEST(Digest, ChallengeChoiceAndHeader) {
  const std::string md5 = R"(Digest realm="corvane.test", nonce="n1", algorithm=MD5, qop="auth")";
  const std::string sha = R"(Digest realm="corvane.test", nonce="n2", algorithm=SHA-256, qop="auth")";
  // SHA-256 wins over MD5 in either order; the nonces n1 and n2 tell which challenge was chosen.
  EXPECT_EQ(digest_challenge_choose({md5, sha})->nonce, "n2");
  EXPECT_EQ(digest_challenge_choose({sha, md5})->nonce, "n2");
  EXPECT_EQ(digest_challenge_choose({md5})->algorithm, DigestAlgorithm::md5);
  EXPECT_EQ(digest_challenge_choose({sha})->algorithm, DigestAlgorithm::sha256);
  // Neither offer can be used, Basic being another scheme and MD5-sess an unsupported algorithm,
  // so the choice comes back empty.
  EXPECT_FALSE(digest_challenge_choose({R"(Basic realm="x")", R"(Digest realm="x", nonce="n", algorithm=MD5-sess)"}));
  EXPECT_FALSE(digest_challenge_parse(R"(Digest realm="x")"));  // no nonce
  EXPECT_FALSE(digest_challenge_parse("Digestrealm=x"));

  // Scheme, parameter names and the stale value are read whatever their case.
  auto plain = digest_challenge_parse(R"(digest REALM="r", Nonce="n", stale=TRUE)");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->stale);
  EXPECT_FALSE(plain->qop_auth);
  // Without qop the header leaves out cnonce, qop and nc, and the hash ignores them: passing "c"
  // and "00000001" gives the same response as passing empty strings. The algorithm is written as
  // MD5 though the challenge named none.
  EXPECT_EQ(digest_authorization(*plain, {"100", "pw100"}, "REGISTER", "sip:corvane.test", "c", "00000001"),
            "Digest username=\"100\", realm=\"r\", nonce=\"n\", uri=\"sip:corvane.test\", response=\"" +
                digest_response(*plain, {"100", "pw100"}, "REGISTER", "sip:corvane.test", "", "") +
                "\", algorithm=MD5");
  // The escaped quote is unescaped on reading, to o"q, and must be escaped again when the header
  // is written back.
  auto with_qop = digest_challenge_parse(md5 + R"(, opaque="o\"q")");
  ASSERT_TRUE(with_qop);
  EXPECT_EQ(with_qop->opaque, "o\"q");
  const std::string auth = digest_authorization(*with_qop, {"100", "pw100"}, "REGISTER", "sip:corvane.test", "abc",
                                                "00000002");
  // The cnonce is quoted, while qop and nc are written bare.
  EXPECT_NE(auth.find(", cnonce=\"abc\", qop=auth, nc=00000002, opaque=\"o\\\"q\""), std::string::npos) << auth;
  EXPECT_EQ(digest_hash_hex(DigestAlgorithm::md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace corvane::sip::stack
