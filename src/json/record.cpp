/*
 * Reads records from JSON text or from a general value and writes them back, driven by the field
 * table in a RecordDesc. The Codec templates pass the record as a void pointer; the function
 * pointers in each table row restore the type and may lead back here for nested records. The text
 * and value paths run in parallel: both return false on failure, leave the message in their
 * reader, and share the number, word and missing-field checks. The record must already hold its
 * defaults, because a field absent from the input is left untouched. A process-wide table of
 * registered types closes the code.
 */
#include "json/record.hpp"

#include <cfloat>

namespace corvane::json {

// ---------------------------------------------------------------- general values

const Value* member(const Value& v, std::string_view name) {
  // Null stands for both a value that is not an object and a missing key. The returned pointer
  // refers into v, so it must not outlive v or that entry.
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

const std::string* string_member(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// parse, read_text, read_value and enum_parse build their errors here, so callers see one code and
// tell failures apart by message alone.
AppError read_error(std::string message) {
  return AppError{std::string(codes::invalid_input), std::move(message)};
}

Result<Value> parse(std::string_view text) {
  TextReader r(text);
  Value v;
  // One complete value is not enough: end_of_text must also succeed, so leftover text after the
  // value turns the whole read into an error.
  if (!r.parse_value(v) || !r.end_of_text()) return read_error(r.error_text());
  return v;
}

void append_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    // Signed and unsigned integers need separate cases, since an unsigned value above the int64
    // maximum would not survive get<std::int64_t>.
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: append_f64(out, v.get<double>()); return;
    case Value::value_t::string: append_quoted(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
    // JSON has no binary type, so the bytes are written as an array of numbers: the bytes 1 and
    // 255 give [1,255].
    case Value::value_t::binary: {
      out += '[';
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      return;
    }
    default: out += "null"; return;
  }
}

std::string dump(const Value& v) {
  std::string out;
  append_value(out, v);
  return out;
}

// ---------------------------------------------------------------- scalars

namespace {

// A leading '+' or '.' does not count, so such input goes to invalid_type_here and never reaches
// parse_number.
bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

bool value_number(const Value& v, Number& n) {
  switch (v.type()) {
    case Value::value_t::number_unsigned:
      n.kind = Number::U64;
      n.u = v.get<std::uint64_t>();
      return true;
    case Value::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      // A signed 5 becomes U64 and only a negative such as -5 stays I64. int_error relies on this,
      // because its I64 branch tests the lower bound but not the upper one.
      if (i >= 0) {
        n.kind = Number::U64;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Number::I64;
        n.i = i;
      }
      return true;
    }
    case Value::value_t::number_float:
      n.kind = Number::F64;
      n.f = v.get<double>();
      return true;
    default: return false;
  }
}

double number_as_f64(const Number& n) {
  switch (n.kind) {
    // Integers above 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    case Number::U64: return static_cast<double>(n.u);
    case Number::I64: return static_cast<double>(n.i);
    default: return n.f;
  }
}

// Narrows to 32 bits; false when the value lies beyond the float range.
bool narrow_f32(double d, float& out) {
  // Handled before the cast because converting a finite double outside the float range is
  // undefined. Infinity and NaN skip this test and are passed on unchanged in kind.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
    // The limit is the midpoint between FLT_MAX and 2^128, where rounding to nearest would leave
    // the float range. 3.4028235e38, the text append_f32 writes for FLT_MAX, is slightly above
    // FLT_MAX as a double but below the midpoint, so it reads back as FLT_MAX; 3.5e38 is refused.
    if (std::fabs(d) >= 0x1.ffffffp127) return false;
    out = std::copysign(FLT_MAX, static_cast<float>(d > 0 ? 1 : -1));
    return true;
  }
  out = static_cast<float>(d);
  return true;
}

std::string f32_range_error(double d) {
  // display_f64 never uses an exponent, so 1e39 appears in the message as a 1 with 39 zeros and
  // ".0".
  return "invalid value: floating point `" + display_f64(d) + "`, expected f32";
}

// Empty when n fits; otherwise the error text.
std::string int_error(const Number& n, bool is_signed, std::int64_t min, std::uint64_t max,
                      std::string_view expected, std::uint64_t& u, std::int64_t& i) {
  switch (n.kind) {
    case Number::U64:
      // For u8 the maximum is 255, so 300 fails here, while -1 arrives as I64 and fails below
      // because the type is not signed.
      if (n.u > max) return "invalid value: " + describe(n) + ", expected " + std::string(expected);
      u = n.u;
      // Both outputs are set and the caller picks one by signedness. For signed types max is at
      // most the int64 maximum, so the cast keeps the value; for unsigned types i is ignored.
      i = static_cast<std::int64_t>(n.u);
      return {};
    case Number::I64:
      if (!is_signed || n.i < min) return "invalid value: " + describe(n) + ", expected " + std::string(expected);
      i = n.i;
      return {};
    // A float is a type error even when it is whole: 3.0 is not accepted for an integer field.
    default: return invalid_type(describe(n), expected);
  }
}

}  // namespace

