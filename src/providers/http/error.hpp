#pragma once
// How a request on the provider HTTP client failed, before or instead of an
// answer. Descriptions are in the interface language of the moment the
// request failed and never hold the request address (a key may sit in its
// query); `url` is kept apart so that a description taken from elsewhere can
// still be cleaned of it.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

struct HttpError {
  enum class Kind {
    timeout,  // connecting, sending or waiting for data took too long
    connect,  // the connection could not be made (refused, unreachable, TLS handshake)
    body,     // the body broke off, could not be decoded, or was too long
    request,  // anything else: the request could not be built or sent, a redirect
  };
  Kind kind = Kind::request;
  std::string description;
  std::string url;  // the request's address, never shown
  // A request that acts went out whole and no answer came back: the server
  // may have carried it out, and it is not known not to have.
  bool may_have_run = false;

  static HttpError timeout(std::string d) { return {Kind::timeout, std::move(d), {}}; }
  static HttpError connect(std::string d) { return {Kind::connect, std::move(d), {}}; }
  static HttpError body(std::string d) { return {Kind::body, std::move(d), {}}; }
  static HttpError request(std::string d) { return {Kind::request, std::move(d), {}}; }

  // The description with every copy of `url` taken out.
  std::string description_without_url() const;
};

// A value or the HttpError that explains why there is none.
template <typename T>
class [[nodiscard]] HttpResult {
 public:
  HttpResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  HttpResult(HttpError e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  HttpError& error() & { assert(!ok()); return std::get<1>(v_); }
  const HttpError& error() const& { assert(!ok()); return std::get<1>(v_); }
  HttpError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }

 private:
  std::variant<T, HttpError> v_;
};

}  // namespace corvane
