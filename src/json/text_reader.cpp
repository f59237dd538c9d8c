/*
 * Turns JSON text into values in a single forward pass, with recursive calls for nested lists and
 * objects, and builds the wording and position of read errors. The methods share one cursor, `i_`,
 * and one error slot: the first error raised is kept, later ones are ignored, and each caller
 * passes the false result up. A list or object is read as begin, then next_key or next_item until
 * it yields false, then end, which also releases the nesting level. The free functions at the top
 * only word what was found and what was expected.
 */
#include "json/text_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/escape.hpp"
#include "json/number.hpp"
#include "util/text.hpp"

namespace corvane::json {

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::U64: return "integer `" + std::to_string(n.u) + "`";
    case Number::I64: return "integer `" + std::to_string(n.i) + "`";
    case Number::F64: break;
  }
  return "floating point `" + display_f64(n.f) + "`";
}

std::string describe_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed integers are fetched separately because a value above INT64_MAX would
    // not survive a signed read.
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + display_f64(v.get<double>()) + "`";
    case Value::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

// The wording depends on n: none, one word, two joined by "or", or "one of" with a comma list.
// `words` must hold at least n entries and is not read when n is 0.
std::string unknown_variant(std::string_view word, const std::string_view* words, std::size_t n) {
  std::string m = "unknown variant `";
  m += word;
  if (n == 0) return m + "`, there are no variants";
  m += "`, expected ";
  if (n == 1) return m + "`" + std::string(words[0]) + "`";
  if (n == 2) return m + "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  m += "one of ";
  for (std::size_t k = 0; k < n; ++k) {
    if (k) m += ", ";
    m += '`';
    m += words[k];
    m += '`';
  }
  return m;
}

// The first error wins. Once one is set, callers may unwind through code that raises more without
// losing the original text or place.
bool TextReader::fail_at(std::size_t index, std::string_view msg) {
  if (failed_) return false;
  failed_ = true;
  placed_ = true;
  err_index_ = index;
  msg_ = std::string(msg);
  return false;
}

// The index is one past the byte being looked at, which makes the column count from 1: a bad first
// byte gives column 1. At the end of the text the index is clamped to the text size.
bool TextReader::fail_peek(std::string_view msg) {
  return fail_at(std::min(s_.size(), i_ + 1), msg);
}

bool TextReader::fail_here(std::string_view msg) { return fail_at(i_, msg); }

bool TextReader::fail(std::string msg) {
  if (failed_) return false;
  failed_ = true;
  placed_ = false;
  msg_ = std::move(msg);
  return false;
}

// Does nothing when no error is pending or the error already has a place, so nested readers can
// each call it and the innermost one decides. The result is false even when there is no error; use
// failed() to test for one.
bool TextReader::fix() {
  if (failed_ && !placed_) {
    placed_ = true;
    err_index_ = i_;
  }
  return false;
}

std::string TextReader::error_text() const {
  std::size_t at = placed_ ? err_index_ : i_;
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < at && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return msg_ + " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Bytes a string can hold without a closer look.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    // Quote, backslash, control characters and bytes from 0x80 up are left out, because
    // parse_string has to stop and treat each of them separately.
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

}  // namespace

// Expects the backslash to be eaten already, and appends the decoded character to `out` without
// clearing it.
bool TextReader::parse_escape(std::string& out) {
  if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
  char c = s_[i_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  auto hex4 = [&](std::uint32_t& v) {
    // The subtraction cannot wrap, since `i_` is at most the text size here. With fewer than four
    // bytes left the cursor moves to the end, so the error is placed there.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail_here("EOF while parsing a string");
    }
    v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int d = hex_digit(s_[i_ + k]);
      // A bad digit does not stop the loop: all four bytes are consumed first, so the error is
      // placed after the whole group.
      if (d < 0) ok = false;
      v = v * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    i_ += 4;
    return ok ? true : fail_here("invalid escape");
  };
  std::uint32_t n1 = 0;
  if (!hex4(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      if (s_[i_] != want) {
        ++i_;
        return fail_here("unexpected end of hex escape");
      }
      ++i_;
    }
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    util::utf8_append(out, 0x10000 + ((n1 - 0xD800) << 10) + (n2 - 0xDC00));
    return true;
  }
  util::utf8_append(out, n1);
  return true;
}

