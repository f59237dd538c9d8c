/*
 * Keeps the interface language, fake-server routes and coroutine waits of the transport tests in
 * one place.
 */
#pragma once
// Shared bits of the transport tests.
#include <nlohmann/json.hpp>

#include "i18n/language.hpp"
#include "runtime/runtime.hpp"

namespace corvane::transport_test {

struct LangScope {
  explicit LangScope(std::uint8_t lang) { ui_language_set(lang); }
  // Goes back to Ro, not to the previous language, so scopes must not nest.
  ~LangScope() { ui_language_set(UiLanguage::Ro); }
};

// A fakeprov route.
inline nlohmann::json route(std::string method, std::string path, nlohmann::json extra) {
  extra["method"] = std::move(method);
  extra["path"] = std::move(path);
  return extra;
}

template <typename T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> body) {
  // Blocks the calling thread until the coroutine ends.
  return rt.spawn(std::move(body)).wait();
}

}  // namespace corvane::transport_test
