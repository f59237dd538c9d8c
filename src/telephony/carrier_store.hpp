#pragma once
// What the carrier provisioning flows reach the database through: the
// runtime whose blocking pool runs each store call, and the database. One
// store call at a time, never held across a carrier request.
#include <memory>
#include <utility>

#include "db/lock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::telephony {

struct CarrierStore {
  runtime::Runtime* rt = nullptr;
  std::shared_ptr<db::DbLock> db;

  // Runs `f(db)` on the blocking pool; awaited by the caller.
  template <class F>
  auto run(F f) const {
    return rt->spawn_blocking([db = db, f = std::move(f)]() mutable { return f(*db); });
  }
};

}  // namespace corvane::telephony
