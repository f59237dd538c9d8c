#include "mcp/service.hpp"

#include <algorithm>
#include <utility>

#include "base/log_text.hpp"
#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "mcp/errors.hpp"
#include "models/mcp/schema.hpp"
#include "mcp/store.hpp"
#include "runtime/channel.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kModule = "mcp";

CORVANE_TEXT(kServerOff, "mcp.service.server_off", "Serverul MCP „{}” este oprit.",
             "The MCP server “{}” is turned off.", "Il server MCP «{}» è disattivato.",
             "El servidor MCP «{}» está desactivado.");
CORVANE_TEXT(kToolListLate, "mcp.service.tool_list_late", "Serverul nu a trimis lista de instrumente la timp.",
             "The server didn't send the tool list in time.",
             "Il server non ha inviato l'elenco degli strumenti in tempo.",
             "El servidor no ha enviado la lista de herramientas a tiempo.");

// Worded out of line: the interface language is a thread-local read, never
// made after a suspension inside the coroutine itself.
[[gnu::noinline]] AppError server_off_error(const std::string& name) {
  return app_error_with_message(codes::invalid_input, i18n::tr(kServerOff, name));
}
[[gnu::noinline]] AppError tool_list_late_error() {
  return app_error_with_message(codes::timeout, i18n::tr(kToolListLate));
}
[[gnu::noinline]] AppError no_runtime_error() { return app_error_coming_soon("MCP"); }

McpServerStatus status_of(McpServerState state, runtime::Clock& clock) {
  McpServerStatus s;
  s.state = state;
  if (state != McpServerState::disabled && state != McpServerState::idle) s.since = mcp_since_now(clock);
  return s;
}

void retry_clear(McpServerEntry& entry) {
  if (auto g = entry.retry_mu.lock()) entry.retry = McpRetryState{};
}

McpServerStatus connected_status(const McpConnection& handle, runtime::Clock& clock) {
  McpServerStatus up = status_of(McpServerState::connected, clock);
  up.protocol = handle.protocol;
  up.server_name = handle.server_name;
  up.transport_used = handle.transport_used;
  return up;
}

// Tells the status listener what `entry` shows now.
void status_announce(McpRegistry& registry, const std::string& id, McpServerEntry& entry, McpServerStatus status) {
  const std::uint32_t count = mcp_entry_tools_count(entry);
  if (auto listener = registry.status_listener()) (*listener)(McpStatusEvent{id, std::move(status), count});
}

// A connect that failed, or a session the server refused at `failed_at`:
// the next connect waits out the pause after it, and the status says why.
// The pause and the status change under the status lock, as a session is
// shown connected (see connected_show).
void connect_failed(McpRegistry& registry, const std::string& id, McpServerEntry& entry, const AppError& error,
                    runtime::TimePoint failed_at, runtime::Clock& clock) {
  log::warn(kModule, "mcp {}: conectare eșuată ({}): {}", id, error.code, log::outside_text(error.message));
  McpServerStatus failed = status_of(McpServerState::error, clock);
  failed.error = error.message;
  failed.error_code = error.code;
  failed.error_phrase = i18n::phrase_of_error(error);
  {
    auto shown = entry.status_mu.lock();
    if (auto g = entry.retry_mu.lock()) {
      const std::uint32_t before = entry.retry.failures;
      entry.retry.failures = before + 1;
      entry.retry.retry_at = failed_at + mcp_retry_pause(before);
      entry.retry.last_error = error;
    }
    if (shown) entry.status = failed;
  }
  status_announce(registry, id, entry, std::move(failed));
}

// Shows `handle`'s session connected and clears the pause, unless the
// server refused the session: checked and written under the status lock,
// so that the failure shown when the refusal ended it is never
// overwritten. False when it was refused.
bool connected_show(McpRegistry& registry, const std::string& id, McpServerEntry& entry, const McpHandle& handle,
                    runtime::Clock& clock) {
  McpServerStatus up = connected_status(*handle, clock);
  {
    auto shown = entry.status_mu.lock();
    if (mcp_session_refused(*handle)) return false;
    retry_clear(entry);
    if (shown) entry.status = up;
  }
  status_announce(registry, id, entry, std::move(up));
  return true;
}

// Takes the entry's session out (its slot held) to be closed. One the
// server refused is a failed connect at the moment it ended.
McpHandle session_take_out(McpRegistry& registry, const std::string& id, McpServerEntry& entry,
                           runtime::Clock& clock) {
  McpHandle old = std::move(entry.session->conn);
  entry.session.reset();
  if (auto refused = mcp_session_refused(*old)) {
    connect_failed(registry, id, entry, mcp_connect_error_classify(refused->error, old->address, false), refused->at,
                   clock);
  }
  return old;
}

