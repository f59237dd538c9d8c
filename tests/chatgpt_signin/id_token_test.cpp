// The identity-token check on tokens the fake authorization server signs:
// every reason it names, in the order the checks run.
#include "providers/chatgpt/id_token.hpp"

#include "chatgpt_signin/world.hpp"

namespace corvane::chatgpt_test {
namespace {

// In seconds, like the token's `exp` and `iat`; the limits in ClaimChecks are worked out from it.
constexpr std::int64_t kNow = 1000;
const std::string kIssuer = "https://issuer.test";

// Starts from claims that pass each check at `kNow`, so a test names just the claim it wants to
// spoil.
njson claims(njson extra = njson::object()) {
  njson c = {{"iss", kIssuer}, {"aud", "client-1"}, {"sub", "user-1"}, {"nonce", "n-1"},
             {"exp", 2000},    {"iat", 900},        {"email", "ana@example.com"},
             {std::string(chatgpt::kChatgptAuthClaim), {{"chatgpt_plan_type", "plus"}}}};
  // A null in `extra` removes the claim instead of setting it to null; the "missing" cases rely on
  // this.
  for (auto& [k, v] : extra.items()) {
    if (v.is_null()) c.erase(k);
    else c[k] = v;
  }
  return c;
}

// Has the fake sign any claims, even invalid ones, so that a test gets past the signature and
// reaches the claim checks.
struct Signer {
  Signer() : fake(auth_fake()) {}
  // A token and the key set of its key.
  std::pair<std::string, njson> sign(const njson& c, int bits = 2048, njson kid = "k1") {
    njson body = {{"claims", c}, {"bits", bits}, {"kid", kid}};
    njson answer = account.post_json(fake.base() + "/_fake/sign", body);
    return {answer["token"].get<std::string>(), answer["jwks"]};
  }
  testing::FakeProvider fake;
  Account account;
};

// One fake for the whole suite: its keys are made once per size.
class IdToken : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; the pointer keeps the fake and its keys alive between
  // tests, as each test gets a fixture object of its own.
  static void SetUpTestSuite() { shared_ = new Signer(); }
  static void TearDownTestSuite() {
    // Freed here, so the fake stops with the suite and not during the program's static cleanup.
    delete shared_;
    shared_ = nullptr;
  }
  static Signer& signer() { return *shared_; }

 private:
  static inline Signer* shared_ = nullptr;
};

// Returns "ok" or the reason in the message's parentheses. The language is fixed to English
// because the reasons are translated. If the message had no parentheses, both finds give npos, the
// sums wrap to 0 and npos, and the whole message comes back.
std::string reason_of(const std::string& token, const njson& keys, std::int64_t now = kNow) {
  LanguageScope en(UiLanguage::En);
  auto r = chatgpt::chatgpt_id_token_verify(token, keys, kIssuer, "client-1", "n-1", now);
  if (r) return "ok";
  EXPECT_EQ(r.error().code, "unauthorized");
  const std::string& m = r.error().message;
  const auto open = m.find('('), close = m.find(')');
  return m.substr(open + 1, close - open - 1);
}

std::string b64(std::string_view s) { return util::base64url_encode(s); }

TEST_F(IdToken, AcceptsTheFakesTokenAndReadsItsClaims) {
  auto [token, keys] = signer().sign(claims());
  // The expected issuer ends in a slash and the token's doesn't: trailing slashes are left out of
  // the comparison.
  auto r = chatgpt::chatgpt_id_token_verify(token, keys, kIssuer + "/", "client-1", "n-1", kNow);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->sub, "user-1");
  EXPECT_EQ(r->email, "ana@example.com");
  EXPECT_EQ(r->plan, "plus");
}

