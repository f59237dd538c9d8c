#pragma once
// The transfer commands' rule for work on the blocking pool: an exception or
// a cancellation of the work becomes the interrupted error.
#include <exception>
#include <string>

#include "base/result.hpp"
#include "runtime/runtime.hpp"
#include "transfer/commands_export.hpp"

namespace corvane::transfer {

template <class T, class F>
boost::asio::awaitable<Result<T>> transfer_on_blocking_pool(runtime::Runtime& rt, F work) {
  std::string what;
  try {
    auto op = rt.spawn_blocking(std::move(work));
    co_return co_await std::move(op);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown";
  }
  co_return transfer_interrupted_error(what);
}

}  // namespace corvane::transfer
