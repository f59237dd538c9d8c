// The inspection commands. Inspect holds the one transfer permit from before
// it empties the pending-import slot until after it stored its result;
// peek and cancel take no permit.
#include "transfer/commands_import.hpp"

#include <openssl/crypto.h>

#include <system_error>

#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "transfer/blocking.hpp"
#include "transfer/bundle/plan.hpp"
#include "transfer/staged_import.hpp"

namespace corvane::transfer {

namespace {

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

// What the pool work hands back. The preview goes to the caller, while staged owns the folder
// until the pending slot takes it.
struct Inspected {
  ImportPreview preview;
  std::unique_ptr<StagedImport> staged;
};

// Does nothing harmful on an absent or already wiped password, so the overlapping calls in
// transfer_inspect are fine.
void password_wipe(std::optional<std::string>& password) {
  if (password && !password->empty()) OPENSSL_cleanse(password->data(), password->size());
  password.reset();
}

}  // namespace

// Needs no application state, so it also answers when app.state is null or an inspection is
// running.
boost::asio::awaitable<Result<BackupFileInfo>> transfer_peek(App app, runtime::Runtime& rt, std::string path) {
  (void)app;
  co_return co_await transfer_on_blocking_pool<BackupFileInfo>(
      rt, [path = std::move(path)]() -> Result<BackupFileInfo> { return bundle_peek_header(path); });
}

// Stages the bundle and plans its import on the blocking pool, then stores the staged part under
// the token that the preview carries. That token also names the staging folder and is what
// transfer_cancel expects.
boost::asio::awaitable<Result<ImportPreview>> transfer_inspect(App app, runtime::Runtime& rt, std::string path,
                                                              std::optional<std::string> password) {
  if (!app.state) {
    password_wipe(password);
    co_return state_missing();
  }
  auto permit = app.state->transfer_guard.try_acquire();
  if (!permit) {
    password_wipe(password);
    co_return transfer_busy_error();
  }
  // Comes before the staging root is deleted below; otherwise the slot could still hold an import
  // whose files are gone.
  pending_import_clear(*app.state);
  // Shared so that both the pool work and this coroutine can reach the password and wipe it.
  auto secret = std::make_shared<std::optional<std::string>>(std::move(password));
  password_wipe(password);
  auto done = co_await transfer_on_blocking_pool<Inspected>(
      rt, [app, path = std::move(path), secret]() -> Result<Inspected> {
        // Runs on every exit from the lambda, including the early returns inside CV_TRY.
        struct Wipe {
          std::optional<std::string>& pw;
          ~Wipe() { password_wipe(pw); }
        } wipe{*secret};
        auto& state = *app.state;
        std::string token = import_token_new();
        const auto root = import_staging_root(state.dirs);
        {
          std::error_code ignored;
          // Clears what earlier inspections left. The permit keeps another inspection from staging
          // here meanwhile.
          std::filesystem::remove_all(root, ignored);
        }
        events_emit_transfer_progress(app, TransferProgress{i18n::tr(texts::kPhaseReadingChecking), std::nullopt});
        std::optional<std::string_view> pw;
        // An absent password stays absent, while an empty one is passed on as an empty view. The
        // view points into *secret, so it must not be used after the wipe.
        if (*secret) pw = **secret;
        CV_TRY(staged, bundle_read_verify(path, pw, root / token));
        // From here the holder owns the folder, so it has to exist before the plan can fail.
        auto holder = std::make_unique<StagedImport>(std::move(staged));
        // A failed plan drops the holder, which deletes its folder.
        CV_TRY(preview, bundle_import_plan(*state.db, state.vault, state.dirs, holder->staged()));
        preview.token = std::move(token);
        return Inspected{std::move(preview), std::move(holder)};
      });
  // If the lambda never ran, neither did its own wipe.
  password_wipe(*secret);
  if (!done) co_return std::move(done).error();
  auto inspected = std::move(done).value();
  // The token is read here, so the preview may be moved out only afterwards.
  pending_import_put(*app.state, std::move(inspected.staged), inspected.preview.token);
  co_return std::move(inspected.preview);
}

boost::asio::awaitable<Status> transfer_cancel(App app, runtime::Runtime& rt, std::string token) {
  (void)rt;
  if (!app.state) co_return Status{};
  // The caller gets success whatever the token matched.
  pending_import_cancel(*app.state, token);
  co_return Status{};
}

namespace {
const commands::AsyncCommandRegistration reg_peek{"transfer_peek", transfer_peek};
const commands::AsyncCommandRegistration reg_inspect{"transfer_inspect", transfer_inspect};
const commands::AsyncCommandRegistration reg_cancel{"transfer_cancel", transfer_cancel};
}  // namespace

}  // namespace corvane::transfer
