/*
 * Resolves an object's tag to the index of its alternative, reporting each way this can fail
 * through the reader with its own message.
 */
#include "json/union.hpp"

namespace corvane::json::detail {

bool union_word(ValueReader& c, const Value& v, std::string_view name, std::string_view tag,
                const std::string_view* words, std::size_t n, int& k) {
  if (!v.is_object())
    return c.fail(invalid_type(describe(v), "internally tagged enum " + std::string(name)));
  auto it = v.find(std::string(tag));
  if (it == v.end()) return c.fail("missing field `" + std::string(tag) + "`");
  if (!it->is_string()) return c.fail(invalid_type(describe(*it), "variant identifier"));
  const auto& word = it->get_ref<const std::string&>();
  k = find_word(word, words, n);
  // k is already negative here, so a caller may use it only after a true return.
  if (k < 0) return c.fail(unknown_variant(word, words, n));
  return true;
}

}  // namespace corvane::json::detail
