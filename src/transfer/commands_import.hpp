#pragma once
// The first step of an import: transfer_peek (the header only),
// transfer_inspect (read, verify, stage and plan under a new token) and
// transfer_cancel (the staged import discarded).
#include <optional>
#include <string>

#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "runtime/runtime.hpp"

namespace corvane::transfer {

boost::asio::awaitable<Result<BackupFileInfo>> transfer_peek(App app, runtime::Runtime& rt, std::string path);
boost::asio::awaitable<Result<ImportPreview>> transfer_inspect(App app, runtime::Runtime& rt, std::string path,
                                                              std::optional<std::string> password);
boost::asio::awaitable<Status> transfer_cancel(App app, runtime::Runtime& rt, std::string token);

}  // namespace corvane::transfer
