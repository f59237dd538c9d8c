#pragma once
// The command table: the 154 named commands the interface calls, their
// argument keys (in reading order) and context values, and the handlers that
// their owners register. A command whose owner has not registered a handler
// stays in the table and answers a `coming_soon` error.
//
// An owner registers a typed body in its own file:
//   static const commands::CommandRegistration reg{"call_get",
//       [](const App& app, std::string id) -> Result<CallRecord> { ... }};
// The parameters after the App are read from the argument object by the
// table's keys, in order; a std::optional parameter may be left out.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "platform/shell/shell_host.hpp"

namespace corvane::commands {

struct CommandSpec {
  std::string_view name;
  std::uint8_t owner;  // the subsystem that carries out the body
  std::vector<std::string_view> args;
  std::string_view context;  // letters of A (application), S (state), U (updater)
};

// Every command, in table order.
std::span<const CommandSpec> command_specs();
// The spec of a name compared byte for byte; none when not in the table.
const CommandSpec* command_find(std::string_view name);

// The argument object as the handler receives it.
using Args = json::Value;
// An answer that is already JSON text (a body that fixes its own key order).
struct JsonText {
  std::string text;
};

// A handler reads its own arguments and answers with the JSON text.
using Handler = std::function<Result<std::string>(const App& app, const Args& args)>;

// Installs the handler of a table command. False (and nothing installed)
// for a name outside the table or one that already has a handler.
bool command_register_raw(std::string_view name, Handler handler);
bool command_has_handler(std::string_view name);
// Puts a handler in place of the one installed (none: removes it) and
// returns the one it replaced. For tests of the dispatch itself.
Handler command_replace_for_tests(std::string_view name, Handler handler);

// The shell's texts.
std::string command_not_found_text(std::string_view name);
std::string command_invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
AppError command_not_found_error(std::string_view name);
AppError command_invalid_args_error(std::string_view key, std::string_view command, std::string_view reason);

// Hands the call to its command: false at once when the name is not in the
// table (the call is left untouched for the shell to refuse); else the
// command runs as its own task (app.spawn, or here when there is none) and
// answers through call.reply, and true is returned without waiting.
bool command_dispatch(const App& app, shell::CommandCall& call);

// The handler to install in the shell: dispatches, and answers a name
// outside the table with "Command {} not found".
shell::CommandHandler command_shell_handler(App app);

// Runs one command and waits for its answer (tools and tests).
Result<std::string> command_run(const App& app, std::string_view name, std::string_view args_json);

// --- typed registration -------------------------------------------------

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
// The parameters after the first (the App).
template <class C, class R, class First, class... A>
struct Signature<R (C::*)(First, A...) const> {
  using Ret = R;
  using Params = std::tuple<std::decay_t<A>...>;
};
template <class R, class First, class... A>
struct Signature<R (*)(First, A...)> {
  using Ret = R;
  using Params = std::tuple<std::decay_t<A>...>;
};

// Reads one parameter by key; the reason text on failure.
template <class T>
bool read_arg(const Args& args, std::string_view command, std::string_view key, T& out, std::string& reason) {
  const Args* member = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) member = &*it;
  }
  if (!member) {
    if constexpr (IsOptional<T>::value) {
      out.reset();
      return true;
    }
    reason = "command " + std::string(command) + " missing required key " + std::string(key);
    return false;
  }
  auto r = json::read_value<T>(*member);
  if (!r) {
    reason = r.error().message;
    return false;
  }
  out = std::move(r).value();
  return true;
}

template <class R>
std::string answer_text(const R& value) {
  if constexpr (std::is_same_v<R, json::Value>) {
    return json::dump(value);
  } else if constexpr (std::is_same_v<R, JsonText>) {
    return value.text;
  } else if constexpr (std::is_same_v<R, std::nullptr_t> || std::is_same_v<R, std::monostate>) {
    return "null";
  } else {
    return json::to_text(value);
  }
}

}  // namespace detail

namespace detail {

// Reads the parameters by the table's keys, in order; the error of the first
// key that fails.
template <class Params>
std::optional<AppError> read_params(const Args& args, const std::string& command, const std::vector<std::string>& keys,
                                    Params& params) {
  constexpr std::size_t n = std::tuple_size_v<Params>;
  std::optional<AppError> bad;
  auto read = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    std::string reason;
    if (read_arg(args, command, keys[I], std::get<I>(params), reason)) return true;
    bad = command_invalid_args_error(keys[I], command, reason);
    return false;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(true && ... && read(std::integral_constant<std::size_t, I>{}));
  }(std::make_index_sequence<n>{});
  return bad;
}

// The JSON text of a body's result (`null` for a Status).
template <class R>
Result<std::string> result_text(R result) {
  if (!result) return std::move(result).error();
  if constexpr (std::is_same_v<R, Status>) {
    return std::string("null");
  } else {
    return answer_text(result.value());
  }
}

}  // namespace detail

template <class F>
bool command_register(std::string_view name, F fn) {
  using Sig = detail::Signature<std::decay_t<F>>;
  using Params = typename Sig::Params;
  constexpr std::size_t n = std::tuple_size_v<Params>;
  const CommandSpec* spec = command_find(name);
  if (!spec || spec->args.size() != n) return false;
  const std::string command(name);
  std::vector<std::string> keys(spec->args.begin(), spec->args.end());
  return command_register_raw(name, [fn, command, keys](const App& app, const Args& args) -> Result<std::string> {
    Params params;
    if (auto bad = detail::read_params(args, command, keys, params)) return *bad;
    auto result = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return fn(app, std::move(std::get<I>(params))...);
    }(std::make_index_sequence<n>{});
    return detail::result_text(std::move(result));
  });
}

// Registers at load time, from the owner's own file.
struct CommandRegistration {
  template <class F>
  CommandRegistration(std::string_view name, F fn) {
    registered = command_register(name, std::move(fn));
  }
  bool registered = false;
};

namespace texts {
extern const i18n::Text kNotBuiltYet;
extern const i18n::Text kCommandFailed;
}  // namespace texts

}  // namespace corvane::commands
