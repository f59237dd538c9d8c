#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "i18n/language.hpp"
#include "util/datetime.hpp"
#include "util/download.hpp"
#include "util/ids.hpp"
#include "util/locale_language.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

TEST(PhoneMask, Cases) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"+40722123456", "+40 722 *** 456"},        // Romanian international form
      {"  +40 722 123 456 ", "+40 722 *** 456"},  // blanks and spaces ignored
      {"+40-722-123-456", "+40 722 *** 456"},
      {"0722123456", "07221 *** 456"},            // ten-digit national number
      {"+123456789012", "+12345 *** 012"},        // "+" and twelve digits
      {"40722123456", "40722 *** 456"},           // no "+": no Romanian form
      {"+4072212345", "+40722 *** 345"},          // ten digits after "+40"
      {"+407221234567", "+40722 *** 567"},        // twelve digits after "+"
      {"123456", "123 *** 456"},                  // six digits: n-3 leading
      {"1234567", "1234 *** 567"},
      {"12345", "12345"},                         // five digits: unchanged
      {" 12-345 ", "12-345"},                     // unchanged but trimmed
      {"anonymous", "anonymous"},
      {"", ""},
      {"   ", ""},
      {"\u00a0+40722123456\u3000", "+40 722 *** 456"},  // Unicode blanks trimmed
      {"sip:0722123456@host", "07221 *** 456"},
      // What is not masked is shown as it came (a log line escapes it).
      {"1\tAna\u202e2", "1\tAna\u202e2"},
      {"an\\on", "an\\on"},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_mask(c.in), c.out) << "input: " << c.in;
}

TEST(SecretMask, Cases) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"sk-12345", "••••2345"},        // 8 characters: last 4 shown
      {"sk-1234", "••••"},             // 7 characters: bullets only
      {"", "••••"},
      {"  sk-1234  ", "••••"},         // trimmed before counting
      {"  sk-12345\n", "••••2345"},
      {"parolășțîâ", "••••șțîâ"},      // counted in characters, not bytes
      {"ăăăăăăă", "••••"},             // 7 characters, 14 bytes
      {"abcdefg\xff", "••••efg\xEF\xBF\xBD"},  // a bad byte counts once, shown as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(secret_mask(c.in), c.out) << "input: " << c.in;
}

TEST(FormatDatetimeLocal, Cases) {
  struct Case { std::int64_t ms; std::int32_t offset; const char* out; };
  const Case cases[] = {
      {0, 0, "1970-01-01 00:00"},
      {0, 120, "1970-01-01 02:00"},
      {-1, 0, "1969-12-31 23:59"},
      {-1000, 0, "1969-12-31 23:59"},
      {-60001, 0, "1969-12-31 23:58"},
      {0, -1, "1969-12-31 23:59"},
      {59999, 0, "1970-01-01 00:00"},               // seconds are dropped, not rounded
      {951782400000, 0, "2000-02-29 00:00"},        // leap day of a 400-year leap year
      {1709164800000, 0, "2024-02-29 00:00"},
      {4107542400000, 0, "2100-03-01 00:00"},       // 2100 is not a leap year
      {1735689599999, 180, "2025-01-01 02:59"},     // offset crosses the new year
      {-62135596800000, 0, "0001-01-01 00:00"},
      {253402300799999, 0, "9999-12-31 23:59"},
      {253402300800000, 0, "10000-01-01 00:00"},    // at least four digits
      {-62135596800001, 0, "0000-12-31 23:59"},     // proleptic year 0
  };
  for (const auto& c : cases) EXPECT_EQ(format_datetime_local(c.ms, c.offset), c.out) << c.ms << " " << c.offset;
  // The extremes of the argument range neither crash nor overflow.
  EXPECT_FALSE(format_datetime_local(INT64_MIN, INT32_MIN).empty());
  EXPECT_FALSE(format_datetime_local(INT64_MAX, INT32_MAX).empty());
}

TEST(NowMs, IsAfterThisCodeWasWritten) {
  EXPECT_GT(now_ms(), 1767225600000);  // 2026-01-01
}