// A session the server refuses after it was opened (its
// `notifications/initialized` answered outside 2xx or not at all by the
// hold's end) ends as a failed connect as soon as it ends, whether or not a
// request is waiting on it: the status reads the refusal at once, and the
// next request or refresh opens a new session after the pause.
asio::awaitable<void> refusal_watch(std::weak_ptr<McpRegistry> weak, std::string id,
                                    std::shared_ptr<JsonRpcSession> session) {
  co_await session->wait_ended();
  if (!session->end_reason().session_refused) co_return;
  std::shared_ptr<McpRegistry> registry = weak.lock();
  runtime::Runtime* rt = registry ? registry->runtime() : nullptr;
  McpEntryHandle entry = registry ? named_registry_get(*registry, id) : nullptr;
  if (!rt || !entry) co_return;
  runtime::AsyncMutex::Guard slot = co_await entry->session_mu.lock();
  // Taken out already (by the request that met the refusal) or replaced.
  if (!entry->session || entry->session->conn->session != session) co_return;
  co_await mcp_session_close(session_take_out(*registry, id, *entry, rt->clock()));
}

using KnownHandle = std::shared_ptr<const McpKnownConfig>;

// The server as stored: the entry's copy while no server was written since
// it was read, else the row and its secrets read again in one trip to the
// blocking pool and kept. A failed read or secret is never kept.
asio::awaitable<Result<KnownHandle>> known_config(McpRegistry& registry, runtime::Runtime& rt, const std::string& id) {
  const std::uint64_t epoch = registry.rows_epoch();
  if (McpEntryHandle entry = named_registry_get(registry, id)) {
    if (auto g = entry->known_mu.lock()) {
      if (entry->known && entry->known->epoch == epoch) co_return entry->known;
    }
  }
  std::shared_ptr<db::DbLock> db = registry.db();
  if (!db) co_return app_error_new(codes::not_found, "no database");
  Result<KnownHandle> read = co_await rt.spawn_blocking([&]() -> Result<KnownHandle> {
    auto row = db::db_mcp_server_get_locked_str(*db, id);
    if (!row) return app_error_with_message(codes::not_found, row.error().message);
    auto known = std::make_shared<McpKnownConfig>();
    known->epoch = epoch;
    known->row = std::move(row).value();
    known->row.tools.clear();  // the entry keeps the live listing
    if (known->row.config.enabled) {
      auto resolved = mcp_resolve_secrets(registry.vault(), std::optional<std::string>(id), known->row.config);
      if (!resolved) return app_error_with_message(codes::missing_key, resolved.error().message);
      known->fingerprint = mcp_config_fingerprint(resolved.value(), known->row.config.timeout_ms);
      known->resolved = std::move(resolved).value();
    }
    return KnownHandle(std::move(known));
  });
  if (!read) co_return read;
  McpEntryHandle entry = registry_lookup_locked(registry, id);
  if (auto g = entry->known_mu.lock()) {
    if (!entry->known || entry->known->epoch <= epoch) entry->known = read.value();
  }
  co_return read;
}

void known_forget(McpServerEntry& entry) {
  if (auto g = entry.known_mu.lock()) entry.known.reset();
}

}  // namespace

std::chrono::seconds mcp_connect_limit(McpTransport transport) {
  return transport == McpTransport::stdio ? std::chrono::seconds(60) : std::chrono::seconds(15);
}

std::chrono::seconds mcp_retry_pause(std::uint32_t failures_before) {
  if (failures_before >= 6) return std::chrono::seconds(60);
  return std::chrono::seconds(1u << failures_before);
}

std::int64_t mcp_since_now(runtime::Clock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return std::max<std::int64_t>(ms, 0);
}

void mcp_server_state_update(McpRegistry& registry, const std::string& id, McpServerEntry& entry,
                             McpServerStatus status) {
  if (auto g = entry.status_mu.lock()) entry.status = status;
  status_announce(registry, id, entry, std::move(status));
}

