/*
 * Checks that error texts follow the interface language, a setting shared by the whole process,
 * while error codes do not. A test sets the language, builds an error and compares the stored
 * message, so the order of those two steps matters. Tests that change the language put Romanian
 * back when they end, because another one expects to start with it. The rest covers the JSON and
 * plain text forms of an error and how a failure passes up through nested calls returning Result.
 */
#include <gtest/gtest.h>

#include "base/app_error.hpp"
#include "base/result.hpp"

namespace corvane {
namespace {

// Works from the destructor so that the language is reset even when a fatal assertion leaves the
// test early. It goes to 0, Romanian, not to whatever was set before.
struct LangReset {
  ~LangReset() { ui_language_set(std::uint8_t{0}); }
};

TEST(UiLanguage, BytesOutsideTheFourReadAsRomanian) {
  LangReset reset;
  struct Case { std::uint8_t byte; const char* expected; };
  const Case cases[] = {
      {0, "Înregistrarea nu există."}, {1, "The record doesn't exist."},
      {2, "Il record non esiste."},   {3, "El registro no existe."},
      {4, "Înregistrarea nu există."}, {7, "Înregistrarea nu există."},
      {255, "Înregistrarea nu există."},
  };
  for (const auto& c : cases) {
    ui_language_set(c.byte);
    // The cast makes a failure print the byte as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(app_error_db_no_rows().message, c.expected) << int(c.byte);
    EXPECT_EQ(app_error_db_no_rows().code, "not_found");
  }
}

TEST(UiLanguage, StartsRomanianAndCodesRoundTrip) {
  // Holds only while no earlier test in the process leaves another language set.
  EXPECT_EQ(ui_language_current(), 0);
  for (std::uint8_t b = 0; b < 4; ++b) EXPECT_EQ(ui_language_from_code(ui_language_code(b)), b);
  EXPECT_EQ(ui_language_code(9), "ro");
  // The two directions differ on bad input: an unknown byte such as 9 becomes "ro", while an
  // unknown code gives no value. Upper case counts as unknown.
  EXPECT_FALSE(ui_language_from_code("EN").has_value());
}

TEST(UiLanguage, OverrideWinsAndIsRestored) {
  LangReset reset;
  ui_language_set(UiLanguage::It);
  {
    // Hides the Italian set above while in scope; its destructor brings 2 back, not the default 0.
    LanguageOverride o(1);
    EXPECT_EQ(ui_language_current(), 1);
  }
  EXPECT_EQ(ui_language_current(), 2);
}

TEST(AppError, ConstructorsAndTemplates) {
  LangReset reset;
  ui_language_set(UiLanguage::En);
  auto db = app_error_db("UNIQUE constraint failed: numbers.number");
  EXPECT_EQ(db.code, "db");
  EXPECT_EQ(db.message, "Database error: UNIQUE constraint failed: numbers.number");

  ui_language_set(UiLanguage::It);
  EXPECT_EQ(app_error_coming_soon("Azure").message, "Azure sarà disponibile a breve.");
  EXPECT_EQ(app_error_coming_soon("Azure").code, "coming_soon");

  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(app_error_not_found("Furnizorul „x”").message, "Furnizorul „x” nu există.");
  // An empty name is not treated specially: the template keeps the space that followed the
  // placeholder.
  EXPECT_EQ(app_error_not_found("").message, " nu există.");

  ui_language_set(UiLanguage::Es);
  EXPECT_EQ(app_error_from_io("disk full").message, "Error de acceso a los archivos: disk full");
  EXPECT_EQ(app_error_from_json("expected value").message, "Datos JSON no válidos: expected value");
  // Malformed JSON is reported as "internal", but a CSV failure as "io".
  EXPECT_EQ(app_error_from_json("x").code, "internal");
  EXPECT_EQ(app_error_from_csv("x").code, "io");
  EXPECT_EQ(app_error_invalid_input("bad").code, "invalid_input");
  EXPECT_EQ(app_error_new("timeout", "late").message, "late");
}

TEST(AppError, MessageFixedWhenBuilt) {
  LangReset reset;
  ui_language_set(UiLanguage::En);
  // The text is chosen here and stored, so the later switch to Romanian leaves it in English.
  auto e = app_error_db_no_rows();
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(e.message, "The record doesn't exist.");
}

// The JSON form escapes control characters and replaces invalid bytes, whereas the text form
// passes the message through byte for byte behind its code.
TEST(AppError, JsonAndTextForms) {
  struct Case { const char* code; const char* message; const char* json; const char* text; };
  const Case cases[] = {
      {"io", "Fișier \"x\"\n\x01", R"({"code":"io","message":"Fișier \"x\"\n\u0001"})", "[io] Fișier \"x\"\n\x01"},
      {"db", "Eroare la baza de date: disk I/O error",
       R"({"code":"db","message":"Eroare la baza de date: disk I/O error"})",
       "[db] Eroare la baza de date: disk I/O error"},
      {"not_found", "", R"({"code":"not_found","message":""})", "[not_found] "},
      {"internal", "a\\b\t/c", R"({"code":"internal","message":"a\\b\t/c"})", "[internal] a\\b\t/c"},
      // Invalid UTF-8 never makes the writer fail: it becomes U+FFFD.
      {"db", "a\xff", "{\"code\":\"db\",\"message\":\"a\xEF\xBF\xBD\"}", "[db] a\xff"},
  };
  for (const auto& c : cases) {
    AppError e = app_error_new(c.code, c.message);
    EXPECT_EQ(e.to_json(), c.json);
    EXPECT_EQ(e.text(), c.text);
  }
}

Result<int> half(int x) {
  if (x % 2) return app_error_invalid_input("odd");
  return x / 2;
}
Result<int> quarter(int x) {
  // CV_TRY returns the error from quarter at once, or binds the value to the given name. For 8 the
  // steps give 4, then 2; for 6 the first gives 3 and the second fails with "odd".
  CV_TRY(h, half(x));
  CV_TRY(q, half(h));
  return q;
}

TEST(Result, PropagatesTheFirstFailure) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "odd");
}

}  // namespace
}  // namespace corvane
