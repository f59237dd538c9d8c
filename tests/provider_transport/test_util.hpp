#pragma once
// Shared bits of the transport tests.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "i18n/language.hpp"
#include "runtime/runtime.hpp"

namespace corvane::transport_test {

struct LangScope {
  explicit LangScope(std::uint8_t lang) { ui_language_set(lang); }
  ~LangScope() { ui_language_set(UiLanguage::Ro); }
};

// A loopback port bound once and never listened on: connecting is refused.
inline std::uint16_t refusing_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A fakeprov route.
inline nlohmann::json route(std::string method, std::string path, nlohmann::json extra) {
  extra["method"] = std::move(method);
  extra["path"] = std::move(path);
  return extra;
}

template <typename T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> body) {
  return rt.spawn(std::move(body)).wait();
}

}  // namespace corvane::transport_test
