// transfer_import: the second step of an import. It takes the one transfer
// permit and the staged import named by its token, applies it on the
// blocking pool, then brings the running services in line with the
// imported data and tells the interface what changed.
#include <algorithm>
#include <mutex>

#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "mcp/registry.hpp"
#include "app/sip_control.hpp"
#include "mcp/service.hpp"
#include "app/tray.hpp"
#include "app/settings_change.hpp"
#include "app/knowledge_service.hpp"
#include "server/local_server.hpp"
#include "telephony/availability/monitor.hpp"
#include "telephony/public_url.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/store.hpp"
#include "transfer/apply.hpp"
#include "transfer/blocking.hpp"
#include "transfer/import.hpp"
#include "transfer/staged_import.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kNotReady, "transfer.import.not_ready", "Fișierul nu mai e pregătit pentru import. Alege-l din nou.",
             "The file is no longer ready for import. Choose it again.",
             "Il file non è più pronto per l'importazione. Sceglilo di nuovo.",
             "El archivo ya no está listo para importarse. Vuelve a elegirlo.");
CORVANE_TEXT(kPhaseSaving, "transfer.import.phase_saving", "Fac copia de siguranță și import",
             "Making a safety backup and importing", "Creo la copia di sicurezza e importo",
             "Creando la copia de seguridad e importando");
CORVANE_TEXT(kPhaseRestarting, "transfer.import.phase_restarting", "Repornesc conexiunile",
             "Restarting the connections", "Riavvio le connessioni", "Reiniciando las conexiones");
}  // namespace texts

namespace {

constexpr std::string_view kLog = "transfer";

void progress(const App& app, const i18n::Text& phase) {
  events_emit_transfer_progress(app, TransferProgress{i18n::tr(phase), std::nullopt});
}

// The SIP user agents follow the stored connections: one whose connection
// is gone stops (its wait bounded), every stored one is applied again.
boost::asio::awaitable<void> sip_follow(const App& app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  auto listed = co_await rt.spawn_blocking([state] { return sip::db_sip_accounts_list(*state->db); });
  std::vector<std::string> stored;
  if (listed) {
    for (const auto& a : *listed) stored.push_back(a.id);
  }
  for (const auto& id : sip::sip_registry(*state).ua_ids()) {
    if (std::find(stored.begin(), stored.end(), id) != stored.end()) continue;
    co_await sip_control_stop(app, rt, id);
  }
  for (const auto& id : stored) (void)co_await sip_control_start(app, rt, id);
}

// Every MCP server known before or after the import loses its session, so
// that the next use connects with the imported configuration.
boost::asio::awaitable<void> mcp_follow(const App& app, runtime::Runtime& rt, std::vector<std::string> ids) {
  std::shared_ptr<AppState> state = app.state;
  if (!state->mcp) co_return;
  auto now = co_await rt.spawn_blocking([state] { return import_existing_ids(*state->db); });
  if (now) ids.insert(ids.end(), now->mcp_servers.begin(), now->mcp_servers.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const auto& id : ids) {
    co_await mcp_server_disconnect(state->mcp, id);
    mcp_entry_remove(*state->mcp, id);
  }
}

// The services that follow the settings, the connections, the knowledge
// index and the interface's views; a service this build doesn't run is
// skipped.
boost::asio::awaitable<void> services_follow(App app, runtime::Runtime& rt, Settings before,
                                             std::vector<std::string> mcp_before) {
  auto& state = *app.state;
  auto reloaded = app_state_reload_settings(state);
  if (!reloaded) {
    log::error(kLog, "import: setările nu au putut fi reîncărcate: {}", reloaded.error().message);
    co_return;
  }
  const Settings after = *reloaded;
  if (after.language != before.language) {
    ui_language_set(after.language);
    if (app.shell) tray_menu_refresh(*app.shell);
  }
  if (after.keep_in_tray != before.keep_in_tray && app.shell) {
    if (Status st = tray_sync(*app.shell, after.keep_in_tray); !st) log::warn(kLog, "{}", st.error().message);
  }
  SettingsReactions reactions;
  settings_reactions_edit([&](SettingsReactions& r) { reactions = r; });
  if (after.server_port != before.server_port && reactions.server_restart) reactions.server_restart(app, after.server_port);
  if (reactions.tunnel_apply_setting) reactions.tunnel_apply_setting(app, before, after);
  // The imported numbers point at the public address; the reaction above
  // already started that when "Take calls" or the address changed.
  if (after.auto_answer && after.public_url && before.auto_answer == after.auto_answer &&
      before.public_url == after.public_url) {
    telephony::public_url_sync_forced_task(app);
  }
  co_await sip_follow(app, rt);
  co_await mcp_follow(app, rt, std::move(mcp_before));
  (void)knowledge::knowledge_reindex_if_installed(app);
  for (auto e : {DataEntity::settings, DataEntity::agents, DataEntity::numbers, DataEntity::documents,
                 DataEntity::providers, DataEntity::mcp, DataEntity::calls}) {
    events_emit_data_changed(app, e, std::nullopt);
  }
  telephony::availability_wake(state);
}

boost::asio::awaitable<Result<ImportResult>> transfer_import(App app, runtime::Runtime& rt, std::string token,
                                                            ImportOptions options) {
  if (!app.state) co_return app_error_new(codes::internal, "application state missing");
  auto permit = app.state->transfer_guard.try_acquire();
  if (!permit) co_return transfer_busy_error();
  std::shared_ptr<StagedImport> staged = pending_import_take(*app.state, token);
  if (!staged) co_return app_error_invalid_input(i18n::tr(texts::kNotReady));
  const Settings before = app_state_settings(*app.state);
  auto applied = co_await transfer_on_blocking_pool<ApplyOutcome>(
      rt, [app, staged = std::move(staged), options, token]() mutable -> Result<ApplyOutcome> {
        progress(app, texts::kPhaseSaving);
        auto out = bundle_import_apply(*app.state, staged->staged(), options, token);
        staged->keep_folder();
        staged.reset();
        return out;
      });
  if (!applied) co_return std::move(applied).error();
  progress(app, texts::kPhaseRestarting);
  co_await services_follow(app, rt, before, std::move(applied->mcp_before));
  // The settings may have brought another interface language: the to-dos
  // read in it, like the rest of the interface from now on.
  import_todos_reword(applied->result.todo);
  co_return std::move(applied->result);
}

const commands::AsyncCommandRegistration reg_import{"transfer_import", transfer_import};

}  // namespace

}  // namespace corvane::transfer