bool Codec<bool>::read_text(TextReader& r, bool& out) {
  // The text readers share this pattern: peek first, where a negative result means the text has
  // ended, and consume nothing until the type is known, so that invalid_type_here still finds the
  // offending token in place.
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == 't') {
    r.eat();
    // Set before the rest of the word is checked, so out means nothing when this returns false.
    out = true;
    return r.parse_ident("rue");
  }
  if (c == 'f') {
    r.eat();
    out = false;
    return r.parse_ident("alse");
  }
  return r.invalid_type_here("a boolean");
}

bool Codec<bool>::read_value(ValueReader& c, const Value& v, bool& out) {
  if (!v.is_boolean()) return c.fail(invalid_type(describe(v), "a boolean"));
  out = v.get<bool>();
  return true;
}

bool Codec<std::string>::read_text(TextReader& r, std::string& out) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.invalid_type_here("a string");
  r.eat();
  return r.parse_string(out);
}

bool Codec<std::string>::read_value(ValueReader& c, const Value& v, std::string& out) {
  if (!v.is_string()) return c.fail(invalid_type(describe(v), "a string"));
  out = v.get_ref<const std::string&>();
  return true;
}

bool Codec<double>::read_text(TextReader& r, double& out) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  // Integer text is accepted too; number_as_f64 converts it.
  if (!is_number_start(c)) return r.invalid_type_here("f64");
  Number n;
  if (!r.parse_number(n)) return false;
  out = number_as_f64(n);
  return true;
}

bool Codec<double>::read_value(ValueReader& c, const Value& v, double& out) {
  Number n;
  if (!value_number(v, n)) return c.fail(invalid_type(describe(v), "f64"));
  out = number_as_f64(n);
  return true;
}

bool Codec<float>::read_text(TextReader& r, float& out) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (!is_number_start(c)) return r.invalid_type_here("f32");
  Number n;
  if (!r.parse_number(n)) return false;
  double d = number_as_f64(n);
  if (!narrow_f32(d, out)) {
    r.fail(f32_range_error(d));
    return r.fix();
  }
  return true;
}

bool Codec<float>::read_value(ValueReader& c, const Value& v, float& out) {
  Number n;
  if (!value_number(v, n)) return c.fail(invalid_type(describe(v), "f32"));
  double d = number_as_f64(n);
  if (!narrow_f32(d, out)) return c.fail(f32_range_error(d));
  return true;
}

namespace detail {

bool read_int_text(TextReader& r, bool is_signed, std::int64_t min, std::uint64_t max,
                   std::string_view expected, std::uint64_t& u, std::int64_t& i) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (!is_number_start(c)) return r.invalid_type_here(expected);
  Number n;
  if (!r.parse_number(n)) return false;
  // An empty string means the number fits and the output for its signedness is set; the value
  // reader below uses the same check, so both paths give the same range errors.
  std::string err = int_error(n, is_signed, min, max, expected, u, i);
  if (!err.empty()) {
    r.fail(std::move(err));
    return r.fix();
  }
  return true;
}