// Clears `out` first, so callers can reuse one string for many keys. On failure it holds whatever
// was decoded before the error.
bool TextReader::parse_string(std::string& out) {
  out.clear();
  for (;;) {
    std::size_t start = i_;
    while (i_ < s_.size() && kPlain.plain[static_cast<unsigned char>(s_[i_])]) ++i_;
    // Plain bytes are appended as one run; only the byte that ended the run is examined below.
    out.append(s_.data() + start, i_ - start);
    if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c == '\\') {
      ++i_;
      if (!parse_escape(out)) return false;
    } else if (c >= 0x80) {
      util::Utf8Char ch = util::utf8_next(s_, i_);
      if (!ch.valid) {
        ++i_;
        return fail_here("invalid unicode code point");
      }
      out.append(s_.data() + i_, ch.size);
      i_ += ch.size;
    } else {
      // The offending byte is consumed before the error is placed. For a raw newline this means
      // the error is reported at column 0 of the next line.
      ++i_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }
}

// Consumes the mismatched byte too. What follows the literal is not checked here: "nullx" succeeds
// and leaves "x" for the next read to reject.
bool TextReader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    char c = s_[i_++];
    if (c != want) return fail_here("expected ident");
  }
  return true;
}

// Scans the grammar by hand while collecting the integer, then falls back to floating point for a
// fraction, an exponent, "-0" or an integer that does not fit. `out` is written only on success.
bool TextReader::parse_number(Number& out) {
  const std::size_t start = i_;
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  auto digit = [&](int c) { return c >= '0' && c <= '9'; };
  if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
  char first = s_[i_++];
  std::uint64_t sig = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone, so "01" is rejected while "0", "0.5" and "0e1" pass.
    if (digit(peek())) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (digit(peek())) {
      auto d = static_cast<std::uint64_t>(s_[i_] - '0');
      // Tests before multiplying, as unsigned arithmetic would wrap silently. With sig at
      // 1844674407370955161 a next digit of 5 still fits, giving UINT64_MAX, while 6 sets the
      // overflow flag. Remaining digits are still eaten so the text slice is complete.
      if (!overflow && (sig > (UINT64_MAX - d) / 10)) overflow = true;
      if (!overflow) sig = sig * 10 + d;
      eat();
    }
  } else {
    return fail_here("invalid number");
  }
  bool is_float = overflow;
  if (peek() == '.') {
    eat();
    if (!digit(peek())) return fail_peek(peek() < 0 ? "EOF while parsing a value" : "invalid number");
    while (digit(peek())) eat();
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    if (!digit(s_[i_])) {
      ++i_;
      return fail_here("invalid number");
    }
    while (digit(peek())) eat();
    is_float = true;
  }
  if (!is_float) {
    if (positive) {
      out.kind = Number::U64;
      out.u = sig;
      return true;
    }
    // Zero is excluded because an integer cannot hold the sign of "-0". A magnitude of exactly
    // 2^63 is mapped to INT64_MIN directly, since it has no positive int64_t to negate; anything
    // larger becomes floating point.
    if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
      out.kind = Number::I64;
      out.i = sig == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(sig);
      return true;
    }
  }
  // Floating point: correctly rounded; too large is an error, too small is 0.
  std::string_view text = s_.substr(start, i_ - start);
  // The sign is left out of the conversion and applied at the end, which keeps "-0" as negative
  // zero.
  std::size_t from = positive ? 0 : 1;
  double v = 0;
  auto r = std::from_chars(text.data() + from, text.data() + text.size(), v);
  // from_chars reports too large and too small with the same code and leaves `v` unchanged, so the
  // text itself has to tell them apart.
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow by the decimal magnitude.
    std::string_view t = text.substr(from);
    std::size_t e = t.find_first_of("eE");
    std::string_view mant = t.substr(0, e);
    long long exp = 0;
    if (e != std::string_view::npos) {
      std::string_view es = t.substr(e + 1);
      bool neg = false;
      if (!es.empty() && (es[0] == '+' || es[0] == '-')) {
        neg = es[0] == '-';
        es.remove_prefix(1);
      }
      // The clamp keeps a very long exponent from overflowing `exp`.
      for (char c : es) exp = std::min<long long>(exp * 10 + (c - '0'), 1000000000LL);
      if (neg) exp = -exp;
    }
    std::size_t dot = mant.find('.');
    std::string_view ip = mant.substr(0, dot);
    // `mag` places the first nonzero digit: the count of integer digits without leading zeros, or
    // minus the zeros right after the point. 1e400 gives 1 + 400, above zero, so it is an error;
    // 0.001e-400 gives -2 - 400, so it reads as 0.
    long long mag = 0;
    std::size_t nz = ip.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      mag = static_cast<long long>(ip.size() - nz);
    } else if (dot != std::string_view::npos) {
      std::string_view fp = mant.substr(dot + 1);
      std::size_t fnz = fp.find_first_not_of('0');
      // A mantissa of only zeros gets a magnitude so low that even the largest clamped exponent
      // cannot lift the sum above zero.
      mag = fnz == std::string_view::npos ? -1000000000LL : -static_cast<long long>(fnz);
    } else {
      mag = -1000000000LL;
    }
    if (mag + exp > 0) return fail_here("number out of range");
    v = 0;
  } else if (r.ec != std::errc()) {
    return fail_here("invalid number");
  }
  if (std::isinf(v)) return fail_here("number out of range");
  out.kind = Number::F64;
  out.f = positive ? v : -v;
  return true;
}

