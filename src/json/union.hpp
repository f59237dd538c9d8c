#pragma once
// Internally tagged unions: a std::variant of records told apart by a tag key
// ("kind" or "type") that stands anywhere among the record's own keys.
//
//   struct SelectIds { std::vector<std::string> ids; ... };   // each a record,
//   CORVANE_JSON_FIELDS(SelectIds, "variant CallSelection::Ids", ...)  // named so
//   using CallSelection = std::variant<SelectIds, SelectFilter, SelectCallers>;
//   CORVANE_JSON_UNION(CallSelection, "CallSelection", "kind", "ids", "filter", "callers")
//
// Words pair with the alternatives in order. Reading takes the whole object
// first, finds the tag ("missing field `kind`" without it), then reads the
// chosen record from the same object. Writing puts the tag first.
#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "json/record.hpp"

namespace corvane::json {

template <std::size_t N>
struct UnionInfo {
  std::string_view name;  // "CallSelection"
  std::string_view tag;   // "kind"
  std::array<std::string_view, N> words;
};

template <class V>
concept IsUnion = requires { json_union_info(Tag<V>{}); };

namespace detail {
// The position of the tag word of object v among `words`.
bool union_word(ValueReader& c, const Value& v, std::string_view name, std::string_view tag,
                const std::string_view* words, std::size_t n, int& k);
}  // namespace detail

template <class... Vs>
  requires IsUnion<std::variant<Vs...>>
struct Codec<std::variant<Vs...>> {
  using V = std::variant<Vs...>;
  static constexpr auto kInfo = json_union_info(Tag<V>{});
  static_assert(kInfo.words.size() == sizeof...(Vs), "one word per alternative");

  template <std::size_t... I>
  static bool read_alt(ValueReader& c, const Value& v, V& out, std::size_t k,
                       std::index_sequence<I...>) {
    bool ok = false;
    // Reads the k-th alternative; the fold only stops at it.
    static_cast<void>(
        ((k == I ? (ok = Codec<std::variant_alternative_t<I, V>>::read_value(c, v, out.template emplace<I>()),
                    true)
                 : false) ||
         ...));
    return ok;
  }
  static bool read_value(ValueReader& c, const Value& v, V& out) {
    int k = 0;
    if (!detail::union_word(c, v, kInfo.name, kInfo.tag, kInfo.words.data(), kInfo.words.size(), k))
      return false;
    return read_alt(c, v, out, static_cast<std::size_t>(k), std::index_sequence_for<Vs...>{});
  }
  static bool read_text(TextReader& r, V& out) {
    Value v;
    if (!r.parse_value(v)) return false;
    ValueReader c;
    if (!read_value(c, v, out)) {
      r.fail(std::move(c.error));
      return r.fix();
    }
    return true;
  }
  static void write(std::string& out, const V& v) {
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          std::string body;
          Codec<A>::write(body, alt);
          out += '{';
          append_quoted(out, kInfo.tag);
          out += ':';
          append_quoted(out, kInfo.words[v.index()]);
          if (body.size() > 2) {
            out += ',';
            out.append(body, 1, std::string::npos);
          } else {
            out += '}';
          }
        },
        v);
  }
  static Value to_value(const V& v) {
    Value o = std::visit(
        [](const auto& alt) { return Codec<std::decay_t<decltype(alt)>>::to_value(alt); }, v);
    o[std::string(kInfo.tag)] = std::string(kInfo.words[v.index()]);
    return o;
  }
};

}  // namespace corvane::json

// The tag key and the words of union V (a std::variant), in V's namespace.
#define CORVANE_JSON_UNION(V, NAME, TAG, ...)                                              \
  constexpr ::corvane::json::UnionInfo<std::variant_size_v<V>> json_union_info(            \
      ::corvane::json::Tag<V>) {                                                           \
    return {NAME, TAG, {__VA_ARGS__}};                                                     \
  }
