/*
 * Carries either a value or an AppError through return values, so failures travel without
 * exceptions. A function returns a plain value or a plain AppError and the implicit constructors
 * wrap it; the caller tests the result before reading either side. CV_TRY and CV_CHECK automate
 * that test and hand the error on to a caller whose own return type accepts an AppError.
 */
#pragma once
// Result<T>: a value or the AppError that explains why there is none.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/app_error.hpp"

namespace corvane {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Lets a function return anything T can be built from, such as a string literal for
  // Result<std::string>. AppError and Result itself are excluded so that a T constructible from
  // nearly everything can't swallow an error or a copied Result as its value.
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, AppError> &&
                                                    !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  Result(AppError e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  // Tells success, not the value: a Result<bool> holding false still tests true.
  explicit operator bool() const { return ok(); }

  // Check ok() first. With asserts compiled out, reading the wrong side makes std::get throw
  // std::bad_variant_access.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  AppError& error() & { assert(!ok()); return std::get<1>(v_); }
  const AppError& error() const& { assert(!ok()); return std::get<1>(v_); }
  AppError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& { return ok() ? value() : T(std::forward<U>(fallback)); }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError e) : err_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  AppError& error() & { assert(!ok()); return err_; }
  const AppError& error() const& { assert(!ok()); return err_; }
  AppError&& error() && { assert(!ok()); return std::move(err_); }

 private:
  // Default-constructed and meaningless while failed_ is false.
  AppError err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace corvane

// Propagates a failure from an expression yielding Result<T>:
//   CV_TRY(row, read_row(c));   // declares `row` as T
//   CV_CHECK(write_row(c));     // for Result<void>
#define CV_CONCAT2(a, b) a##b
#define CV_CONCAT(a, b) CV_CONCAT2(a, b)
// Expands to several statements, because `var` has to outlive the macro. It can't be the body of
// an if without braces.
#define CV_TRY(var, expr)                                        \
  auto CV_CONCAT(cv_try_, __LINE__) = (expr);                    \
  if (!CV_CONCAT(cv_try_, __LINE__)) return std::move(CV_CONCAT(cv_try_, __LINE__)).error(); \
  auto var = std::move(CV_CONCAT(cv_try_, __LINE__)).value()
// The do/while makes this a single statement and keeps cv_check_ in its own scope, so repeated
// checks don't collide.
#define CV_CHECK(expr)                                           \
  do {                                                           \
    auto cv_check_ = (expr);                                     \
    if (!cv_check_) return std::move(cv_check_).error();         \
  } while (0)
