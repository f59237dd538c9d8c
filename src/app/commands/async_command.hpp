#pragma once
// Asynchronous command bodies: coroutines that run as tasks of the async
// runtime instead of holding a blocking-pool thread while they wait for the
// network. A body gets the application, the runtime it runs on (its vault
// and database steps go to rt.spawn_blocking) and its typed arguments:
//
//   static const commands::AsyncCommandRegistration reg{"provider_test",
//       [](App app, runtime::Runtime& rt, std::string id) -> Async<Result<ProviderTestResult>> { ... }};
//
// Every parameter is taken by value (the coroutine keeps its own copies).
// The dispatch runs the body on the application's runtime (App::runtime);
// without one, on a runtime of the call's own that ends with the call.
#include <boost/asio/awaitable.hpp>

#include "app/commands/command_table.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::commands {

using AsyncHandler =
    std::function<boost::asio::awaitable<Result<std::string>>(App app, runtime::Runtime& rt, Args args)>;

// Installs an asynchronous handler; false (nothing installed) for a name
// outside the table or one that already has a handler of either kind.
bool command_register_async_raw(std::string_view name, AsyncHandler handler);

namespace detail {

template <class F>
struct AsyncSignature : AsyncSignature<decltype(&F::operator())> {};
// The parameters after the App and the runtime.
template <class C, class R, class A0, class A1, class... A>
struct AsyncSignature<R (C::*)(A0, A1, A...) const> {
  using Ret = R;
  using Params = std::tuple<std::decay_t<A>...>;
};
template <class R, class A0, class A1, class... A>
struct AsyncSignature<R (*)(A0, A1, A...)> {
  using Ret = R;
  using Params = std::tuple<std::decay_t<A>...>;
};

template <class Params, class F>
boost::asio::awaitable<Result<std::string>> run_typed(F fn, std::string command, std::vector<std::string> keys,
                                                      App app, runtime::Runtime& rt, Args args) {
  Params params;
  if (auto bad = read_params(args, command, keys, params)) co_return *bad;
  auto op = std::apply([&](auto&... p) { return fn(app, rt, std::move(p)...); }, params);
  auto result = co_await std::move(op);
  co_return result_text(std::move(result));
}

}  // namespace detail

template <class F>
bool command_register_async(std::string_view name, F fn) {
  using Params = typename detail::AsyncSignature<std::decay_t<F>>::Params;
  const CommandSpec* spec = command_find(name);
  if (!spec || spec->args.size() != std::tuple_size_v<Params>) return false;
  std::vector<std::string> keys(spec->args.begin(), spec->args.end());
  return command_register_async_raw(
      name, [fn, command = std::string(name), keys](App app, runtime::Runtime& rt, Args args) {
        return detail::run_typed<Params>(fn, command, keys, std::move(app), rt, std::move(args));
      });
}

// Registers at load time, from the owner's own file.
struct AsyncCommandRegistration {
  template <class F>
  AsyncCommandRegistration(std::string_view name, F fn) {
    registered = command_register_async(name, std::move(fn));
  }
  bool registered = false;
};

}  // namespace corvane::commands