asio::awaitable<Result<McpHandle>> mcp_session_ensure(std::shared_ptr<McpRegistry> registry, std::string id,
                                                      bool force) {
  runtime::Runtime* rt = registry->runtime();
  if (!rt) co_return no_runtime_error();
  runtime::Clock& clock = rt->clock();
  auto read = co_await known_config(*registry, *rt, id);
  if (!read) co_return read.error();
  const KnownHandle known = std::move(read).value();
  const McpServerConfig& config = known->row.config;
  McpEntryHandle entry = registry_lookup_locked(*registry, id);
  if (!config.enabled) {
    mcp_server_state_update(*registry, id, *entry, status_of(McpServerState::disabled, clock));
    co_return server_off_error(config.name);
  }
  const McpResolvedConfig& target = *known->resolved;
  const std::string& fingerprint = known->fingerprint;

  // A free slot is taken at once: the queued lock posts even then, one
  // more hop for every reuse.
  runtime::AsyncMutex::Guard slot = entry->session_mu.try_lock();
  if (!slot.owns_lock()) slot = co_await entry->session_mu.lock();
  if (entry->session && entry->session->fingerprint == fingerprint && !mcp_session_closed(*entry->session->conn)) {
    McpHandle handle = entry->session->conn;
    slot.unlock();
    if (entry->tools_changed.exchange(false)) {
      auto listed = co_await mcp_list_tools(registry, known->row, handle);
      if (!listed)
        log::warn(kModule, "mcp {}: lista de instrumente nu s-a reîncărcat: {}", id,
                  log::outside_text(listed.error().text()));
    }
    co_return handle;
  }
  if (entry->session) co_await mcp_session_close(session_take_out(*registry, id, *entry, clock));
  if (!force) {
    McpRetryState retry;
    if (auto g = entry->retry_mu.lock()) retry = entry->retry;
    if (retry.last_error && retry.retry_at && clock.now() < *retry.retry_at) co_return *retry.last_error;
  }
  mcp_server_state_update(*registry, id, *entry, status_of(McpServerState::connecting, clock));
  const McpEra era =
      entry->era_seen && entry->era_seen->fingerprint == fingerprint ? entry->era_seen->era : McpEra::unknown;
  auto connected = co_await mcp_connect(*rt, target, mcp_connect_limit(target.transport),
                                        mcp_tools_changed_listener(*registry, id), era);
  if (!connected) {
    entry->era_seen.reset();  // probed afresh next time
    slot.unlock();
    const AppError error = connected.error();
    connect_failed(*registry, id, *entry, error, clock.now(), clock);
    co_return error;
  }
  McpHandle handle = std::make_shared<McpConnection>(std::move(connected).value());
  entry->session = McpLiveSession{fingerprint, handle};
  entry->era_seen = McpEraSeen{fingerprint, handle->modern ? McpEra::modern : McpEra::legacy};
  if (handle->transport_used == McpTransport::http)
    rt->spawn(refusal_watch(registry, id, handle->session)).detach();
  slot.unlock();
  entry->tools_changed.store(false);
  // The status follows the session: a connect given up during its listing
  // (its caller's time ran out) leaves it connected for the calls that
  // follow, not "connecting".
  struct ShownWhenGivenUp {
    McpRegistry& registry;
    const std::string& id;
    McpServerEntry& entry;
    const McpHandle& handle;
    runtime::Clock& clock;
    bool listed = false;
    ~ShownWhenGivenUp() {
      if (listed || mcp_session_closed(*handle)) return;
      (void)connected_show(registry, id, entry, handle, clock);
    }
  } shown{*registry, id, *entry, handle, clock};
  auto listed = co_await mcp_list_tools(registry, known->row, handle);
  shown.listed = true;
  if (!listed) log::warn(kModule, "mcp {}: tools/list a eșuat: {}", id, log::outside_text(listed.error().text()));
  // A session the server refused is a failed connect: the pause after it
  // holds (the ensure taking the session out says so), a refresh included.
  if (!connected_show(*registry, id, *entry, handle, clock)) co_return co_await mcp_session_ensure(registry, id, false);
  log::info(kModule, "mcp {}: conectat", id);
  co_return handle;
}

asio::awaitable<Result<std::vector<McpToolInfo>>> mcp_fetch_tool_list(McpHandle handle, std::string prefix) {
  if (!handle || !handle->session)
    co_return mcp_request_error_classify(mcp_transport_error(std::string(kMcpTransportClosed)), "", false);
  // The session outlives the listing whatever happens to the slot meanwhile.
  std::shared_ptr<JsonRpcSession> keep = handle->session;
  auto listed = co_await mcp_tools_list(*handle, keep->clock().now() + kMcpToolListLimit);
  if (!listed.ok()) {
    if (listed.error.kind == McpError::Kind::timeout) co_return tool_list_late_error();
    co_return mcp_request_error_classify(listed.error, handle->address, listed.error.http_status == 401);
  }
  // Only a 2026-07-28 session over Streamable HTTP sends `Mcp-Param-*` headers.
  const McpParamHeaders headers = handle->modern && handle->transport_used == McpTransport::http
                                      ? McpParamHeaders::mirrored
                                      : McpParamHeaders::unread;
  co_return mcp_tools_from_list(prefix, *listed.value, headers);
}