// False means either the end of the object or an error, which failed() tells apart. The closing
// brace is left for end_object() to eat.
bool TextReader::next_key(Walk& w, std::string& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !w.first) {
    eat();
    c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
  } else if (c < 0) {
    return fail_peek("EOF while parsing an object");
  } else if (!w.first) {
    return fail_peek("expected `,` or `}`");
  }
  w.first = false;
  // An empty object has returned above, so a brace seen here can only follow a comma.
  if (c == '}') return fail_peek("trailing comma");
  if (c != '"') return fail_peek("key must be a string");
  eat();
  return parse_string(key);
}

bool TextReader::colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// Must be called once for each successful begin_object(), also after an error, because every path
// here releases the nesting level.
bool TextReader::end_object() {
  int c = peek_ws();
  if (failed_) {
    if (c == '}') eat();
    leave();
    return false;
  }
  leave();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

// The closing bracket is left for end_array(). A comma before the first item is not caught here:
// "[,1]" yields true and the value reader then reports "expected value".
bool TextReader::next_item(Walk& w) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !w.first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    return fail_peek("EOF while parsing a list");
  } else if (!w.first) {
    return fail_peek("expected `,` or `]`");
  }
  w.first = false;
  if (c == ']') return fail_peek("trailing comma");
  // Reached only when the text ends after a comma; an end before that is reported as an unfinished
  // list.
  if (c < 0) return fail_peek("EOF while parsing a value");
  return true;
}

bool TextReader::end_array() {
  int c = peek_ws();
  if (failed_) {
    if (c == ']') eat();
    leave();
    return false;
  }
  leave();
  if (c == ']') {
    eat();
    return true;
  }
  // Matters to callers that stop before next_item() yields false. After two items are read,
  // "[1,2,]" is a trailing comma and "[1,2,3]" is trailing characters.
  if (c == ',') {
    eat();
    return fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool TextReader::end_of_text() {
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

// Recursion depth is bounded by begin_array() and begin_object(), which fail on the 129th open
// bracket.
bool TextReader::parse_value(Value& out) {
  int c = peek_ws();
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      out = false;
      return true;
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (!begin_array()) return false;
      out = Value::array();
      Walk w;
      while (next_item(w)) {
        Value item;
        // Breaks instead of returning so that end_array() still runs; it sees the error, releases
        // the nesting level and yields false.
        if (!parse_value(item)) break;
        out.push_back(std::move(item));
      }
      return end_array();
    }
    case '{': {
      if (!begin_object()) return false;
      out = Value::object();
      Walk w;
      std::string key;
      while (next_key(w, key)) {
        if (!colon()) break;
        Value item;
        if (!parse_value(item)) break;
        out[key] = std::move(item);
      }
      return end_object();
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!parse_number(n)) return false;
        // Keeping the integer kinds apart preserves the full range of both, from INT64_MIN to
        // UINT64_MAX.
        if (n.kind == Number::U64) out = n.u;
        else if (n.kind == Number::I64) out = n.i;
        else out = n.f;
        return true;
      }
      return fail_peek("expected value");
  }
}

// Applies the same checks as parse_value(), so skipped text can still fail: a bad escape or a
// number such as 1e400 is an error here too.
bool TextReader::skip_value() {
  int c = peek_ws();
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); return parse_ident("rue");
    case 'f': eat(); return parse_ident("alse");
    case '"': {
      eat();
      std::string s;
      return parse_string(s);
    }
    case '[': {
      if (!begin_array()) return false;
      Walk w;
      while (next_item(w)) {
        if (!skip_value()) break;
      }
      return end_array();
    }
    case '{': {
      if (!begin_object()) return false;
      Walk w;
      std::string key;
      while (next_key(w, key)) {
        if (!colon() || !skip_value()) break;
      }
      return end_object();
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        return parse_number(n);
      }
      return fail_peek("expected value");
  }
}

// Does not skip white space, so the caller must have done so with peek_ws(). A malformed scalar
// reports its own syntax error instead of the type mismatch.
bool TextReader::invalid_type_here(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      found = describe_string(s);
      break;
    }
    // Lists and objects are named without being consumed, so the error sits at the bracket itself:
    // "[" at the very start gives column 0, while "true" gives column 4.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!parse_number(n)) return false;
        found = describe(n);
        break;
      }
      return fail_peek("expected value");
  }
  // Placed at once, so enclosing readers that call fix() later cannot move the error.
  fail(invalid_type(found, expected));
  return fix();
}

}  // namespace corvane::json
