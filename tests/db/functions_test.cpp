// The application's SQL functions: caller_key, ro_fold and
// legacy_language_profiles, called directly and through SQL.
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <random>

#include "db/functions.hpp"
#include "db_fixture.hpp"

namespace corvane::db {
namespace {

using testing::scalar;

struct KeyCase {
  const char* from;  // nullptr = NULL
  const char* to;
  const char* source;
  const char* home;
  const char* key;  // nullptr = NULL
};

std::optional<std::string_view> opt(const char* s) {
  if (!s) return std::nullopt;
  return std::string_view(s);
}

TEST(CallerKey, Table) {
  const KeyCase cases[] = {
      // The three forms of one number give one key.
      {"+40 722 000 111", "+40 311 000 000", "twilio", nullptr, "40722000111"},
      {"0040722000111", "+40311000000", "sip", nullptr, "40722000111"},
      {"0722 000 111", "+40 311 000 000", "sip", nullptr, "40722000111"},
      {"(0722) 000-111", nullptr, "sip", "+40311000000", "40722000111"},
      {"0722.000.111", "bogus", "sip", "+40311000000", "40722000111"},
      {"\xC2\xA0 0722\xC2\xA0" "000 111 \t", "+40311000000", "sip", nullptr, "40722000111"},
      // Without a reference the digits without leading zeros.
      {"0722000111", nullptr, "sip", nullptr, "722000111"},
      // Hidden, anonymous and short numbers are not grouped.
      {nullptr, "+40311000000", "twilio", nullptr, nullptr},
      {"anonymous", "+40311000000", "twilio", nullptr, nullptr},
      {"12345", "+40311000000", "twilio", nullptr, nullptr},
      {"+4072200011a", nullptr, "twilio", nullptr, nullptr},
      {"0722 000 111 Ion", nullptr, "sip", nullptr, nullptr},
      {"072200011\xC8\x99", nullptr, "sip", nullptr, nullptr},  // ends in ș
      {"000000", nullptr, "sip", nullptr, nullptr},
      // Test calls never share a key with real calls.
      {"+40722000111", nullptr, "test_voice", nullptr, "t:40722000111"},
      {"+40722000111", nullptr, "test_chat", nullptr, "t:40722000111"},
      {"+40722000111", nullptr, "", nullptr, "40722000111"},
      // Country codes of one, two and three digits.
      {"0201234567", "+12025550100", "twilio", nullptr, "1201234567"},
      {"0612345678", "+33 1 23 45 67 89", "twilio", nullptr, "33612345678"},
      {"0871234567", "+353 1 234 5678", "twilio", nullptr, "353871234567"},
      // A national number that does not fit the reference country: its digits.
      {"722000111", "+40311000000", "sip", nullptr, "722000111"},
      {"40722000111", "+40311000000", "sip", nullptr, "40722000111"},
      {"0722000111", "+40", "sip", nullptr, "722000111"},
      // `to` gives nothing, `home` is tried next.
      {"0722000111", "sip:trunk", "sip", "+40311000000", "40722000111"},
      // A + number that is not E.164 falls back to its digits.
      {"+0722000111", "+40311000000", "sip", nullptr, "722000111"},
  };
  for (const auto& c : cases) {
    auto key = caller_key(opt(c.from), opt(c.to), c.source, opt(c.home));
    if (c.key) {
      EXPECT_EQ(key.value_or("NULL"), c.key) << (c.from ? c.from : "NULL");
    } else {
      EXPECT_FALSE(key.has_value()) << (c.from ? c.from : "NULL") << " -> " << *key;
    }
  }
}

struct FoldCase {
  const char* in;
  const char* out;
};

TEST(RoFold, Table) {
  const FoldCase cases[] = {
      {"ÎNCĂLȚĂMINTE", "incaltaminte"},
      {"Ștefan Țâru", "stefan taru"},
      {"ŞTEFAN ŢARU şţ", "stefan taru st"},  // cedilla forms
      {"İSTANBUL", "istanbul"},               // capital I with dot above
      {"IĞDIR ışık", "igdir ısık"},           // dotless ı has no decomposition
      {"ÇÖĞÜŞ", "cogus"},
      {"Straße", "straße"},
      {"ΟΔΟΣ", "οδοσ"},  // each character alone: no final-sigma context
      {"Ёлка", "елка"},
      {"e\xCC\x81t\xC3\xA9", "ete"},  // combining acute and precomposed é
      {"", ""},
      {"plain ascii 123 !?", "plain ascii 123 !?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ro_fold(c.in).value_or("INVALID"), c.out) << c.in;
  }
  EXPECT_FALSE(ro_fold("\xC3").has_value());
  EXPECT_FALSE(ro_fold("\xED\xA0\x80").has_value());  // a surrogate
  EXPECT_FALSE(ro_fold("\xC0\xAF").has_value());      // overlong
}

// The fast path (a table per code point) against ICU on whole texts:
// NFD, marks dropped, each character lowercased alone.
std::string icu_reference(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString d = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
  icu::UnicodeString out;
  for (int32_t i = 0; i < d.length();) {
    UChar32 c = d.char32At(i);
    i += U16_LENGTH(c);
    if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
    icu::UnicodeString one(c);
    one.toLower(icu::Locale::getRoot());
    out += one;
  }
  std::string s;
  out.toUTF8String(s);
  return s;
}

TEST(RoFold, MatchesIcuOnMixedTexts) {
  std::mt19937 rng(7);
  // Code points from the ranges where folding does something.
  const std::pair<UChar32, UChar32> ranges[] = {{0x20, 0x7E},     {0x80, 0x24F},   {0x300, 0x36F}, {0x530, 0x7FF},
                                                {0x370, 0x52F},   {0x1E00, 0x1EFF}, {0x2160, 0x2188},
                                                {0xFF21, 0xFF5A}, {0xAC00, 0xAC40}, {0x1D400, 0x1D433}};
  for (int n = 0; n < 2000; ++n) {
    icu::UnicodeString u;
    for (int k = 0; k < 12; ++k) {
      auto [lo, hi] = ranges[rng() % std::size(ranges)];
      u.append(static_cast<UChar32>(lo + static_cast<UChar32>(rng() % (hi - lo + 1))));
    }
    std::string text;
    u.toUTF8String(text);
    ASSERT_EQ(ro_fold(text).value_or("INVALID"), icu_reference(text)) << text;
  }
}

TEST(SqlFunctions, ThroughSql) {
  auto conn = testing::open_plain(":memory:");
  EXPECT_EQ(scalar(conn, "SELECT ro_fold('ÎNCĂLȚĂMINTE')"), "incaltaminte");
  EXPECT_EQ(scalar(conn, "SELECT ro_fold(NULL)"), "NULL");
  EXPECT_EQ(scalar(conn, "SELECT caller_key('0722 000 111', '+40311000000', 'sip', NULL)"), "40722000111");
  EXPECT_EQ(scalar(conn, "SELECT caller_key('0722 000 111', NULL, NULL, '+40311000000')"), "40722000111");
  EXPECT_EQ(scalar(conn, "SELECT caller_key(NULL, NULL, NULL, NULL)"), "NULL");
  // Arguments of another type, or text that is not UTF-8, fail the statement.
  for (const char* sql : {"SELECT ro_fold(5)", "SELECT ro_fold(1.5)", "SELECT ro_fold(x'41')",
                          "SELECT ro_fold(CAST(x'C328' AS TEXT))", "SELECT caller_key(722000111, NULL, NULL, NULL)",
                          "SELECT caller_key('0722000111', NULL, 3, NULL)",
                          "SELECT legacy_language_profiles('ro-RO', 1, NULL, NULL)"}) {
    std::string r = scalar(conn, sql);
    EXPECT_EQ(r.rfind("ERROR: ", 0), 0u) << sql << " gave " << r;
  }
  EXPECT_NE(scalar(conn, "SELECT ro_fold(5)").find("ro_fold: argument 1 must be text or NULL"), std::string::npos);
}

// Each test puts its own builder in place of the language catalogue's and
// gives the catalogue's back afterwards.
class LegacyProfiles : public ::testing::Test {
 protected:
  void TearDown() override { legacy_language_profiles_set_builder(std::move(saved_)); }
  // What was in place before is the test's own builder or none: the
  // catalogue's stays in `saved_`.
  void use(LegacyProfileBuilder b) { (void)legacy_language_profiles_set_builder(std::move(b)); }

 private:
  LegacyProfileBuilder saved_ = legacy_language_profiles_set_builder(nullptr);
};

TEST_F(LegacyProfiles, OrderExcludesMainLanguage) {
  std::vector<std::string> seen;
  use([&](const LegacyAgentColumns& a, std::string_view lang) -> std::optional<std::string> {
    seen.push_back(a.language + ">" + std::string(lang));
    if (lang == "it-IT") return std::nullopt;  // no voice without download
    return "{\"language\":\"" + std::string(lang) + "\"}";
  });
  EXPECT_EQ(legacy_language_profiles("ro-RO", "{}", "{}", "{}").value(),
            R"([{"language":"en-US"},{"language":"es-ES"}])");
  EXPECT_EQ(seen, (std::vector<std::string>{"ro-RO>en-US", "ro-RO>it-IT", "ro-RO>es-ES"}));
  // auto and unreadable languages count as Romanian.
  EXPECT_EQ(legacy_language_profiles("auto", "", "", "").value(), R"([{"language":"en-US"},{"language":"es-ES"}])");
  EXPECT_EQ(legacy_language_profiles("xx", "", "", "").value(), R"([{"language":"en-US"},{"language":"es-ES"}])");
  EXPECT_EQ(legacy_language_profiles("es-ES", "", "", "").value(), R"([{"language":"ro-RO"},{"language":"en-US"}])");
}

// Nothing is ever written in place of profiles that could not be built.
TEST_F(LegacyProfiles, FailuresAreErrors) {
  auto missing = legacy_language_profiles("ro-RO", "", "", "");  // no catalogue
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, codes::internal);
  auto conn = testing::open_plain(":memory:");
  EXPECT_EQ(scalar(conn, "SELECT legacy_language_profiles('ro-RO', '{}', '{}', '{}')").rfind("ERROR: ", 0), 0u);
  use([](const LegacyAgentColumns&, std::string_view) -> std::optional<std::string> { throw std::runtime_error("x"); });
  EXPECT_FALSE(legacy_language_profiles("ro-RO", "", "", "not json").ok());
  use([](const LegacyAgentColumns&, std::string_view) -> std::optional<std::string> { return std::nullopt; });
  EXPECT_EQ(legacy_language_profiles("ro-RO", "", "", "not json").value(), "[]");  // no voice anywhere
}

}  // namespace
}  // namespace corvane::db