asio::awaitable<Result<std::vector<McpToolInfo>>> mcp_list_tools(std::shared_ptr<McpRegistry> registry,
                                                                 db::McpServerRow row, McpHandle handle) {
  auto listed = co_await mcp_fetch_tool_list(handle, row.prefix);
  if (!listed) co_return listed.error();
  McpEntryHandle entry = registry_lookup_locked(*registry, row.id);
  if (auto g = entry->tools_mu.lock()) entry->tools = listed.value();
  runtime::Runtime* rt = registry->runtime();
  std::shared_ptr<db::DbLock> db = registry->db();
  if (rt && db) {
    const std::vector<McpToolInfo>& tools = listed.value();
    Status saved = co_await rt->spawn_blocking([&] {
      return db::with_db(*db, [&](db::Connection& conn) { return db::mcp_server_save_tools(conn, row.id, tools); });
    });
    if (!saved) log::warn(kModule, "mcp {}: lista nu a putut fi salvată: {}", row.id, saved.error().text());
  }
  co_return listed;
}

asio::awaitable<void> mcp_server_disconnect(std::shared_ptr<McpRegistry> registry, std::string id) {
  McpEntryHandle entry = named_registry_get(*registry, id);
  if (!entry) co_return;
  {
    runtime::AsyncMutex::Guard slot = co_await entry->session_mu.lock();
    if (entry->session) {
      McpHandle old = std::move(entry->session->conn);
      entry->session.reset();
      co_await mcp_session_close(std::move(old));
    }
  }
  retry_clear(*entry);
  known_forget(*entry);
  if (auto g = entry->tools_mu.lock()) entry->tools.reset();
  mcp_server_state_update(*registry, id, *entry, McpServerStatus{});
}

asio::awaitable<Result<std::vector<McpToolInfo>>> mcp_server_refresh_tools(std::shared_ptr<McpRegistry> registry,
                                                                           std::string id, bool force) {
  auto handle = co_await mcp_session_ensure(registry, id, force);
  if (!handle) co_return handle.error();
  runtime::Runtime* rt = registry->runtime();
  if (!rt) co_return no_runtime_error();
  auto known = co_await known_config(*registry, *rt, id);
  if (!known) co_return known.error();
  McpEntryHandle entry = registry_lookup_locked(*registry, id);
  entry->tools_changed.store(false);
  auto listed = co_await mcp_list_tools(registry, known.value()->row, handle.value());
  const bool refused = !listed && mcp_session_refused(*handle.value());
  if (!listed && (refused || mcp_session_lost(*handle.value()))) {
    // The server forgot the session meanwhile: once more on a new one. One
    // it refused is a failed connect, with the pause after it.
    handle = co_await mcp_session_ensure(registry, id, force && !refused);
    if (!handle) co_return handle.error();
    listed = co_await mcp_list_tools(registry, known.value()->row, handle.value());
  }
  mcp_server_state_update(*registry, id, *entry, mcp_server_status_get(*registry, id));
  co_return listed;
}

asio::awaitable<void> mcp_tools_changed_task(std::shared_ptr<McpRegistry> registry, std::string id) {
  (void)co_await mcp_server_refresh_tools(std::move(registry), std::move(id), false);
}

asio::awaitable<void> mcp_session_warmup_task(std::shared_ptr<McpRegistry> registry, std::string id) {
  (void)co_await mcp_session_ensure(std::move(registry), std::move(id), false);
}

asio::awaitable<void> mcp_close_all(std::shared_ptr<McpRegistry> registry) {
  runtime::Runtime* rt = registry->runtime();
  if (!rt) co_return;
  const std::vector<McpEntryHandle> entries = registry->entries();
  if (entries.empty()) co_return;
  auto [done_tx, done_rx] = runtime::bounded_channel<int>(entries.size());
  std::vector<runtime::JoinHandle<void>> closing;
  closing.reserve(entries.size());
  for (const McpEntryHandle& entry : entries) {
    closing.push_back(rt->spawn([](McpEntryHandle e, runtime::Sender<int> done) -> asio::awaitable<void> {
      {
        runtime::AsyncMutex::Guard slot = co_await e->session_mu.lock();
        if (e->session) {
          McpHandle old = std::move(e->session->conn);
          e->session.reset();
          co_await mcp_session_close(std::move(old));
        }
      }
      done.try_send(1);
    }(entry, done_tx)));
  }
  const runtime::TimePoint deadline = rt->clock().now() + kMcpCloseAllLimit;
  for (std::size_t left = entries.size(); left > 0; --left) {
    auto got = co_await done_rx.recv_until(rt->clock(), deadline);
    if (!got.has_item()) break;
  }
  // Whatever is still closing is dropped with its handle: a child is killed.
}

void mcp_shutdown_blocking(McpContext& ctx) {
  std::shared_ptr<McpRegistry> registry = ctx.registry();
  if (!registry) return;
  runtime::Runtime* rt = registry->runtime();
  if (!rt) return;
  rt->block_on(mcp_close_all(registry));
  // Nothing opens a session once the program is ending.
  registry->set_runtime(nullptr);
}

}  // namespace corvane
