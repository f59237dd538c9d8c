// Web2SMS signing, answer checks and the order of the connected SMS services.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "alerts/web2sms.hpp"
#include "i18n/language.hpp"

namespace corvane::alerts {
namespace {

// SHA-512 computed by Python's hashlib over the same signing text.
std::string python_signature(const std::vector<std::string>& parts) {
  // The process id in the directory name keeps test processes that run at the same time out of
  // each other's files. Each part gets its own file, so quotes, line breaks and non-ASCII bytes
  // reach Python without passing through shell quoting.
  auto dir = std::filesystem::temp_directory_path() / ("w2s-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto p = dir / std::to_string(i);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file. Binary mode keeps the bytes exactly as given.
    std::ofstream(p, std::ios::binary) << parts[i];
    paths.push_back(p.string());
  }
  // The script reads six files in the order key, secret, nonce, sender, recipient, message, so
  // parts must hold six entries in that order. The hash joins them differently: the key comes
  // first and the secret last, and both the message and the nonce go in twice.
  std::string cmd =
      "python3 -c 'import hashlib,sys\n"
      "r=lambda i: open(sys.argv[1+i],\"rb\").read()\n"
      "k,s,n,snd,rcp,m=[r(i) for i in range(6)]\n"
      "print(hashlib.sha512(k+n+b\"POST\"+b\"/prepaid/message\"+snd+rcp+m+m+n+s).hexdigest())'";
  for (const auto& p : paths) cmd += " " + p;
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  // pclose waits for Python to finish, so the directory is removed only after its files have been
  // read. If the pipe could not be opened, the result stays empty and the comparison in the test
  // fails.
  if (pipe) ::pclose(pipe);
  std::filesystem::remove_all(dir);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Web2SmsSignature, MatchesHashlib) {
  // The order is the one python_signature expects. The message holds letters and a sign outside
  // ASCII, so the two digests agree only when the message is hashed as the same UTF-8 bytes.
  std::vector<std::string> in = {"key-ABC", "s3cr3t", "1765970000", "Corvane", "+40712345678",
                                 "Apelurile dau eroare: ș ț €"};
  std::string ours = web2sms_signature(in[0], in[1], in[2], in[3], in[4], in[5]);
  // SHA-512 gives 64 bytes, which is 128 hexadecimal digits. The next check also pins lower case,
  // the form hexdigest prints.
  EXPECT_EQ(ours.size(), 128u);
  EXPECT_EQ(ours.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ours, python_signature(in));
}

// Equal input must give an equal signature, and changing nothing but the nonce from 1 to 2 must
// change it.
TEST(Web2SmsSignature, StableAndNonceSensitive) {
  auto a = web2sms_signature("k", "s", "1", "snd", "+40", "msg");
  EXPECT_EQ(a, web2sms_signature("k", "s", "1", "snd", "+40", "msg"));
  EXPECT_NE(a, web2sms_signature("k", "s", "2", "snd", "+40", "msg"));
}

// The rows fix how an answer is judged. A non-zero error code rejects, whether written as "12" or
// as 7.0, while a code that is not a number, such as "x", does not. A success of false rejects as
// a boolean but not as the string "false". An HTTP status such as 404 or 500 fails whatever the
// body holds. An accepted answer gives the trimmed error message if there is one, otherwise the
// body.
TEST(Web2SmsReply, Table) {
  LanguageOverride en(1);
  // 250 characters is past the limit of 200, so its row expects 200 of them followed by an
  // ellipsis.
  std::string long_body(250, 'x');
  struct Case {
    std::uint16_t status;
    std::string body;
    bool ok;
    std::string text;
  } cases[] = {
      {201, R"({"error":{"code":0,"message":"  queued  "},"success":true})", true, "queued"},
      {200, R"({"error":{"code":"12","message":"bad sender"}})", false,
       "Web2SMS rejected the message (code 12): bad sender"},
      {200, R"({"error":{"code":7.0}})", false, "Web2SMS rejected the message (code 7): "},
      {200, R"({"error":{"code":"x"},"success":true})", true, R"({"error":{"code":"x"},"success":true})"},
      {200, R"({"success":false})", false, R"(Web2SMS rejected the message: {"success":false})"},
      {200, R"({"success":"false"})", true, R"({"success":"false"})"},
      {200, long_body, true, std::string(200, 'x') + "…"},
      {500, "", false, "Web2SMS responded with HTTP 500: "},
      {404, "  not here \n", false, "Web2SMS responded with HTTP 404: not here"},
      {200, "[1,2]", true, "[1,2]"},
  };
  for (const auto& c : cases) {
    auto r = web2sms_reply_check(c.status, c.body);
    // A mismatch ends the whole test here, because the branches below read either the value or the
    // error and each needs the matching outcome. The body is printed to show which row failed.
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*r, c.text);
    } else {
      EXPECT_EQ(r.error().code, "provider");
      EXPECT_EQ(r.error().message, c.text);
    }
  }
}

TEST(Web2SmsReply, RomanianWording) {
  // The wording follows the interface language in force at the call. Code 0 gives Romanian, where
  // the table above used 1 for English.
  LanguageOverride ro(0);
  auto r = web2sms_reply_check(503, "down");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Web2SMS a răspuns cu HTTP 503: down");
}

