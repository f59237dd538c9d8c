#pragma once
// The one record of process-wide state, built once at start-up after the
// database is open and shared by every command and background task until the
// process ends. Each member has its own lock; there is no lock over the
// whole record. The settings are read as copies with app_state_settings.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/contexts/engine_context.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "db/lock.hpp"
#include "engine/context.hpp"
#include "knowledge/context.hpp"
#include "mcp/context.hpp"
#include "local_models/context.hpp"
#include "providers/context.hpp"
#include "db/sqlite.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/live_calls.hpp"
#include "base/data_dirs.hpp"
#include "app/transfer_guard.hpp"
#include "mcp/registry.hpp"
#include "app/server_state.hpp"
#include "app/sip_control.hpp"
#include "local_models/downloads.hpp"
#include "models/alerts/alerts_status.hpp"
#include "models/notices/page_notice.hpp"
#include "models/services/service_status.hpp"
#include "models/settings.hpp"
#include "models/sip/sip_status.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/poison_mutex.hpp"
#include "secrets/vault.hpp"

namespace corvane {

class ProviderHub;
struct App;
namespace telephony {
struct TunnelRuntime;
struct AvailabilityShared;
struct StreamRefusalLogs;
}  // namespace telephony
namespace engine {
struct EngineServices;
class CallMonitor;
class EngineContext;
}
namespace sip {
class SipUaRegistry;
}
namespace transfer {
class StagedImport;
}

// The settings copy behind a reader-writer lock that stays broken once a
// holder failed while holding it (the copy may then be half-written).
class SettingsCell {
 public:
  explicit SettingsCell(Settings s) : value_(std::move(s)) {}
  // A copy; the defaults when the lock is broken.
  Settings read() const;
  // Replaces the copy; false when the lock is broken.
  bool write(Settings s);
  bool broken() const { return broken_.load(); }
  // Marks the lock broken, as a holder that failed would.
  void break_for_tests() { broken_.store(true); }

  // Held by a settings change from its first read to its last reaction, so
  // that overlapping changes reach the table, the autostart entry and the
  // tray in one order. Never taken by readers.
  std::mutex& change_mutex() { return change_mu_; }

 private:
  mutable std::shared_mutex mu_;
  mutable std::atomic<bool> broken_{false};
  Settings value_;
  std::mutex change_mu_;
};

// Processor and memory figures, sampled by the system-figures reader.
struct SystemSampler {
  std::mutex mu;
  bool sampled = false;
};

// The call engine's shared registries; the records other than the running
// sessions are added by their modules.
struct EngineShared {
  EngineShared();
  std::shared_ptr<engine::LiveCallRegistry> sessions = std::make_shared<engine::LiveCallRegistry>();
  // The hubs and listen tokens of the monitored telephone calls.
  std::shared_ptr<engine::CallMonitor> monitor;
  // What the call sessions run on, installed at start-up (see
  // engine/session_start.hpp).
  mutable std::mutex services_mu;
  std::shared_ptr<engine::EngineServices> services;
};

// A set-once slot for a shared record built on first use.
template <class T>
class OnceSlot {
 public:
  std::shared_ptr<T> get_or_init(const std::function<std::shared_ptr<T>()>& make) {
    std::lock_guard lock(mu_);
    if (!value_) value_ = make();
    return value_;
  }
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;
};

// The records of the local models belong to that module; they start empty.
struct LocalModelsShared {
  // The engines' runtime record, made on first use (local_models/runtime.hpp).
  OnceSlot<local_models::LocalModelsRuntime> engines;
  // The running model downloads and the last failure of each model.
  local_models::LocalDownloads downloads;
  // Non-zero: the exit step leaves the engines' models loaded.
  std::atomic<std::uint32_t> keep_engines_at_exit{0};
};

// The last synchronisation of the Twilio numbers with the public address:
// the address, when it ended (monotonic) and its rows. Empty at start.
struct SyncCache {
  std::optional<std::string> url;
  runtime::TimePoint at{};
  std::vector<services::NumberSyncResult> results;
};

// The carrier side's shared records.
struct TelephonyShared {
  // Held for the whole of one synchronisation, across its Twilio requests.
  runtime::AsyncMutex sync_mu;
  SyncCache sync;  // guarded by sync_mu
  // Starts one pass of the number watch for a carrier ("twilio", "telnyx",
  // "zadarma") without waiting for it; installed by the number watch. None
  // installed: no pass. A slot, not a call: only the start-up of the program
  // that keeps running installs the watch; corvane-cmd and tests run without.
  std::mutex watch_mu;
  std::function<void(const App& app, std::string carrier)> numbers_watch_start;
  // The public tunnel's runtime and the availability report's records
  // (made on first use by their modules).
  OnceSlot<telephony::TunnelRuntime> tunnel;
  OnceSlot<telephony::AvailabilityShared> availability;
  // The log lines of refused media stream sockets, held back per kind.
  OnceSlot<telephony::StreamRefusalLogs> stream_refusals;
};

// A bundle import that was read and checked and waits to be applied, with
// the token the interface must present.
struct PendingImport {
  std::shared_ptr<transfer::StagedImport> staged;
  std::string token;
};

// The report of the last Twilio SIP connect, function update or
// disconnect, kept in memory only; none at start-up. Once a holder failed
// while holding its lock nothing more is stored or read.
class LastReportCell {
 public:
  bool set(sip::ProvisionReport report) {
    auto guard = mu_.lock();
    if (!guard) return false;
    report_ = std::move(report);
    return true;
  }
  std::optional<sip::ProvisionReport> get() const {
    auto guard = mu_.lock();
    if (!guard) return std::nullopt;
    return report_;
  }

