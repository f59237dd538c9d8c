#include "db/call_search.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/callers.hpp"
#include "db/functions.hpp"
#include "db/row_query.hpp"
#include "json/record.hpp"
#include "models/call/extracted_field.hpp"

namespace corvane::db {

namespace {

// A pattern read once per statement (it is the same bound parameter on every
// row) and kept by SQLite beside the statement.
struct CompiledPattern {
  std::string like;                   // the pattern, for sqlite3_strlike
  std::optional<std::string> needle;  // the literal of "%literal%"
};

// "%literal%" with every '%', '_' inside escaped: the literal, with ASCII
// letters in lower case (LIKE ignores their case).
std::optional<std::string> substring_literal(std::string_view p) {
  if (p.size() < 2 || p.front() != '%' || p.back() != '%') return std::nullopt;
  std::string lit;
  std::size_t i = 1;
  const std::size_t end = p.size() - 1;  // the closing '%'
  while (i < end) {
    char ch = p[i];
    if (ch == '\\') {
      if (i + 1 >= end) return std::nullopt;  // the closing '%' would be escaped
      ch = p[i + 1];
      i += 2;
    } else if (ch == '%' || ch == '_') {
      return std::nullopt;
    } else {
      ++i;
    }
    lit += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
  }
  return lit;
}

// ro_fold_like (the text is folded first) and call_search_like (the text
// was folded when it was stored) share this body; the user data says which.
void sql_ro_fold_like(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const bool fold = sqlite3_user_data(ctx) != nullptr;
  const int ttype = sqlite3_value_type(argv[0]);
  const int ptype = sqlite3_value_type(argv[1]);
  if (ttype == SQLITE_NULL || ptype == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (ttype != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "ro_fold: argument 1 must be text or NULL", -1);
    return;
  }
  auto* pat = static_cast<CompiledPattern*>(sqlite3_get_auxdata(ctx, 1));
  if (pat == nullptr) {
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    auto made = std::make_unique<CompiledPattern>();
    made->like.assign(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
    made->needle = substring_literal(made->like);
    pat = made.release();
    sqlite3_set_auxdata(ctx, 1, pat, [](void* x) { delete static_cast<CompiledPattern*>(x); });
    // SQLite may have dropped it at once; read it back before use.
    pat = static_cast<CompiledPattern*>(sqlite3_get_auxdata(ctx, 1));
    if (pat == nullptr) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
  }
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view text(t ? t : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  // One buffer per thread: no allocation per row once it has grown.
  thread_local std::string buffer;
  std::string_view folded = text;
  if (fold) {
    buffer.clear();
    if (!ro_fold_into(text, buffer)) {
      sqlite3_result_error(ctx, "ro_fold: argument 1 is not valid UTF-8", -1);
      return;
    }
    folded = buffer;
  }
  bool match;
  if (pat->needle) {
    // The folded text holds no upper-case ASCII letter, so a plain search
    // for the lower-cased literal is LIKE's answer.
    match = folded.find(*pat->needle) != std::string_view::npos;
  } else {
    match = sqlite3_strlike(pat->like.c_str(), fold ? buffer.c_str() : (t ? t : ""), '\\') == 0;
  }
  sqlite3_result_int(ctx, match ? 1 : 0);
}

// The folded form under which a text is kept in the search index: NULL for
// NULL, an empty text or one that is not valid UTF-8 (such a text can never
// be found, and writing it must not fail the turn or the call).
// A text argument, or none for any other value.
std::optional<std::string_view> text_argument(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(t ? t : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

void sql_call_search_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto arg = text_argument(argv[0]);
  if (!arg) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string_view text = *arg;
  std::string folded;
  folded.reserve(text.size());
  if (text.empty() || !ro_fold_into(text, folded) || folded.empty()) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// The callers' names a call's extracted fields hold, folded as the index
// keeps its texts, as a JSON array of texts for json_each; NULL when there
// are none, or when the fields can't be read (the history shows no name
// from them either, and storing the call must not fail for it).
void sql_call_search_names(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto text = text_argument(argv[0]);
  if (!text) {
    sqlite3_result_null(ctx);
    return;
  }
  auto fields = json::read_text<std::vector<ExtractedField>>(*text);
  std::vector<std::string> folded;
  if (fields) {
    for (const std::string& name : extracted_caller_names(*fields)) {
      std::string f;
      if (ro_fold_into(name, f) && !f.empty()) folded.push_back(std::move(f));
    }
  }
  if (folded.empty()) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string list = json_string_list(folded);
  sqlite3_result_text(ctx, list.data(), static_cast<int>(list.size()), SQLITE_TRANSIENT);
}

// call_search_paused() is the condition of the index's deletion triggers:
// true while this connection's deletion of whole calls has already taken
// their entries out of the index in one go (call_search_pause(1) ... (0)).
// The flag belongs to the connection, so no other writer is affected.
void sql_call_search_paused(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int(ctx, *static_cast<int*>(sqlite3_user_data(ctx)));
}
void sql_call_search_pause(sqlite3_context* ctx, int, sqlite3_value** argv) {
  *static_cast<int*>(sqlite3_user_data(ctx)) = sqlite3_value_int(argv[0]) != 0 ? 1 : 0;
  sqlite3_result_null(ctx);
}

}  // namespace

Status register_call_search_functions(Connection& conn) {
  static int fold_flag = 1;
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(conn.raw(), "ro_fold_like", 2, kFlags, &fold_flag, sql_ro_fold_like, nullptr,
                                      nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(conn.raw(), "call_search_like", 2, kFlags, nullptr, sql_ro_fold_like, nullptr,
                                    nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(conn.raw(), "call_search_fold", 1, kFlags, nullptr, sql_call_search_fold,
                                    nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(conn.raw(), "call_search_names", 1, kFlags, nullptr, sql_call_search_names,
                                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return conn.last_error(rc);
  // One flag per connection, freed with the reader's registration (SQLite
  // calls the destructor when the connection closes or on failure).
  int* paused = new int(0);
  rc = sqlite3_create_function_v2(conn.raw(), "call_search_paused", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, paused,
                                  sql_call_search_paused, nullptr, nullptr,
                                  [](void* p) { delete static_cast<int*>(p); });
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(conn.raw(), "call_search_pause", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, paused,
                                    sql_call_search_pause, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return conn.last_error(rc);
  return {};
}

}  // namespace corvane::db
