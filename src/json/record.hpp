#pragma once
// Records as JSON: one struct plus one field table gives strict reading from
// text and from general values, the positional array form, and both writers.
//
// Declaring a record (header):
//   struct StageConfig {
//     StageKind kind = StageKind::cloud;
//     std::string provider;
//     std::string model;
//     std::optional<std::string> voice;
//     bool operator==(const StageConfig&) const = default;
//   };
//   CORVANE_JSON_RECORD(StageConfig);
// Its field table (.cpp), keys in declaration order:
//   CORVANE_JSON_FIELDS(StageConfig, "StageConfig",
//       json::field<&StageConfig::kind>("kind"),
//       json::field<&StageConfig::provider>("provider"),
//       json::field<&StageConfig::model>("model"),
//       json::field<&StageConfig::voice>("voice", json::Default));
//   CORVANE_JSON_REGISTER(StageConfig);   // `corvane-dev record`, round-trip test
//
// Reading rules per field:
//   plain type X          required: absent → "missing field `k`", null refused
//   std::optional<X>      absent or null → none (null accepted)
//   json::Patch<X>        three-state: absent / null (clear) / value
//   json::Value           any JSON; required unless json::Default
//   flag json::Default    absent → the member initializer's value; also may be
//                         left off at the end of the array form
//   flag json::OmitIfNone optional field not written at all when none
//   field<&C::m, &fn>     custom reader: Status fn(const json::Value&, X&)
//   .with_alias("k2")     a second accepted key
// A rule check over the whole record (runs after a successful read):
//   CORVANE_JSON_FIELDS_CHECKED(T, "T", &check_fn, fields...) with
//   Status check_fn(const T&).
// Supported member types: bool, 8–64-bit integers, float, double,
// std::string, json::Value, enums, records, std::optional, std::vector,
// std::map<std::string, X>, json::Patch. Other types: specialise
// json::Codec<T> (see Codec<bool> below for the four functions).
//
// Tagged unions (std::variant of records with a "kind"/"type" key): see
// json/union.hpp.
//
// Enumerations (header, in the enum's namespace), words in declaration order:
//   enum class StageKind { cloud, local };
//   CORVANE_JSON_ENUM(StageKind, "cloud", "local");
//   json::enum_text(StageKind::local) → "local"; json::enum_parse<StageKind>(s)
//
// Using records:
//   Result<T> json::read_text<T>(text)     strict text; duplicate keys fail
//   Result<T> json::read_value<T>(value)   general value; later key won
//   std::string json::to_text(rec)         compact, declaration order
//   json::Value json::to_value(rec)        keys in byte order, f32 widened
// A failed read is AppError{invalid_input, message = the reader's exact text}.
#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/escape.hpp"
#include "json/number.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"
#include "base/result.hpp"