TEST(Web2SmsReply, CutCountsCharactersNotBytes) {
  std::string s;
  // Each of these letters takes two bytes in UTF-8, so the text has 201 characters in 402 bytes. A
  // cut at 200 bytes would leave 100 letters instead of 200.
  for (int i = 0; i < 201; ++i) s += "ș";
  std::string expect;
  for (int i = 0; i < 200; ++i) expect += "ș";
  EXPECT_EQ(web2sms_cut(s), expect + "…");
  // Trimming covers Unicode spaces too: a no-break space in front and an ideographic space behind.
  EXPECT_EQ(web2sms_cut("\u00a0 ok \u3000"), "ok");
}

// A fake settings store and vault for the loaders.
struct Stores {
  std::map<std::string, std::string> settings, secrets;
  // A lookup of this name returns an error, which the loaders must tell apart from a secret that
  // is not stored.
  std::string failing_secret;
  std::vector<std::string> telnyx_sids;
  // Counts calls of the Telnyx number reader, so a test can prove that collection never got that
  // far.
  int telnyx_reads = 0;

  // The returned function keeps a pointer to this object, so the Stores must outlive the lookups
  // and loaders made from it. A missing key is a successful answer with no value, not an error.
  ValueLookup settings_lookup() {
    return [this](std::string_view k) -> Result<std::optional<std::string>> {
      auto it = settings.find(std::string(k));
      if (it == settings.end()) return std::optional<std::string>{};
      return std::optional<std::string>{it->second};
    };
  }
  ValueLookup secret_lookup() {
    return [this](std::string_view k) -> Result<std::optional<std::string>> {
      // The failure is tested before the map, so it applies even to a secret that is stored.
      if (k == failing_secret) return app_error_new("secrets", "vault down");
      auto it = secrets.find(std::string(k));
      if (it == secrets.end()) return std::optional<std::string>{};
      return std::optional<std::string>{it->second};
    };
  }
  std::vector<SmsLoader> loaders() {
    return sms_standard_loaders(
        settings_lookup(), secret_lookup(),
        [this]() -> Result<std::optional<std::string>> {
          auto it = settings.find("twilio.account_sid");
          if (it == settings.end()) return std::optional<std::string>{};
          return std::optional<std::string>{it->second};
        },
        [this]() -> Result<std::vector<std::string>> {
          ++telnyx_reads;
          return telnyx_sids;
        });
  }
};

// Reduces each service to its index in the variant, which lets a test compare kinds and order at
// once. Index 0 is Web2SMS and index 2 is Telnyx.
std::vector<std::size_t> kinds(const std::vector<SmsService>& v) {
  std::vector<std::size_t> out;
  for (const auto& s : v) out.push_back(s.index());
  return out;
}

TEST(SmsServices, AllConnectedInFixedOrder) {
  Stores st;
  st.settings = {{"alerts.web2sms_sender", "Corvane"}, {"twilio.account_sid", "AC1"}};
  st.secrets = {{"alerts:web2sms_api_key", "k"},       {"alerts:web2sms_secret", "s"},
                {"provider:twilio_auth_token", "t"},   {"provider:telnyx_api_key", "tx"},
                {"provider:zadarma_api_key", "z"},     {"provider:zadarma_api_secret", "zs"}};
  st.telnyx_sids = {"n1", "n2"};
  auto r = sms_services_collect(st.loaders());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(kinds(*r), (std::vector<std::size_t>{0, 1, 2, 3}));
  const auto& w = std::get<Web2SmsService>((*r)[0]);
  // No alerts.web2sms_api_base was stored, so the address falls back to the default.
  EXPECT_EQ(w.base_url, kWeb2SmsDefaultBase);
  EXPECT_EQ(std::get<TelnyxSmsService>((*r)[2]).number_sids, (std::vector<std::string>{"n1", "n2"}));
}

TEST(SmsServices, BlankSenderSkipsWeb2SmsOnly) {
  Stores st;
  // A sender made of spaces counts as missing, so Web2SMS is left out although its key, secret and
  // base address are present.
  st.settings = {{"alerts.web2sms_sender", "   "}, {"alerts.web2sms_api_base", "http://127.0.0.1:9"}};
  st.secrets = {{"alerts:web2sms_api_key", "k"}, {"alerts:web2sms_secret", "s"},
                {"provider:telnyx_api_key", "tx"}};
  auto r = sms_services_collect(st.loaders());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(kinds(*r), (std::vector<std::size_t>{2}));
  // An API key is enough for Telnyx to count as connected; an empty list of numbers does not
  // remove it.
  EXPECT_TRUE(std::get<TelnyxSmsService>((*r)[0]).number_sids.empty());
}

TEST(SmsServices, VaultFailureStopsCollection) {
  Stores st;
  st.settings = {{"alerts.web2sms_sender", "Corvane"}, {"twilio.account_sid", "AC1"}};
  st.secrets = {{"alerts:web2sms_api_key", "k"}, {"alerts:web2sms_secret", "s"},
                {"provider:telnyx_api_key", "tx"}};
  // Twilio is loaded after Web2SMS and before Telnyx. The error on its token ends the collection,
  // so the complete Web2SMS service is not returned and the Telnyx numbers are never read.
  st.failing_secret = "provider:twilio_auth_token";
  auto r = sms_services_collect(st.loaders());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "vault down");
  EXPECT_EQ(st.telnyx_reads, 0);
}

TEST(SmsServices, NothingConnectedIsEmpty) {
  Stores st;
  // The blank Zadarma key counts as missing even though its secret is set. With nothing connected
  // the result is an empty list and not an error, and without a Telnyx key its numbers are not
  // read.
  st.secrets = {{"provider:zadarma_api_key", " "}, {"provider:zadarma_api_secret", "x"}};
  auto r = sms_services_collect(st.loaders());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(st.telnyx_reads, 0);
}

}  // namespace
}  // namespace corvane::alerts