bool read_int_value(ValueReader& c, const Value& v, bool is_signed, std::int64_t min,
                    std::uint64_t max, std::string_view expected, std::uint64_t& u,
                    std::int64_t& i) {
  Number n;
  if (!value_number(v, n)) return c.fail(invalid_type(describe(v), expected));
  std::string err = int_error(n, is_signed, min, max, expected, u, i);
  if (!err.empty()) return c.fail(std::move(err));
  return true;
}

// ---------------------------------------------------------------- enums

int find_word(std::string_view word, const std::string_view* words, std::size_t n) {
  // The match is exact and the first hit wins. Codec casts the index straight to the enum, so the
  // words must follow enumerators numbered 0, 1, 2 and so on.
  for (std::size_t k = 0; k < n; ++k) {
    if (words[k].size() == word.size() && words[k] == word) return static_cast<int>(k);
  }
  return -1;
}

bool read_enum_text(TextReader& r, const std::string_view* words, std::size_t n, int& out) {
  int c = r.peek_ws();
  std::string word;
  if (c == '"') {
    r.eat();
    if (!r.parse_string(word)) return false;
    // out becomes -1 for an unknown word, so callers may use it only after a true result.
    out = find_word(word, words, n);
    if (out < 0) {
      r.fail(unknown_variant(word, words, n));
      return r.fix();
    }
    return true;
  }
  if (c == '{') {
    // The one-key object form {"word":null}: read, never written.
    if (!r.begin_object()) return false;
    c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing an object");
    if (c == '}') return r.fail_peek("expected value");
    if (c != '"') return r.fail_peek("key must be a string");
    r.eat();
    if (!r.parse_string(word)) return false;
    // The word is checked before the colon and the value, so {"x":5} with an unknown x reports the
    // unknown variant, not the wrong value type.
    out = find_word(word, words, n);
    if (out < 0) {
      r.fail(unknown_variant(word, words, n));
      return r.fix();
    }
    if (!r.colon()) return false;
    c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing an object");
    if (c == 'n') {
      r.eat();
      if (!r.parse_ident("ull")) return false;
    } else {
      return r.invalid_type_here("unit");
    }
    // Only the closing brace may follow the null; a comma and a second key end in an error. This
    // branch consumes the brace itself instead of calling end_object, hence the explicit leave()
    // to match begin_object.
    c = r.peek_ws();
    if (c == '}') {
      r.eat();
      r.leave();
      return true;
    }
    if (c < 0) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.fail_peek("expected value");
}

bool read_enum_value(ValueReader& c, const Value& v, const std::string_view* words,
                     std::size_t n, int& out) {
  if (v.is_string()) {
    const auto& word = v.get_ref<const std::string&>();
    out = find_word(word, words, n);
    if (out < 0) return c.fail(unknown_variant(word, words, n));
    return true;
  }
  if (v.is_object()) {
    // Checked before begin() is dereferenced, which an empty object would not allow.
    if (v.size() != 1) return c.fail("invalid value: map, expected map with a single key");
    auto it = v.begin();
    out = find_word(it.key(), words, n);
    if (out < 0) return c.fail(unknown_variant(it.key(), words, n));
    if (!it.value().is_null()) return c.fail(invalid_type(describe(it.value()), "unit"));
    return true;
  }
  return c.fail(invalid_type(describe(v), "string or map"));
}

}  // namespace detail

// ---------------------------------------------------------------- records