 private:
  mutable PoisonMutex mu_;
  std::optional<sip::ProvisionReport> report_;
};

// The alerts' shared records: the throttle state behind a blocking mutex,
// loaded from the settings by its first user and written back after every
// change (lock order: this mutex, then the database lock; never held across
// a suspension point), and the count of alert texts still being delivered.
struct AlertsShared {
  std::mutex throttle_mu;
  bool throttle_loaded = false;  // guarded by throttle_mu
  alerts::Throttle throttle;     // guarded by throttle_mu
  std::mutex deliveries_mu;
  std::condition_variable deliveries_idle;
  std::uint32_t deliveries = 0;  // guarded by deliveries_mu
};

struct AppState {
  std::shared_ptr<db::DbLock> db;
  // A second, read-only connection for the interface's reads of calls and
  // figures, so that a long search never holds the writer's lock that live
  // calls wait on; none for a database in memory.
  std::shared_ptr<db::DbLock> reads;
  DataDirs dirs;
  SecretVault vault;
  SettingsCell settings;
  SystemSampler system;
  EngineShared engine;
  ServerState server;
  LocalModelsShared local_models;
  TelephonyShared telephony;
  // The knowledge base's service, made on first use (knowledge/service.hpp).
  OnceSlot<knowledge::KnowledgeService> knowledge;
  // Set by the knowledge base's start-up step: model downloads and bundle
  // imports re-index the documents only from then on (before: nothing is
  // indexed, as in the worlds that never run it).
  std::atomic<bool> knowledge_reindex_installed{false};
  std::shared_ptr<McpRegistry> mcp;
  // The provider hub: shared HTTP client, ChatGPT account, overrides and
  // the factories registered at run time.
  std::shared_ptr<ProviderHub> providers;
  // The after-call worker's wake-up; the queue itself is the runs table.
  engine::AfterCallQueue after_call;
  // Held by the export, the inspection or the import of a bundle.
  TransferGuard transfer_guard;
  std::mutex pending_import_mu;
  std::optional<PendingImport> pending_import;
  // The running SIP user agents and the connections that failed to start.
  std::shared_ptr<sip::SipUaRegistry> sip_uas;
  // Held by one carrier provisioning operation for its whole run (Twilio
  // SIP connect, disconnect and function update, Telnyx and Zadarma connect
  // and disconnect), so that no two interleave.
  runtime::AsyncMutex provision_lock;
  // Signalled once after a carrier connect or disconnect has started or
  // stopped its SIP connection; never blocks.
  runtime::Notify carrier_change_notify;
  // The start and stop of one SIP connection's user agent (see
  // app/sip_control.hpp). Slots filled at start-up: only the program that
  // runs user agents has them, corvane-cmd leaves them empty.
  SipControlSlots sip_control;
  // The last Twilio SIP report, shown by the Twilio SIP status.
  LastReportCell twilio_sip_last_report;
  AlertsShared alerts;
  // What the desktop couldn't show and the pages keep until it is dismissed.
  PageNotices page_notices;

  // Where the calls' alerts go (app/call_alerts.hpp); none without the
  // alerts module.
  std::unique_ptr<engine::CallAlertSink> call_alerts;

  // What the engines are handed (app/contexts/): each reads this state.
  std::unique_ptr<AppEngineContext> engine_context;
  std::unique_ptr<knowledge::KnowledgeBaseContext> knowledge_context;
  std::unique_ptr<McpContext> mcp_context;
  std::unique_ptr<ProvidersContext> providers_context;
  std::unique_ptr<local_models::LocalModelsContext> local_models_context;

  AppState(std::shared_ptr<db::DbLock> d, DataDirs dd, SecretVault v, Settings s)
      : db(std::move(d)), dirs(std::move(dd)), vault(std::move(v)), settings(std::move(s)) {}
};

// Builds the state on an open connection: reads the settings (their error is
// returned), sets the application time zone, wraps the connection in the
// database lock and creates the MCP registry and the empty registries.
Result<std::shared_ptr<AppState>> app_state_new(db::Connection conn, DataDirs dirs, SecretVault vault);

// The read-only connection when there is one, else the writer.
inline db::DbLock& app_state_reads(const AppState& state) { return state.reads ? *state.reads : *state.db; }

// A copy of the current settings; the defaults when the settings lock is
// broken. Never fails.
Settings app_state_settings(const AppState& state);
// Writes the record to the settings table, then replaces the copy and sets
// the time zone. A failed write leaves the copy unchanged; a broken settings
// lock gives `internal` "setări blocate" with the table already written.
Status app_state_save_settings(AppState& state, const Settings& settings);
// Reads the table again into the copy (after a bundle import).
Result<Settings> app_state_reload_settings(AppState& state);

// The error of a broken settings lock (the same text in every language).
AppError settings_locked_error();

// A name map behind a lock, as the local model catalogue keeps it.
struct LockedNameMap {
  PoisonMutex mu;
  std::map<std::string, std::uint8_t> names;
};
// The (name, state) pairs in the map's order; empty when the lock is broken.
std::vector<std::pair<std::string, std::uint8_t>> locked_map_snapshot(LockedNameMap& map);

}  // namespace corvane