namespace corvane::json {

template <class T>
struct Tag {};

// Reading context of the general-value readers: holds the error message.
struct ValueReader {
  std::string error;
  bool fail(std::string m) {
    error = std::move(m);
    return false;
  }
};

// The four operations of one type. Specialise for a type of your own:
//   static bool read_text(TextReader&, T&);             false: reader failed
//   static bool read_value(ValueReader&, const Value&, T&);
//   static void write(std::string&, const T&);
//   static Value to_value(const T&);
template <class T>
struct Codec;

struct RecordDesc;

template <class T>
concept IsEnum = std::is_enum_v<T> && requires { json_enum_words(Tag<T>{}); };
template <class T>
concept IsRecord = requires {
  { json_record(Tag<T>{}) } -> std::same_as<const RecordDesc&>;
};

// ---------------------------------------------------------------- scalars

template <>
struct Codec<bool> {
  static bool read_text(TextReader& r, bool& out);
  static bool read_value(ValueReader& c, const Value& v, bool& out);
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<std::string> {
  static bool read_text(TextReader& r, std::string& out);
  static bool read_value(ValueReader& c, const Value& v, std::string& out);
  static void write(std::string& out, const std::string& v) { append_quoted(out, v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<Value> {
  static bool read_text(TextReader& r, Value& out) { return r.parse_value(out); }
  static bool read_value(ValueReader&, const Value& v, Value& out) {
    out = v;
    return true;
  }
  static void write(std::string& out, const Value& v) { append_value(out, v); }
  static Value to_value(const Value& v) { return v; }
};

template <>
struct Codec<double> {
  static bool read_text(TextReader& r, double& out);
  static bool read_value(ValueReader& c, const Value& v, double& out);
  static void write(std::string& out, double v) { append_f64(out, v); }
  static Value to_value(double v) { return std::isfinite(v) ? Value(v) : Value(); }
};

template <>
struct Codec<float> {
  static bool read_text(TextReader& r, float& out);
  static bool read_value(ValueReader& c, const Value& v, float& out);
  static void write(std::string& out, float v) { append_f32(out, v); }
  static Value to_value(float v) { return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(); }
};

// Integers: the number read, range-checked against [min, max] of the type.
namespace detail {
bool read_int_text(TextReader& r, bool is_signed, std::int64_t min, std::uint64_t max,
                   std::string_view expected, std::uint64_t& u, std::int64_t& i);
bool read_int_value(ValueReader& c, const Value& v, bool is_signed, std::int64_t min,
                    std::uint64_t max, std::string_view expected, std::uint64_t& u,
                    std::int64_t& i);
template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static constexpr bool kSigned = std::is_signed_v<T>;
  static bool read_text(TextReader& r, T& out) {
    std::uint64_t u = 0;
    std::int64_t i = 0;
    if (!detail::read_int_text(r, kSigned, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                               static_cast<std::uint64_t>(std::numeric_limits<T>::max()),
                               detail::int_name<T>(), u, i))
      return false;
    out = kSigned ? static_cast<T>(i) : static_cast<T>(u);
    return true;
  }
  static bool read_value(ValueReader& c, const Value& v, T& out) {
    std::uint64_t u = 0;
    std::int64_t i = 0;
    if (!detail::read_int_value(c, v, kSigned, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                                static_cast<std::uint64_t>(std::numeric_limits<T>::max()),
                                detail::int_name<T>(), u, i))
      return false;
    out = kSigned ? static_cast<T>(i) : static_cast<T>(u);
    return true;
  }
  static void write(std::string& out, T v) { out += std::to_string(v); }
  static Value to_value(T v) {
    if constexpr (kSigned) {
      if (v < 0) return Value(static_cast<std::int64_t>(v));
    }
    return Value(static_cast<std::uint64_t>(v));
  }
};

// ---------------------------------------------------------------- enums

namespace detail {
// Word → position, or -1.
int find_word(std::string_view word, const std::string_view* words, std::size_t n);
bool read_enum_text(TextReader& r, const std::string_view* words, std::size_t n, int& out);
bool read_enum_value(ValueReader& c, const Value& v, const std::string_view* words,
                     std::size_t n, int& out);
}  // namespace detail

template <IsEnum E>
inline constexpr auto kEnumWords = json_enum_words(Tag<E>{});

template <IsEnum E>
constexpr const auto& enum_words() {
  return kEnumWords<E>;
}

// The word of a variant (also the bare text of a database column).
template <IsEnum E>
std::string_view enum_text(E e) {
  const auto& w = enum_words<E>();
  auto k = static_cast<std::size_t>(e);
  return k < w.size() ? w[k] : std::string_view();
}

// The variant of an exact word, or the "unknown variant" error.
template <IsEnum E>
Result<E> enum_parse(std::string_view word) {
  const auto& w = enum_words<E>();
  int k = detail::find_word(word, w.data(), w.size());
  if (k < 0) return read_error(unknown_variant(word, w.data(), w.size()));
  return static_cast<E>(k);
}

template <IsEnum E>
struct Codec<E> {
  static bool read_text(TextReader& r, E& out) {
    const auto& w = enum_words<E>();
    int k = 0;
    if (!detail::read_enum_text(r, w.data(), w.size(), k)) return false;
    out = static_cast<E>(k);
    return true;
  }
  static bool read_value(ValueReader& c, const Value& v, E& out) {
    const auto& w = enum_words<E>();
    int k = 0;
    if (!detail::read_enum_value(c, v, w.data(), w.size(), k)) return false;
    out = static_cast<E>(k);
    return true;
  }
  static void write(std::string& out, E v) {
    out += '"';
    out += enum_text(v);
    out += '"';
  }
  static Value to_value(E v) { return Value(std::string(enum_text(v))); }
};

// ---------------------------------------------------------------- containers

// Three-state member of a patch record: key absent (leave unchanged), null
// (clear), or a value (set).
template <class T>
struct Patch {
  enum class State : std::uint8_t { absent, clear, set };
  State state = State::absent;
  T value{};

  bool given() const { return state != State::absent; }
  bool is_clear() const { return state == State::clear; }
  bool is_set() const { return state == State::set; }
  bool operator==(const Patch&) const = default;
};

template <class X>
struct Codec<std::optional<X>> {
  static bool read_text(TextReader& r, std::optional<X>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    return Codec<X>::read_text(r, out.emplace());
  }
  static bool read_value(ValueReader& c, const Value& v, std::optional<X>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<X>::read_value(c, v, out.emplace());
  }
  static void write(std::string& out, const std::optional<X>& v) {
    if (v) Codec<X>::write(out, *v);
    else out += "null";
  }
  static Value to_value(const std::optional<X>& v) { return v ? Codec<X>::to_value(*v) : Value(); }
};

template <class X>
struct Codec<Patch<X>> {
  static bool read_text(TextReader& r, Patch<X>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == 'n') {
      r.eat();
      out.state = Patch<X>::State::clear;
      return r.parse_ident("ull");
    }
    out.state = Patch<X>::State::set;
    return Codec<X>::read_text(r, out.value);
  }
  static bool read_value(ValueReader& c, const Value& v, Patch<X>& out) {
    if (v.is_null()) {
      out.state = Patch<X>::State::clear;
      return true;
    }
    out.state = Patch<X>::State::set;
    return Codec<X>::read_value(c, v, out.value);
  }
  static void write(std::string& out, const Patch<X>& v) {
    if (v.is_set()) Codec<X>::write(out, v.value);
    else out += "null";
  }
  static Value to_value(const Patch<X>& v) { return v.is_set() ? Codec<X>::to_value(v.value) : Value(); }
};

template <class X>
struct Codec<std::vector<X>> {
  static bool read_text(TextReader& r, std::vector<X>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '[') return r.invalid_type_here("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    TextReader::Walk w;
    while (r.next_item(w)) {
      if (!Codec<X>::read_text(r, out.emplace_back())) break;
    }
    if (!r.end_array()) return r.fix();
    return true;
  }
  static bool read_value(ValueReader& c, const Value& v, std::vector<X>& out) {
    if (!v.is_array()) return c.fail(invalid_type(describe(v), "a sequence"));
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
      if (!Codec<X>::read_value(c, item, out.emplace_back())) return false;
    }
    return true;
  }
  static void write(std::string& out, const std::vector<X>& v) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ',';
      first = false;
      Codec<X>::write(out, item);
    }
    out += ']';
  }
  static Value to_value(const std::vector<X>& v) {
    Value a = Value::array();
    for (const auto& item : v) a.push_back(Codec<X>::to_value(item));
    return a;
  }
};

template <class X>
struct Codec<std::map<std::string, X>> {
  using M = std::map<std::string, X>;
  static bool read_text(TextReader& r, M& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.invalid_type_here("a map");
    if (!r.begin_object()) return false;
    out.clear();
    TextReader::Walk w;
    std::string key;
    while (r.next_key(w, key)) {
      if (!r.colon()) break;
      X item{};
      if (!Codec<X>::read_text(r, item)) break;
      out.insert_or_assign(key, std::move(item));
    }
    if (!r.end_object()) return r.fix();
    return true;
  }
  static bool read_value(ValueReader& c, const Value& v, M& out) {
    if (!v.is_object()) return c.fail(invalid_type(describe(v), "a map"));
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      X item{};
      if (!Codec<X>::read_value(c, it.value(), item)) return false;
      out.emplace(it.key(), std::move(item));
    }
    return true;
  }
  static void write(std::string& out, const M& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v) {
      if (!first) out += ',';
      first = false;
      append_quoted(out, k);
      out += ':';
      Codec<X>::write(out, item);
    }
    out += '}';
  }
  static Value to_value(const M& v) {
    Value o = Value::object();
    for (const auto& [k, item] : v) o[k] = Codec<X>::to_value(item);
    return o;
  }
};

