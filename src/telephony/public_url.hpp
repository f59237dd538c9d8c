#pragma once
// The public base address through which Twilio reaches the webhooks and
// media streams, and keeping every Twilio number of the stream route
// pointed at it. The address is the manual `public_url` setting when set,
// else the tunnel's `twilio.tunnel_url`, else none; it never ends in "/".
//
// Synchronisations are serialised on the SyncCache lock of the application
// state, held across the Twilio requests: the second of two quick ones for
// the same address (within 4 whole seconds, force off) reuses the first
// one's rows and sends nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/lock.hpp"
#include "app/app_state_handle.hpp"
#include "models/services/service_status.hpp"
#include "models/settings.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

using services::NumberSyncResult;
using services::PublicUrlSource;
using services::PublicUrlStatus;

struct PublicBase {
  std::optional<std::string> url;
  PublicUrlSource source = PublicUrlSource::none;
};

// `public_url` when set and not empty, else the stored tunnel address when
// it can be read and is not empty, else none. Blocking (reads the database).
std::optional<std::string> public_base_url_from_settings(db::DbLock& db, const Settings& settings);
// The address with its source, from the current settings. Blocking.
PublicBase public_base_url(AppState& state);

// Points every stored Twilio number of the stream route at the address,
// one after another, and reports each: its earlier configuration is kept
// first (failures ignored), then the application's webhooks are written;
// the number's status follows (`error` when Twilio refused, else `active`
// with an agent and `unassigned` without). No account, or a client that
// cannot be built, gives one failed row per number and sends nothing.
boost::asio::awaitable<std::vector<NumberSyncResult>> twilio_numbers_repoint(runtime::Runtime& rt,
                                                                             std::shared_ptr<db::DbLock> db,
                                                                             SecretVault vault, HttpClient http,
                                                                             std::string address);

// Synchronises the numbers with the current address: nothing when there is
// no address or "Take calls" is off; the cached rows when force is off and
// the same address was synchronised at most 4 whole seconds ago; else a
// re-point, cached, followed by `data:changed` (numbers) when it gave rows.
// Runs on the application's runtime (its clock times the cache); without
// one, nothing happens.
boost::asio::awaitable<PublicUrlStatus> public_url_sync(App app, bool force);
// public_url_sync as a detached task whose result is dropped.
void public_url_sync_task(const App& app, bool force);
void public_url_sync_forced_task(const App& app);
// The tunnel's address changed (none: it has no address): stores or deletes
// `twilio.tunnel_url` (a failure is logged), then, with an address and no
// manual `public_url`, starts a forced synchronisation.
boost::asio::awaitable<void> tunnel_host_public_url_changed(App app, std::optional<std::string> address);

// The stored boolean of the key; false in every other case.
bool setting_get_bool(db::DbLock& db, std::string_view key);
// Stores the boolean; a failure is logged, not returned.
void setting_set_bool(db::DbLock& db, std::string_view key, bool value);

}  // namespace corvane::telephony
