/*
 * Implements the SQL functions caller_key, ro_fold and legacy_language_profiles and registers them
 * on a connection. A thin sql_ wrapper for each checks the argument types, calls the C++ logic and
 * turns the outcome into an SQL value, NULL or error. The profiles also depend on a builder kept
 * in one process-wide slot behind a shared mutex, so it has to be installed before that function
 * can succeed. Registration is per connection and must come before any statement there that uses
 * these names.
 */
#include "db/functions.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "db/call_search.hpp"
#include "db/numbers_rules.hpp"
#include "base/app_error.hpp"
#include "base/log.hpp"
#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::db {

// --- ro_fold ----------------------------------------------------------------

bool ro_fold_into(std::string_view text, std::string& out) { return util::fold_into(text, out); }

// A false from ro_fold_into means invalid UTF-8; whatever was already written to `out` is then
// dropped.
std::optional<std::string> ro_fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!ro_fold_into(text, out)) return std::nullopt;
  return out;
}

// --- caller_key ---------------------------------------------------------------

namespace {

// A plain range test, since isdigit is undefined for the negative char values that UTF-8 bytes can
// have.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes one code point of strict UTF-8 at `i`; -1 when the bytes are not.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  // U8_NEXT takes 32-bit offsets and moves past ill-formed bytes too, so the caller's loop always
  // advances.
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// An ASCII letter, or a character above U+00A9 with the Alphabetic property.
bool contains_letter(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return true;
      ++i;
      continue;
    }
    UChar32 c = next_code_point(s, i);
    // The -1 of an ill-formed sequence fails the first test and so never counts as a letter.
    if (c > 0xA9 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

}  // namespace

// Tries the E.164 form of `from` against `to`, then against `home`, and falls back to the bare
// digits when neither gives one. No value means the caller cannot be identified by number.
std::optional<std::string> caller_key(std::optional<std::string_view> from, std::optional<std::string_view> to,
                                      std::string_view source, std::optional<std::string_view> home) {
  if (!from) return std::nullopt;
  std::string normalised = number_normalize(*from);
  std::string digits;
  digits.reserve(normalised.size());
  for (char c : normalised)
    if (is_ascii_digit(c)) digits.push_back(c);
  // Five digits or fewer give no key: "12345" is refused, "123456" goes on. A single letter
  // refuses the text however many digits it has.
  if (digits.size() <= 5 || contains_letter(normalised)) return std::nullopt;

  std::optional<std::string> e164;
  if (to) e164 = number_to_e164(*from, *to);
  if (!e164 && home) e164 = number_to_e164(*from, *home);

  std::string key;
  if (e164) {
    std::size_t k = e164->find_first_not_of('+');
    key = k == std::string::npos ? std::string() : e164->substr(k);
  } else {
    // Leading zeros go, so "0040123456" becomes "40123456"; all zeros leave an empty key, refused
    // below.
    std::size_t k = digits.find_first_not_of('0');
    key = k == std::string::npos ? std::string() : digits.substr(k);
  }
  if (key.empty()) return std::nullopt;
  // The prefix keeps test conversations apart from other calls of the same number.
  if (source == "test_chat" || source == "test_voice") return "t:" + key;
  return key;
}

// --- legacy_language_profiles --------------------------------------------------

namespace {
// Function-local statics are built on first use, so installing a builder during static
// initialisation works too.
std::shared_mutex& builder_mutex() {
  static std::shared_mutex m;
  return m;
}
LegacyProfileBuilder& builder_slot() {
  static LegacyProfileBuilder b;
  return b;
}
}  // namespace

// Returns the previous builder, which lets the caller put it back later; an empty one clears the
// slot.
LegacyProfileBuilder legacy_language_profiles_set_builder(LegacyProfileBuilder builder) {
  std::unique_lock lock(builder_mutex());
  std::swap(builder_slot(), builder);
  return builder;
}

bool legacy_language_profiles_has_builder() {
  std::shared_lock lock(builder_mutex());
  return static_cast<bool>(builder_slot());
}

// Joins the builder's output for the complete languages other than the agent's own into a JSON
// array. With "en-US" it asks for ro-RO, it-IT and es-ES, in that order; if none gives a profile
// the result is "[]".
Result<std::string> legacy_language_profiles(std::string_view language, std::string_view stt, std::string_view tts,
                                             std::string_view advanced) {
  static constexpr std::array<std::string_view, 4> kComplete = {"ro-RO", "en-US", "it-IT", "es-ES"};
  LegacyAgentColumns agent;
  // `auto` and anything unreadable count as Romanian.
  agent.language = "ro-RO";
  // The match is exact, so "en" also stays at ro-RO.
  for (auto l : kComplete)
    if (language == l) agent.language = std::string(l);
  agent.stt = std::string(stt);
  agent.tts = std::string(tts);
  agent.advanced = std::string(advanced);

  LegacyProfileBuilder builder;
  {
    // The builder is copied under the lock and run outside it, so a slow one does not block a
    // replacement, and a replacement does not destroy the one running.
    std::shared_lock lock(builder_mutex());
    builder = builder_slot();
  }
  if (!builder)
    return app_error_new(codes::internal,
                         "legacy_language_profiles: no language catalogue to build the agent's language profiles");
  std::string out = "[";
  try {
    for (auto l : kComplete) {
      if (l == agent.language) continue;
      auto profile = builder(agent, l);
      if (!profile) continue;
      // Anything beyond the opening bracket means an element is already there, so skipped
      // languages leave no stray comma.
      if (out.size() > 1) out += ',';
      out += *profile;
    }
  } catch (const std::exception& e) {
    log::error("db", "profilurile de limbă ale agentului nu au putut fi construite: {}", e.what());
    return app_error_new(codes::internal,
                         std::string("legacy_language_profiles: the profiles could not be built: ") + e.what());
  }
  out += ']';
  return out;
}

// --- registration ----------------------------------------------------------------

namespace {

// Reads argument i as NULL (none) or valid UTF-8 text; anything else fails
// the call with an SQL error.
bool text_arg(sqlite3_context* ctx, sqlite3_value** argv, int i, const char* fn,
              std::optional<std::string_view>& out) {
  // On success `out` views SQLite's own memory and must not outlive the SQL call.
  sqlite3_value* v = argv[i];
  int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) {
    out.reset();
    return true;
  }
  // Checked before sqlite3_value_text, which would silently convert a number or blob to text.
  if (t != SQLITE_TEXT) {
    std::string msg = fmt::format("{}: argument {} must be text or NULL", fn, i + 1);
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return false;
  }
  const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  int n = sqlite3_value_bytes(v);
  std::string_view s(p ? p : "", static_cast<std::size_t>(n));
  if (!valid_utf8(s)) {
    std::string msg = fmt::format("{}: argument {} is not valid UTF-8", fn, i + 1);
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return false;
  }
  out = s;
  return true;
}

void result_text(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, as the callers pass locals or a buffer reused by
  // the next row.
  sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// A failure inside a function fails only the statement that called it.
template <typename F>
void guarded(sqlite3_context* ctx, const char* name, F&& body) {
  // No exception may unwind through SQLite's C frames, so each one ends here as an SQL error.
  try {
    body();
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    std::string msg = std::string(name) + ": internal failure";
    sqlite3_result_error(ctx, msg.c_str(), -1);
  }
}

// Reads all `N` arguments as NULL or text; false when one is refused.
template <std::size_t N>
bool text_args(sqlite3_context* ctx, sqlite3_value** argv, const char* fn,
               std::array<std::optional<std::string_view>, N>& out) {
  // Stops at the first refusal: text_arg has already set the SQL error, and the caller must return
  // without setting a result.
  for (std::size_t i = 0; i < N; ++i)
    if (!text_arg(ctx, argv, static_cast<int>(i), fn, out[i])) return false;
  return true;
}

void sql_caller_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, "caller_key", [&] {
    std::array<std::optional<std::string_view>, 4> a;
    if (!text_args(ctx, argv, "caller_key", a)) return;
    // A NULL source becomes empty text and so counts as no test source; the other NULLs stay
    // absent.
    auto key = caller_key(a[0], a[1], a[2].value_or(std::string_view()), a[3]);
    if (key) result_text(ctx, *key); else sqlite3_result_null(ctx);
  });
}

