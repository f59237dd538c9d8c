#pragma once
// The strict JSON text reader under every record reader: one pass over the
// bytes, exact error texts, and " at line L column C" positions. Record code
// normally uses json/record.hpp; this is its building block.
//
// Errors: a syntax error is placed where it is found. A "semantic" error
// (missing field, wrong type, unknown variant) is raised without a place and
// placed by the innermost value reader that ends around it (fix()), so a
// missing field points just past the object that lacks it.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace corvane::json {

// Deepest nesting of lists and objects a reader accepts.
inline constexpr int kMaxDepth = 128;

// A number as JSON text holds it: non-negative integer, negative integer, or
// floating point (anything with a fraction or an exponent, and "-0").
struct Number {
  enum Kind { U64, I64, F64 } kind = U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `80.0`", "string \"80\"", "null", ...:
// how a read error names the value it found.
std::string describe(const Number& n);
std::string describe(const Value& v);
std::string describe_string(std::string_view s);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "unknown variant `x`, expected ..." with the accepted words.
std::string unknown_variant(std::string_view word, const std::string_view* words, std::size_t n);

class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // Skips white space; the next byte, or -1 at the end.
  int peek_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }
  std::size_t index() const { return i_; }

  // Error raising; each returns false so callers can `return r.fail_...`.
  bool fail_peek(std::string_view msg);  // placed at the byte being looked at
  bool fail_here(std::string_view msg);  // placed after the bytes consumed
  bool fail(std::string msg);            // placed later by fix()
  bool fix();                            // places an unplaced error here
  bool failed() const { return failed_; }
  // The message with " at line L column C".
  std::string error_text() const;
  const std::string& error_message() const { return msg_; }

  // Nesting guard around '[' and '{' (before the bracket is eaten).
  bool enter() {
    if (++depth_ > kMaxDepth) return fail_peek("recursion limit exceeded");
    return true;
  }
  void leave() { --depth_; }

  // After the opening quote: the decoded string, validated (escapes,
  // surrogates, control characters, UTF-8). The closing quote is eaten.
  bool parse_string(std::string& out);
  // From the first byte ('-' or a digit, not yet eaten).
  bool parse_number(Number& out);
  // The rest of a literal after its first byte was eaten ("ull", "rue", "alse").
  bool parse_ident(std::string_view rest);
  // Any value into a general value (later duplicate keys replace earlier).
  bool parse_value(Value& out);
  // Any value, checked and thrown away.
  bool skip_value();
  // The value here is of the wrong kind: consumes it when it is a scalar and
  // raises "invalid type: ..., expected {expected}" (or the syntax error).
  bool invalid_type_here(std::string_view expected);

  // Object walking shared by records, maps and general values. Call
  // next_key() until it yields false with no error; after a key, colon()
  // must be called and the value read.
  struct Walk {
    bool first = true;
  };
  // Object: on '{' (not eaten). Eats it.
  bool begin_object() { if (!enter()) return false; eat(); return true; }
  // true with `key` set, or false (end of object when !failed()).
  bool next_key(Walk& w, std::string& key);
  bool colon();
  // Eats the closing '}' (end_object) / ']' (end_array); when an error is
  // already raised, only moves past it so the error is placed after it.
  bool end_object();
  bool begin_array() { if (!enter()) return false; eat(); return true; }
  bool next_item(Walk& w);  // true when another item follows
  bool end_array();
  // Only white space may follow the top value.
  bool end_of_text();

 private:
  bool fail_at(std::size_t index, std::string_view msg);
  bool parse_escape(std::string& out);

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  bool placed_ = false;
  std::size_t err_index_ = 0;
  std::string msg_;
};

}  // namespace corvane::json