// ---------------------------------------------------------------- records

enum FieldFlags : unsigned {
  Required = 0,
  Default = 1u << 0,     // absent → member initializer; may end the array form early
  OmitIfNone = 1u << 1,  // an unset optional is not written
};

struct FieldDesc {
  std::string_view key;
  std::string_view alias;
  unsigned flags = 0;
  bool absent_ok = false;  // optional and three-state members: absent is fine
  bool (*read_text)(TextReader&, void*) = nullptr;
  bool (*read_value)(ValueReader&, const Value&, void*) = nullptr;
  void (*write)(std::string&, const void*) = nullptr;
  Value (*to_value)(const void*) = nullptr;
  bool (*is_none)(const void*) = nullptr;  // optional members only

  constexpr FieldDesc with_alias(std::string_view a) const {
    FieldDesc f = *this;
    f.alias = a;
    return f;
  }
};

struct RecordDesc {
  std::string name;                // "StageConfig"
  std::string expected;            // "struct StageConfig"
  std::vector<FieldDesc> fields;
  std::vector<std::string> heads;  // `"key":`, with a leading ',' after the first
  std::function<Status(const void*)> check;
};

RecordDesc make_record_desc(std::string_view name, std::initializer_list<FieldDesc> fields,
                            std::function<Status(const void*)> check);