TEST_F(IdToken, EachReasonInTheOrderTheChecksRun) {
  auto [good, keys] = signer().sign(claims());
  const auto dot1 = good.find('.'), dot2 = good.rfind('.');
  const std::string header = good.substr(0, dot1), payload = good.substr(dot1 + 1, dot2 - dot1 - 1),
                    sig = good.substr(dot2 + 1);
  // Padding is accepted when a piece is decoded, but the signature covers the header and payload
  // text as sent. The added "=" signs change that text, so the reason is "signature" and not
  // "invalid encoding".
  const std::string pad_header = header + "==", pad_payload = payload + "=";
  struct Case {
    std::string name, token;
    njson keys;
    std::string reason;
  };
  auto [foreign, foreign_keys] = signer().sign(claims(), 2048, "other");
  // Another key under the expected kid: the lookup succeeds and the signature itself has to fail.
  njson wrong_key = foreign_keys;
  wrong_key["keys"][0]["kid"] = "k1";
  njson enc_key = keys;
  // The kid still matches, but a key meant for encryption isn't considered, so the reason is an
  // unknown key and not a bad signature.
  enc_key["keys"][0]["use"] = "enc";
  // Each token is spoiled in one place to reach one check. For example, ".." splits into three
  // empty pieces, so it passes the count and fails when the header is read.
  const std::vector<Case> cases = {
      {"two pieces", header + "." + payload, keys, "format"},
      {"four pieces", good + ".x", keys, "format"},
      {"only dots", "..", keys, "header"},
      {"padding kept", pad_header + "." + pad_payload + "." + sig, keys, "signature"},
      {"plus sign", header + "." + payload + "." + sig.substr(0, sig.size() - 1) + "+", keys, "invalid encoding"},
      {"slash in header", "/" + header.substr(1) + "." + payload + "." + sig, keys, "invalid encoding"},
      {"hmac", b64(R"({"alg":"HS256","kid":"k1"})") + "." + payload + "." + sig, keys, "unsupported algorithm"},
      {"none", b64(R"({"alg":"none"})") + "." + payload + ".", keys, "unsupported algorithm"},
      {"no alg", b64(R"({"kid":"k1"})") + "." + payload + "." + sig, keys, "unsupported algorithm"},
      {"header not json", b64("{") + "." + payload + "." + sig, keys, "header"},
      {"no keys member", good, njson::object(), "missing public keys"},
      {"unknown kid", b64(R"({"alg":"RS256","kid":"zz"})") + "." + payload + "." + sig, keys, "unknown signing key"},
      {"enc key", good, enc_key, "unknown signing key"},
      {"other key, same kid", good, wrong_key, "signature"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(c.token, c.keys), c.reason) << c.name;
}

TEST_F(IdToken, APaddedSignaturePieceStillVerifies) {
  auto [token, keys] = signer().sign(claims());
  EXPECT_EQ(reason_of(token, keys), "ok");
  // The signature piece isn't part of the signed text, so padding there changes nothing, unlike in
  // the header or payload.
  EXPECT_EQ(reason_of(token.substr(0, token.rfind('.')) + "." + token.substr(token.rfind('.') + 1) + "=", keys), "ok");
}

TEST_F(IdToken, KeysWithoutKidAreTriedInOrderAndBrokenOnesSkipped) {
  // The null kid gives a token that names no key, so the verifier has to try the keys it was
  // handed.
  auto [token, keys] = signer().sign(claims(), 2048, nullptr);
  auto [other, other_keys] = signer().sign(claims(), 2048, "other");
  njson broken = keys["keys"][0];
  broken["n"] = "not+base64";
  // The right key comes last: neither a key that doesn't fit nor one with an unreadable modulus
  // ("+" isn't base64url) may end the search.
  njson set = {{"keys", {other_keys["keys"][0], broken, keys["keys"][0]}}};
  EXPECT_EQ(reason_of(token, set), "ok");
  njson no_kid = keys["keys"][0];
  no_kid.erase("kid");
  EXPECT_EQ(reason_of(token, njson{{"keys", {no_kid}}}), "ok");
}

TEST_F(IdToken, ModulusBelow2048BitsNeverVerifies) {
  // The signature is genuine and the key one bit too short, so the size alone causes the refusal,
  // reported as "signature".
  auto [small, small_keys] = signer().sign(claims(), 2047);
  EXPECT_EQ(reason_of(small, small_keys), "signature");
  auto [big, big_keys] = signer().sign(claims(), 4096);
  EXPECT_EQ(reason_of(big, big_keys), "ok");
}

TEST_F(IdToken, ClaimChecks) {
  struct Case {
    const char* name;
    njson extra;
    std::string reason;
  };
  // The leeway is 120 seconds on both sides. With now at 1000, exp 880 + 120 = 1000 still passes
  // and 879 + 120 = 999 doesn't; iat 1120 - 120 = 1000 passes and 1121 doesn't. An `exp` that
  // isn't an integer, such as 880.0, counts as expired, while an `iat` given as text is ignored.
  const std::vector<Case> cases = {
      {"issuer with slashes", {{"iss", kIssuer + "//"}}, "ok"},
      {"issuer with a path", {{"iss", kIssuer + "/more"}}, "issuer"},
      {"issuer missing", {{"iss", nullptr}}, "issuer"},
      {"audience in a list", {{"aud", {"x", "client-1"}}}, "ok"},
      {"audience a number", {{"aud", 5}}, "audience"},
      {"audience other", {{"aud", "client-2"}}, "audience"},
      {"exp at the leeway", {{"exp", 880}}, "ok"},
      {"exp past the leeway", {{"exp", 879}}, "expired"},
      {"exp fractional", {{"exp", 880.0}}, "expired"},
      {"exp missing", {{"exp", nullptr}}, "expired"},
      {"iat at the leeway", {{"iat", 1120}}, "ok"},
      {"iat in the future", {{"iat", 1121}}, "issued in the future"},
      {"iat a text", {{"iat", "9999"}}, "ok"},
      {"nonce other", {{"nonce", "n-2"}}, "nonce"},
      {"nonce missing", {{"nonce", nullptr}}, "nonce"},
      {"sub blank", {{"sub", " \t "}}, "missing subject"},
      {"sub missing", {{"sub", nullptr}}, "missing subject"},
  };
  for (const auto& c : cases) {
    // Signed anew for each case, so the signature holds and just the changed claim can cause the
    // refusal.
    auto [token, keys] = signer().sign(claims(c.extra));
    EXPECT_EQ(reason_of(token, keys), c.reason) << c.name;
  }
}

TEST_F(IdToken, SubjectKeptAsSentEmptyPlanDroppedEmptyEmailKept) {
  auto [token, keys] =
      signer().sign(claims({{"sub", "  u  "}, {"email", ""},
                            {std::string(chatgpt::kChatgptAuthClaim), {{"chatgpt_plan_type", ""}}}}));
  auto r = chatgpt::chatgpt_id_token_verify(token, keys, kIssuer, "client-1", "n-1", kNow);
  ASSERT_TRUE(r.ok());
  // Trimming serves only to detect a blank subject. The value itself keeps its spaces, so it can
  // be compared exactly with the stored one later.
  EXPECT_EQ(r->sub, "  u  ");
  EXPECT_EQ(r->email, "");
  // An empty plan reads as no plan, whereas the empty email above stays an empty string.
  EXPECT_FALSE(r->plan);
}

TEST_F(IdToken, MessageAndReasonInTheInterfaceLanguage) {
  ui_language_set(UiLanguage::Ro);
  // Two pieces fail the format check before the keys, issuer or nonce matter, so those arguments
  // can be anything.
  auto r = chatgpt::chatgpt_id_token_verify("a.b", njson::object(), kIssuer, "c", "n", kNow);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "OpenAI a întors o identitate care nu poate fi verificată (format). Încearcă din nou conectarea.");
  LanguageScope es(UiLanguage::Es);
  // The token is sound except for its nonce, "x" against the expected "n-1", which takes the run
  // to a late check in another language.
  auto [token, keys] = signer().sign(claims({{"nonce", "x"}}));
  r = chatgpt::chatgpt_id_token_verify(token, keys, kIssuer, "client-1", "n-1", kNow);
  EXPECT_EQ(r.error().message,
            "OpenAI ha devuelto una identidad que no se puede verificar (nonce). Vuelve a intentar la conexión.");
}

TEST_F(IdToken, KeySetFetchFailures) {
  Account account;
  {
    // The status isn't what decides: a 404 with a JSON body still counts as a fetched key set. The
    // missing `keys` member shows up later, when a token is verified against it.
    testing::FakeProvider fake(auth_fake({{"jwks_status", 404}, {"jwks_text", "{\"other\":1}"}}));
    auto keys = account.rt.block_on(chatgpt::chatgpt_key_set_fetch(account.config(fake.base())));
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(reason_of(signer().sign(claims()).first, keys.value()), "missing public keys");
  }
  {
    LanguageScope en(UiLanguage::En);
    // A body that isn't JSON fails in the fetch itself, with a provider error instead of a refused
    // identity.
    testing::FakeProvider fake(auth_fake({{"jwks_text", "<html>no</html>"}}));
    auto keys = account.rt.block_on(chatgpt::chatgpt_key_set_fetch(account.config(fake.base())));
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().code, "provider");
    EXPECT_EQ(keys.error().message, "Couldn't read OpenAI's public keys (JWKS).");
  }
}

}  // namespace
}  // namespace corvane::chatgpt_test
