// transfer_estimate and transfer_export: both run their work on the blocking
// pool; the export takes the one transfer permit without waiting and gives
// it back when its work has ended (or its task is dropped).
#include "transfer/commands_export.hpp"

#include <cmath>

#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "runtime/runtime.hpp"
#include "transfer/blocking.hpp"
#include "transfer/crypto.hpp"
#include "transfer/export.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kTransferBusy, "transfer.busy", "Un export sau import e deja în curs.",
             "An export or import is already in progress.", "Un'esportazione o importazione è già in corso.",
             "Ya hay una exportación o importación en curso.");
CORVANE_TEXT(kTransferInterrupted, "transfer.interrupted", "operație întreruptă: {}", "operation interrupted: {}",
             "operazione interrotta: {}", "operación interrumpida: {}");
}  // namespace texts

// Export is fixed at 64 MiB, 3 passes, 4 lanes.
constexpr KdfParams kExportKdf{65536, 3, 4};

std::string export_path_with_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  std::string out(path);
  if (dot == std::string_view::npos || dot <= name_at) return out + "." + std::string(kBundleExtension);
  if (path.substr(dot + 1) == kBundleExtension) return out;
  out.resize(dot + 1);
  return out + std::string(kBundleExtension);
}

AppError transfer_busy_error() { return app_error_invalid_input(i18n::tr(texts::kTransferBusy)); }

AppError transfer_interrupted_error(std::string_view what) {
  return app_error_with_message(codes::internal, i18n::tr(texts::kTransferInterrupted, what));
}

namespace {

template <class T>
using Task = boost::asio::awaitable<T>;

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

Task<Result<StorageEstimate>> transfer_estimate(App app, runtime::Runtime& rt) {
  if (!app.state) co_return state_missing();
  co_return co_await transfer_on_blocking_pool<StorageEstimate>(rt, [state = app.state]() -> Result<StorageEstimate> {
    return bundle_estimate(*state->db, state->vault, state->dirs);
  });
}

void password_wipe(ExportOptions& options) {
  if (options.password) secret_text_wipe(*options.password);
}

// The options of one export, whose password is wiped as the work ends, on
// whichever side lets go last.
struct HeldOptions {
  ExportOptions options;
  ~HeldOptions() { password_wipe(options); }
};

Task<Result<ExportResult>> transfer_export(App app, runtime::Runtime& rt, std::string path, ExportOptions options) {
  // The argument's own buffer is wiped on every way out, a moved-from one too.
  struct ArgumentWipe {
    ExportOptions& options;
    ~ArgumentWipe() { password_wipe(options); }
  } argument_wipe{options};
  if (!app.state) co_return state_missing();
  auto permit = app.state->transfer_guard.try_acquire();
  if (!permit) co_return transfer_busy_error();
  auto held = std::make_shared<HeldOptions>();
  held->options = std::move(options);
  password_wipe(options);
  const std::string target = export_path_with_extension(path);
  ExportProgress report = [app](std::string_view phase, std::optional<float> progress) {
    TransferProgress p{std::string(phase), progress && std::isfinite(*progress) ? progress : std::nullopt};
    events_emit_transfer_progress(app, p);
  };
  co_return co_await transfer_on_blocking_pool<ExportResult>(
      rt, [state = app.state, held, target, report]() -> Result<ExportResult> {
        auto done = bundle_export(*state->db, state->vault, state->dirs, held->options, kExportKdf, target, report);
        password_wipe(held->options);
        return done;
      });
}

const commands::AsyncCommandRegistration reg_estimate{"transfer_estimate", transfer_estimate};
const commands::AsyncCommandRegistration reg_export{"transfer_export", transfer_export};

}  // namespace

}  // namespace corvane::transfer