namespace {

// Size of the bitset that marks fields already read. make_record_desc aborts on a larger table,
// which keeps the unchecked seen[k] within range.
constexpr std::size_t kMaxFields = 128;
using Seen = std::bitset<kMaxFields>;

int find_field(const RecordDesc& d, std::string_view key) {
  for (std::size_t k = 0; k < d.fields.size(); ++k) {
    const auto& f = d.fields[k];
    // A field's key and its alias give the same index, so input holding both counts as a
    // duplicate. The test for an empty alias matters: without it the JSON key "" would match the
    // first field that has no alias.
    if ((f.key.size() == key.size() && f.key == key) ||
        (!f.alias.empty() && f.alias == key))
      return static_cast<int>(k);
  }
  return -1;
}

// After the last key: the first required field not seen, else the rule check.
std::string settle(const RecordDesc& d, const Seen& seen, const void* obj) {
  for (std::size_t k = 0; k < d.fields.size(); ++k) {
    const auto& f = d.fields[k];
    // A field may be missing if it was seen, is an optional or Patch member, or has the Default
    // flag. The first offender in table order is reported, whatever the order of the input.
    if (!seen[k] && !f.absent_ok && !(f.flags & Default))
      return "missing field `" + std::string(f.key) + "`";
  }
  // Runs only once the required fields are known to be present, so the check function can count on
  // them. An empty return string stands for success.
  if (d.check) {
    Status st = d.check(obj);
    if (!st) return st.error().message;
  }
  return {};
}

std::string length_error(const RecordDesc& d, std::size_t count) {
  // An empty array for a record P with three required fields gives "invalid length 0, expected
  // struct P with 3 elements".
  return "invalid length " + std::to_string(count) + ", expected " + d.expected + " with " +
         std::to_string(d.fields.size()) + (d.fields.size() == 1 ? " element" : " elements");
}

bool object_text(TextReader& r, const RecordDesc& d, void* obj) {
  Seen seen;
  TextReader::Walk w;
  std::string key;
  while (r.next_key(w, key)) {
    int k = find_field(d, key);
    if (k >= 0 && seen[k]) return r.fail("duplicate field `" + std::string(d.fields[k].key) + "`");
    if (!r.colon()) return false;
    if (k < 0) {
      // Unknown keys are ignored, but their value must still be consumed to reach the next key.
      if (!r.skip_value()) return false;
      continue;
    }
    seen[k] = true;
    if (!d.fields[k].read_text(r, obj)) return false;
  }
  // next_key returns false both at the end of the object and on an error. Without this test a
  // syntax error would go on to settle and could be overlaid by a missing-field message.
  if (r.failed()) return false;
  std::string err = settle(d, seen, obj);
  return err.empty() ? true : r.fail(std::move(err));
}

bool array_text(TextReader& r, const RecordDesc& d, void* obj) {
  Seen seen;
  TextReader::Walk w;
  bool ended = false;
  for (std::size_t k = 0; k < d.fields.size(); ++k) {
    // Once the array has ended, next_item is not called again; the loop goes on only to confirm
    // that the remaining fields may be left off.
    if (!ended && !r.next_item(w)) {
      if (r.failed()) return false;
      ended = true;
    }
    if (ended) {
      // Only the Default flag counts here, not absent_ok: an optional field without it may be
      // missing from an object but not from an array.
      if (!(d.fields[k].flags & Default)) return r.fail(length_error(d, k));
      continue;
    }
    seen[k] = true;
    if (!d.fields[k].read_text(r, obj)) return false;
  }
  // Elements past the last field are left for the closing bracket, which
  // reports them as trailing characters (or a trailing comma).
  if (d.check) {
    Status st = d.check(obj);
    if (!st) return r.fail(st.error().message);
  }
  return true;
}

}  // namespace

RecordDesc make_record_desc(std::string_view name, std::initializer_list<FieldDesc> fields,
                            std::function<Status(const void*)> check) {
  RecordDesc d;
  d.name = std::string(name);
  d.expected = "struct " + d.name;
  // This copies the rows, but their keys and aliases are string_views, so the characters must
  // outlive the descriptor, as string literals do.
  d.fields.assign(fields.begin(), fields.end());
  if (d.fields.size() > kMaxFields) std::abort();  // a record of this size is a mistake
  // heads[k] belongs to fields[k] and is quoted once here instead of on each write. It holds no
  // comma, because write_record cannot know beforehand which fields will be omitted.
  for (const auto& f : d.fields) {
    std::string head;
    append_quoted(head, f.key);
    head += ':';
    d.heads.push_back(std::move(head));
  }
  d.check = std::move(check);
  return d;
}