bool read_record_text(TextReader& r, const RecordDesc& d, void* obj);
bool read_record_value(ValueReader& c, const Value& v, const RecordDesc& d, void* obj);
void write_record(std::string& out, const RecordDesc& d, const void* obj);
Value record_to_value(const RecordDesc& d, const void* obj);

namespace detail {
template <class C, class F>
C member_class(F C::*);
template <class C, class F>
F member_type(F C::*);
template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class T>
struct IsPatch : std::false_type {};
template <class X>
struct IsPatch<Patch<X>> : std::true_type {};

template <auto MP, auto Reader>
struct FieldOps {
  using C = decltype(member_class(MP));
  using F = decltype(member_type(MP));
  static bool read_text(TextReader& r, void* o) {
    F& f = static_cast<C*>(o)->*MP;
    if constexpr (Reader == nullptr) {
      return Codec<F>::read_text(r, f);
    } else {
      Value v;
      if (!r.parse_value(v)) return false;
      Status st = Reader(static_cast<const Value&>(v), f);
      if (!st) {
        r.fail(st.error().message);
        return r.fix();
      }
      return true;
    }
  }
  static bool read_value(ValueReader& c, const Value& v, void* o) {
    F& f = static_cast<C*>(o)->*MP;
    if constexpr (Reader == nullptr) {
      return Codec<F>::read_value(c, v, f);
    } else {
      Status st = Reader(v, f);
      if (!st) return c.fail(st.error().message);
      return true;
    }
  }
  static void write(std::string& out, const void* o) {
    Codec<F>::write(out, static_cast<const C*>(o)->*MP);
  }
  static Value to_value(const void* o) { return Codec<F>::to_value(static_cast<const C*>(o)->*MP); }
  static bool is_none(const void* o) {
    const F& f = static_cast<const C*>(o)->*MP;
    if constexpr (IsOptional<F>::value) return !f.has_value();
    else if constexpr (IsPatch<F>::value) return !f.is_set();
    else return false;
  }
};
}  // namespace detail

// One row of a field table: the member, its JSON key and reading flags.
template <auto MP, auto Reader = nullptr>
constexpr FieldDesc field(std::string_view key, unsigned flags = Required) {
  using F = decltype(detail::member_type(MP));
  using Ops = detail::FieldOps<MP, Reader>;
  FieldDesc d;
  d.key = key;
  d.flags = flags;
  d.absent_ok = detail::IsOptional<F>::value || detail::IsPatch<F>::value;
  d.read_text = &Ops::read_text;
  d.read_value = &Ops::read_value;
  d.write = &Ops::write;
  d.to_value = &Ops::to_value;
  d.is_none = &Ops::is_none;
  return d;
}

template <class T>
RecordDesc record(std::string_view name, std::initializer_list<FieldDesc> fields,
                  Status (*check)(const T&) = nullptr) {
  std::function<Status(const void*)> fn;
  if (check) fn = [check](const void* p) { return check(*static_cast<const T*>(p)); };
  return make_record_desc(name, fields, std::move(fn));
}

