// The command `telnyx_list_numbers`: every number of the connected Telnyx
// account for the import picker, each saying whether a stored number has
// its id. Reads only; the database before the carrier, never across it.
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "models/results/command_lists.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/helpers.hpp"
#include "telephony/telnyx/calls.hpp"

namespace corvane::telnyx {
namespace {

Async<Result<std::vector<TelnyxNumberItem>>> telnyx_list_numbers(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  auto load = rt.spawn_blocking(
      [&state] { return telnyx_client_load(*state->db, state->vault, state->providers->http()); });
  auto client = co_await std::move(load);
  if (!client) co_return std::move(client).error();
  if (!client.value()) co_return telnyx_missing_key_error();
  auto stored_op = rt.spawn_blocking([&state] { return db::db_numbers_list(*state->db); });
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::move(stored).error();
  numbers::SidSet sids;
  telephony::carrier_numbers_collect(std::move(stored).value(), sids);
  auto list = telnyx_numbers_list(std::move(*client.value()));
  auto listed = co_await std::move(list);
  if (!listed) co_return std::move(listed).error();
  co_return numbers::telnyx_list_entries(std::move(listed).value(), sids);
}

const commands::AsyncCommandRegistration reg_list{"telnyx_list_numbers", telnyx_list_numbers};

}  // namespace
}  // namespace corvane::telnyx