bool read_record_text(TextReader& r, const RecordDesc& d, void* obj) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '{') {
    if (!r.begin_object()) return false;
    // The result is not examined: end_object runs either way and decides the outcome, so an error
    // recorded while reading the fields has to surface there. The array branch works the same way.
    object_text(r, d, obj);
    if (!r.end_object()) return r.fix();
    return true;
  }
  if (c == '[') {
    if (!r.begin_array()) return false;
    array_text(r, d, obj);
    if (!r.end_array()) return r.fix();
    return true;
  }
  return r.invalid_type_here(d.expected);
}

bool read_record_value(ValueReader& c, const Value& v, const RecordDesc& d, void* obj) {
  Seen seen;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      int k = find_field(d, it.key());
      if (k < 0) continue;
      // Reached when the value holds both a field's key and its alias, since the two resolve to
      // one index.
      if (seen[k]) return c.fail("duplicate field `" + std::string(d.fields[k].key) + "`");
      seen[k] = true;
      if (!d.fields[k].read_value(c, it.value(), obj)) return false;
    }
    std::string err = settle(d, seen, obj);
    return err.empty() ? true : c.fail(std::move(err));
  }
  if (v.is_array()) {
    const std::size_t n = d.fields.size();
    // The length is known up front here, so surplus elements are refused before any field is read,
    // unlike in array_text.
    if (v.size() > n)
      return c.fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (std::size_t k = 0; k < n; ++k) {
      if (k >= v.size()) {
        if (!(d.fields[k].flags & Default)) return c.fail(length_error(d, k));
        continue;
      }
      if (!d.fields[k].read_value(c, v[k], obj)) return false;
    }
    if (d.check) {
      Status st = d.check(obj);
      if (!st) return c.fail(st.error().message);
    }
    return true;
  }
  return c.fail(invalid_type(describe(v), d.expected));
}

void write_record(std::string& out, const RecordDesc& d, const void* obj) {
  out += '{';
  bool first = true;
  for (std::size_t k = 0; k < d.fields.size(); ++k) {
    const auto& f = d.fields[k];
    // Without the flag an unset optional is written as null. record_to_value applies the same
    // test, and the two must stay in step for both forms to hold the same keys.
    if ((f.flags & OmitIfNone) && f.is_none(obj)) continue;
    if (!first) out += ',';
    first = false;
    out += d.heads[k];
    f.write(out, obj);
  }
  out += '}';
}

Value record_to_value(const RecordDesc& d, const void* obj) {
  Value o = Value::object();
  for (const auto& f : d.fields) {
    if ((f.flags & OmitIfNone) && f.is_none(obj)) continue;
    o[std::string(f.key)] = f.to_value(obj);
  }
  return o;
}

// ---------------------------------------------------------------- registry

namespace {
std::map<std::string, RegisteredType>& registry() {
  // A function-local static is built on first use, so Registration objects in other source files
  // can register during static initialisation in whatever order they run.
  static std::map<std::string, RegisteredType> r;
  return r;
}
}  // namespace

void register_type(RegisteredType t) {
  auto& r = registry();
  std::string name = t.name;
  // A taken name gets a numbered suffix instead of replacing the entry: three types named Config
  // become Config, Config#2 and Config#3, in order of registration.
  for (int n = 2; r.count(name); ++n) name = t.name + "#" + std::to_string(n);
  t.name = name;
  r.emplace(name, std::move(t));
}

const std::map<std::string, RegisteredType>& registered_types() { return registry(); }

const RegisteredType* find_registered(std::string_view name) {
  auto& r = registry();
  // The map compares std::string keys only, so the view is copied for the lookup. The returned
  // pointer stays valid as more types are added, because std::map does not move its entries.
  auto it = r.find(std::string(name));
  return it == r.end() ? nullptr : &it->second;
}

}  // namespace corvane::json