template <IsRecord T>
struct Codec<T> {
  // A nested record starts from its own defaults, not from the default that
  // the enclosing record gives the member.
  static bool read_text(TextReader& r, T& out) {
    out = T{};
    return read_record_text(r, json_record(Tag<T>{}), &out);
  }
  static bool read_value(ValueReader& c, const Value& v, T& out) {
    out = T{};
    return read_record_value(c, v, json_record(Tag<T>{}), &out);
  }
  static void write(std::string& out, const T& v) { write_record(out, json_record(Tag<T>{}), &v); }
  static Value to_value(const T& v) { return record_to_value(json_record(Tag<T>{}), &v); }
};

// ---------------------------------------------------------------- entry points

template <class T>
Result<T> read_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read_text(r, out) || !r.end_of_text()) return read_error(r.error_text());
  return out;
}

template <class T>
Result<T> read_value(const Value& v) {
  ValueReader c;
  T out{};
  if (!Codec<T>::read_value(c, v, out)) return read_error(std::move(c.error));
  return out;
}

template <class T>
void append_text(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string to_text(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

// ---------------------------------------------------------------- registry

// Every registered record and enumeration, by name: `corvane-dev record`
// reads and writes them, and the round-trip test runs over all of them.
struct RegisteredType {
  std::string name;
  Result<std::string> (*text_to_text)(std::string_view) = nullptr;  // read text, write text
  Result<std::string> (*value_to_text)(const Value&) = nullptr;     // read value, write text
  Result<Value> (*text_to_value)(std::string_view) = nullptr;      // read text, value form
  std::string (*default_text)() = nullptr;
  Value (*default_value)() = nullptr;
};

void register_type(RegisteredType t);
const std::map<std::string, RegisteredType>& registered_types();
const RegisteredType* find_registered(std::string_view name);

template <class T>
struct Registration {
  explicit Registration(std::string_view name) {
    RegisteredType t;
    t.name = std::string(name);
    t.text_to_text = [](std::string_view s) -> Result<std::string> {
      CV_TRY(v, read_text<T>(s));
      return to_text(v);
    };
    t.value_to_text = [](const Value& s) -> Result<std::string> {
      CV_TRY(v, read_value<T>(s));
      return to_text(v);
    };
    t.text_to_value = [](std::string_view s) -> Result<Value> {
      CV_TRY(v, read_text<T>(s));
      return to_value(v);
    };
    t.default_text = [] { return to_text(T{}); };
    t.default_value = [] { return to_value(T{}); };
    register_type(std::move(t));
  }
};

}  // namespace corvane::json

// Declares the field table of record T (in T's namespace, after T).
#define CORVANE_JSON_RECORD(T) \
  const ::corvane::json::RecordDesc& json_record(::corvane::json::Tag<T>)

// Defines the field table of record T (in T's namespace, in a .cpp).
#define CORVANE_JSON_FIELDS(T, NAME, ...)                                         \
  const ::corvane::json::RecordDesc& json_record(::corvane::json::Tag<T>) {       \
    static const ::corvane::json::RecordDesc d = ::corvane::json::record<T>(NAME, {__VA_ARGS__}); \
    return d;                                                                     \
  }

// Same, with a rule check run after every successful read: Status fn(const T&).
#define CORVANE_JSON_FIELDS_CHECKED(T, NAME, CHECK, ...)                          \
  const ::corvane::json::RecordDesc& json_record(::corvane::json::Tag<T>) {       \
    static const ::corvane::json::RecordDesc d =                                  \
        ::corvane::json::record<T>(NAME, {__VA_ARGS__}, CHECK);                   \
    return d;                                                                     \
  }

// Enumeration words in declaration order (in the enum's namespace).
#define CORVANE_JSON_ENUM(E, ...)                                   \
  constexpr auto json_enum_words(::corvane::json::Tag<E>) {         \
    return std::to_array<std::string_view>({__VA_ARGS__});          \
  }

// Registers T under its name for `corvane-dev record` and the round-trip
// test (once, in the .cpp that holds its field table or enum).
#define CORVANE_JSON_REGISTER(T) \
  static const ::corvane::json::Registration<T> CV_CONCAT(cv_json_reg_, __LINE__) { #T }