TEST(Identifiers, Base62LengthAndAlphabet) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = base62_encode();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Identifiers, Base62DigitsComeFromTheChosenBytes) {
  using ids_detail::Bytes16;
  Bytes16 zero{};
  EXPECT_EQ(ids_detail::base62_from_bytes(zero), "00000000");
  Bytes16 one{};
  one[0] = 1;
  EXPECT_EQ(ids_detail::base62_from_bytes(one), "10000000");  // least significant first
  Bytes16 b{};
  b[0] = 61;
  b[1] = 0;
  EXPECT_EQ(ids_detail::base62_from_bytes(b), "z0000000");
  b[0] = 62;
  EXPECT_EQ(ids_detail::base62_from_bytes(b), "01000000");
  // Bytes 6 and 7 (version) and 10 to 15 do not count.
  Bytes16 skipped{};
  skipped[6] = 0x4f;
  skipped[7] = 0xff;
  for (int i = 10; i < 16; ++i) skipped[i] = 0xff;
  EXPECT_EQ(ids_detail::base62_from_bytes(skipped), "00000000");
  // All 64 bits set: 2^64-1 written in 8 base-62 digits, the rest dropped.
  Bytes16 full{};
  for (int i : {0, 1, 2, 3, 4, 5, 8, 9}) full[i] = 0xff;
  std::uint64_t n = UINT64_MAX;
  std::string expected;
  const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 8; ++i, n /= 62) expected += alphabet[n % 62];
  EXPECT_EQ(ids_detail::base62_from_bytes(full), expected);
  // Byte 9 is the top byte: 2^56 in base 62.
  Bytes16 top{};
  top[9] = 1;
  n = std::uint64_t{1} << 56;
  expected.clear();
  for (int i = 0; i < 8; ++i, n /= 62) expected += alphabet[n % 62];
  EXPECT_EQ(ids_detail::base62_from_bytes(top), expected);
}

TEST(Identifiers, UuidV4Form) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string u = uuid_v4_text();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
  ids_detail::Bytes16 b{};
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(ids_detail::uuid_text(b), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(UiLanguageFromLocales, Cases) {
  struct Case { std::vector<std::string> tags; std::uint8_t lang; };
  const Case cases[] = {
      {{"", "ro-RO"}, 0},
      {{"  ", "ro_RO"}, 0},
      {{"mo"}, 0},
      {{"RO"}, 0},
      {{"pt-BR", "ro-RO"}, 1},  // only the first non-blank tag decides
      {{}, 1},
      {{""}, 1},
      {{"IT_it"}, 2},
      {{"es-419"}, 3},
      {{"en-US"}, 1},
      {{"-ro"}, 1},            // empty language part
      {{"romanian"}, 1},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& t : c.tags) shown += "[" + t + "]";
    EXPECT_EQ(ui_language_from_locales(c.tags), c.lang) << shown;
  }
}

TEST(UiLanguageFromLocales, SystemLocalesFromEnvironment) {
  struct Env {
    const char* name;
    std::optional<std::string> old;
    Env(const char* n, const char* v) : name(n) {
      if (const char* o = std::getenv(n)) old = o;
      if (v) setenv(n, v, 1); else unsetenv(n);
    }
    ~Env() { if (old) setenv(name, old->c_str(), 1); else unsetenv(name); }
  };
  Env a("LANGUAGE", "it_IT:en"), b("LC_ALL", nullptr), c("LC_MESSAGES", "C"), d("LANG", "ro_RO.UTF-8");
  EXPECT_EQ(system_locales(), (std::vector<std::string>{"it_IT", "en", "ro_RO"}));
  EXPECT_EQ(ui_language_from_locales(system_locales()), 2);
}

TEST(DownloadHelpers, CancelledErrorInEveryLanguage) {
  const char* expected[] = {"Descărcarea a fost anulată.", "The download was cancelled.",
                            "Il download è stato annullato.", "La descarga se ha cancelado."};
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    LanguageOverride o(lang);
    AppError e = download_cancelled_error();
    EXPECT_EQ(e.code, "cancelled");
    EXPECT_EQ(e.message, expected[lang]);
  }
}

TEST(DownloadHelpers, PartialPathAppendsToTheWholeName) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"/data/models/ggml-base.bin", "/data/models/ggml-base.bin.part"},
      {"model.onnx", "model.onnx.part"},
      {"/d/x.part", "/d/x.part.part"},
      {"/d/no_ext", "/d/no_ext.part"},
  };
  for (const auto& c : cases) {
    std::filesystem::path in = c.in;
    EXPECT_EQ(partial_download_path(in), std::filesystem::path(c.out));
    EXPECT_EQ(in, std::filesystem::path(c.in));  // the argument is untouched
  }
}

TEST(DownloadHelpers, DocumentFileExtension) {
  for (const char* kind : {"pdf", "docx", "txt", "md", "csv"}) {
    EXPECT_EQ(document_file_extension(kind), std::optional<std::string_view>(kind));
  }
  for (const char* kind : {"url", "PDF", "", "doc", " md", "md "}) {
    EXPECT_FALSE(document_file_extension(kind).has_value()) << kind;
  }
}

TEST(TextHelpers, TrimAndLength) {
  EXPECT_EQ(util::trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(util::trim("\u2003x\u00a0"), "x");
  EXPECT_EQ(util::trim("\xff "), "\xff");  // a bad byte is not white space
  EXPECT_EQ(util::trim(" \xc2"), "\xc2");  // cut-off sequence kept
  EXPECT_EQ(util::utf8_length("ș\xe2\x82"), 3u);
}

}  // namespace
}  // namespace corvane