void sql_ro_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, "ro_fold", [&] {
    // Reads its argument without text_arg, which would scan the UTF-8 once more before the folding
    // does.
    sqlite3_value* v = argv[0];
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
    if (type != SQLITE_TEXT) {
      sqlite3_result_error(ctx, "ro_fold: argument 1 must be text or NULL", -1);
      return;
    }
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
    // One buffer per thread: no allocation per row once it has grown.
    thread_local std::string folded;
    // Clearing drops the previous row's text but keeps the capacity.
    folded.clear();
    if (!ro_fold_into(text, folded)) {  // validates the UTF-8 as it decodes
      sqlite3_result_error(ctx, "ro_fold: argument 1 is not valid UTF-8", -1);
      return;
    }
    result_text(ctx, folded);
  });
}

void sql_legacy_language_profiles(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, "legacy_language_profiles", [&] {
    std::array<std::optional<std::string_view>, 4> a;
    if (!text_args(ctx, argv, "legacy_language_profiles", a)) return;
    // NULL is passed on as empty text, so a NULL language ends up as ro-RO.
    auto v = [](const std::optional<std::string_view>& x) { return x.value_or(std::string_view()); };
    auto profiles = legacy_language_profiles(v(a[0]), v(a[1]), v(a[2]), v(a[3]));
    if (!profiles) {
      sqlite3_result_error(ctx, profiles.error().message.c_str(), -1);
      return;
    }
    result_text(ctx, profiles.value());
  });
}

}  // namespace

Status db_register_functions(Connection& conn) {
  // Pure functions of their arguments: deterministic, and innocuous so that
  // the triggers may call them whatever the trusted-schema setting.
  const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Def {
    const char* name;
    int args;
    int flags;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  // The argument count must equal the number of arguments the callback reads, as argv carries no
  // bounds. The profiles function is not marked deterministic because its result changes with the
  // installed builder.
  const Def defs[] = {
      {"caller_key", 4, pure, sql_caller_key},
      {"ro_fold", 1, pure, sql_ro_fold},
      {"legacy_language_profiles", 4, SQLITE_UTF8, sql_legacy_language_profiles},
  };
  for (const auto& d : defs) {
    // The null pointers stand for no user data, no aggregate step or final callback, and no
    // destructor.
    int rc = sqlite3_create_function_v2(conn.raw(), d.name, d.args, d.flags, nullptr, d.fn, nullptr, nullptr, nullptr);
    // The first failure ends registration; functions already added stay on the connection.
    if (rc != SQLITE_OK) return conn.last_error(rc);
  }
  return register_call_search_functions(conn);
}

}  // namespace corvane::db
