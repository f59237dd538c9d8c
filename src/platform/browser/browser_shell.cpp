// Browser-mode shell: Beast HTTP + WebSocket on one loopback listener.
#include "platform/browser/browser_shell.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "lib/log.hpp"
#include "platform/browser/dialog_script.hpp"
#include "platform/shell/bridge_protocol.hpp"
#include "platform/shell/plugin_commands.hpp"
#include "platform/shell/recording_files.hpp"
#include "runtime/thread_role.hpp"
#include "util/percent.hpp"

namespace corvane::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kLog = "platform/browser";
constexpr std::string_view kBridgePath = "/__corvane/bridge.js";
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;

// The page side of the bridge in browser mode: the same window.corvaneBridge
// as the desktop window, carried over the /ipc WebSocket. The token comes
// from the address fragment and is kept out of the visible address.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.corvaneBridge) return;
  const params = new URLSearchParams(location.hash.replace(/^#/, ''));
  let token = params.get('t') || sessionStorage.getItem('corvane.t') || '';
  if (params.get('t')) {
    sessionStorage.setItem('corvane.t', token);
    params.delete('t');
    const rest = params.toString();
    history.replaceState(null, '', location.pathname + location.search + (rest ? '#' + rest : ''));
  }
  const listeners = new Map();
  const pending = new Map();
  let next = 0;
  let socket = null;
  let opened = null;
  function connect() {
    if (opened) return opened;
    opened = new Promise((resolve, reject) => {
      socket = new WebSocket(`ws://${location.host}/ipc?t=${encodeURIComponent(token)}`);
      socket.onopen = () => resolve(socket);
      socket.onerror = () => reject({ code: 'internal', message: 'bridge connection failed' });
      socket.onclose = () => {
        opened = null;
        for (const [, p] of pending) p.reject({ code: 'internal', message: 'bridge connection closed' });
        pending.clear();
      };
      // A frame holds one message, or an array of events sent close together.
      socket.onmessage = (m) => {
        const got = JSON.parse(m.data);
        for (const msg of Array.isArray(got) ? got : [got]) {
          if (msg.event !== undefined) {
            const s = listeners.get(msg.event);
            if (s) for (const fn of Array.from(s)) { try { fn(msg.payload); } catch (e) { console.error(e); } }
            continue;
          }
          const p = pending.get(msg.id);
          if (!p) continue;
          pending.delete(msg.id);
          if (msg.error) p.reject(msg.error); else p.resolve(msg.result);
        }
      };
    });
    return opened;
  }
  const bridge = {
    invoke(cmd, args) {
      const id = ++next;
      return connect().then((ws) => new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        ws.send(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
      }));
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      connect().catch(() => {});
      return () => { const s = listeners.get(name); if (s) s.delete(fn); };
    },
    recordingUrl(name) { return `/recordings/${encodeURIComponent(name)}?t=${encodeURIComponent(token)}`; },
  };
  Object.defineProperty(window, 'corvaneBridge', { value: Object.freeze(bridge) });
})();
)JS";

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // never hand out a guessable token
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of one query parameter (first occurrence), percent-decoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    auto eq = part.find('=');
    if (part.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : util::percent_decode(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Puts the bridge script in front of the page's own scripts.
std::string with_bridge_script(std::string html) {
  static const std::string tag = std::string("<script src=\"") + std::string(kBridgePath) + "\"></script>";
  auto head = html.find("<head>");
  if (head != std::string::npos) {
    html.insert(head + 6, tag);
  } else {
    html.insert(0, tag);
  }
  return html;
}

}  // namespace

// ---------------------------------------------------------------------------

// Events that follow each other within this time leave together in one
// frame (a JSON array of messages): a queue of after-call runs sends
// hundreds a second, and the page paid for each frame far more than for the
// message in it. A lone event, after a quiet moment, leaves at once.
constexpr std::chrono::milliseconds kEventGap{16};

struct WsSession : std::enable_shared_from_this<WsSession> {
  explicit WsSession(tcp::socket s) : ws(std::move(s)), gap(ws.get_executor()) {}
  websocket::stream<beast::tcp_stream> ws;
  std::deque<std::string> out;
  bool writing = false;
  bool closed = false;
  std::vector<std::string> gathered;  // events waiting for their frame
  asio::steady_timer gap;
  bool gap_armed = false;
  std::chrono::steady_clock::time_point last_events{};

  // io thread only. A reply goes after the events gathered before it.
  void send(std::string text) {
    flush_events();
    queue(std::move(text));
  }
  void send_event(std::string text) {
    if (closed) return;
    gathered.push_back(std::move(text));
    if (gap_armed) return;
    const auto due = last_events + kEventGap;
    if (std::chrono::steady_clock::now() >= due) {
      flush_events();
      return;
    }
    gap_armed = true;
    gap.expires_at(due);
    gap.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->gap_armed = false;
      if (!ec) self->flush_events();
    });
  }

 private:
  void flush_events() {
    if (gathered.empty()) return;
    last_events = std::chrono::steady_clock::now();
    if (gathered.size() == 1) {
      queue(std::move(gathered.front()));
    } else {
      std::size_t size = gathered.size() + 1;
      for (const auto& m : gathered) size += m.size();
      std::string frame;
      frame.reserve(size);
      frame += '[';
      for (const auto& m : gathered) {
        if (frame.size() > 1) frame += ',';
        frame += m;
      }
      frame += ']';
      queue(std::move(frame));
    }
    gathered.clear();
  }
  void queue(std::string text) {
    if (closed) return;
    out.push_back(std::move(text));
    if (!writing) write_next();
  }
  void write_next() {
    if (out.empty() || closed) {
      writing = false;
      return;
    }
    writing = true;
    ws.text(true);
    ws.async_write(asio::buffer(out.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->out.pop_front();
      if (ec) {
        self->closed = true;
        self->writing = false;
        return;
      }
      self->write_next();
    });
  }
};

struct BrowserShell::Impl {
  BrowserShellOptions options;
  std::unique_ptr<DialogScript> dialog_script;
  ShellHost* host = nullptr;  // the shell that owns this
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::string token;
  std::string expected_host;
  std::string expected_origin;
  std::thread io_thread;

  std::set<std::shared_ptr<WsSession>> sessions;  // io thread only

  std::mutex handlers_mu;
  CommandHandler command_handler;
  std::function<bool(WindowEvent)> window_handler;
  std::function<void(std::string_view)> tray_menu_handler;
  std::function<void(TrayEvent)> tray_icon_handler;

  // The "window thread": the thread that runs run() (at first, the one that
  // started the shell). Jobs posted from elsewhere queue here.
  std::atomic<std::thread::id> window_thread{std::this_thread::get_id()};
  std::mutex jobs_mu;
  std::condition_variable jobs_cv;
  std::deque<std::function<void()>> jobs;
  bool exit_requested = false;
  int exit_status = 0;
  bool stopped = false;

  std::atomic<bool> window_visible{true};
  std::atomic<int> show_requests{0};
  std::atomic<bool> tray{false};
  std::mutex tray_mu;
  TrayMenu tray_menu;

  // --- HTTP -------------------------------------------------------------
  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;

  Response plain(const Request& req, http::status status, std::string_view body) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(body);
    return res;
  }

  void common_headers(Response& res) {
    res.set(http::field::server, "Corvane");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
  }

  bool origin_allowed(const Request& req) {
    auto it = req.find(http::field::origin);
    return it == req.end() || it->value() == expected_origin;
  }

  bool token_ok(std::string_view query) {
    auto t = query_param(query, "t");
    return t && same_secret(*t, token);
  }

  Response handle_get(const Request& req, std::string_view path, std::string_view query) {
    if (path.starts_with("/recordings/")) {
      if (!token_ok(query)) return plain(req, http::status::unauthorized, "unauthorized");
      if (!origin_allowed(req)) return plain(req, http::status::forbidden, "forbidden");
      auto name = util::percent_decode(path.substr(std::string_view("/recordings/").size()));
      if (!name) return plain(req, http::status::forbidden, "forbidden");
      std::optional<std::string_view> range;
      if (auto it = req.find(http::field::range); it != req.end()) range = it->value();
      FileResponse f = recording_response(options.recordings_dir, *name, range);
      Response res{static_cast<http::status>(f.status), req.version()};
      if (f.status == 200 || f.status == 206) {
        res.set(http::field::content_type, f.content_type);
        res.set(http::field::accept_ranges, "bytes");
        if (!f.content_range.empty()) res.set(http::field::content_range, f.content_range);
        res.body() = std::move(f.body);
      } else {
        if (!f.content_range.empty()) res.set(http::field::content_range, f.content_range);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::string(http::obsolete_reason(res.result()));
      }
      return res;
    }
    if (path == kBridgePath) {
      Response res{http::status::ok, req.version()};
      res.set(http::field::content_type, "text/javascript; charset=utf-8");
      res.body() = std::string(kBridgeScript);
      return res;
    }
    auto ui = ui_asset_response(options.assets, path);
    if (!ui) return plain(req, http::status::not_found, "not found");
    Response res{static_cast<http::status>(ui->status), req.version()};
    res.set(http::field::content_type, ui->content_type);
    if (!ui->security_policy.empty()) {
      res.set("Content-Security-Policy", ui->security_policy);
      res.body() = with_bridge_script(std::move(ui->body));
    } else {
      res.body() = std::move(ui->body);
    }
    return res;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxRequestBody);
      parser.header_limit(16 * 1024);
      stream.expires_after(std::chrono::seconds(30));
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      Request req = parser.release();

      std::string_view target = req.target();
      auto qpos = target.find('?');
      std::string_view path = target.substr(0, qpos);
      std::string_view query = qpos == std::string_view::npos ? std::string_view() : target.substr(qpos + 1);

      Response res;
      bool upgrade = false;
      if (req[http::field::host] != expected_host) {
        res = plain(req, http::status::forbidden, "forbidden");
      } else if (path == "/ipc") {
        if (!websocket::is_upgrade(req)) {
          res = plain(req, http::status::bad_request, "websocket upgrade expected");
        } else if (!token_ok(query)) {
          res = plain(req, http::status::unauthorized, "unauthorized");
        } else if (req[http::field::origin] != expected_origin) {
          res = plain(req, http::status::forbidden, "forbidden");
        } else {
          upgrade = true;
        }
      } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
        res = plain(req, http::status::method_not_allowed, "method not allowed");
      } else {
        res = handle_get(req, path, query);
      }

      if (upgrade) {
        stream.expires_never();
        auto session = std::make_shared<WsSession>(stream.release_socket());
        co_await run_ws(session, std::move(req));
        co_return;
      }
      common_headers(res);
      const bool head_only = req.method() == http::verb::head;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      if (head_only) res.body().clear();
      if (head_only) {
        http::response_serializer<http::string_body> sr{res};
        sr.split(true);
        auto [wec, wn] = co_await http::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
      } else {
        auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
      }
      if (!res.keep_alive()) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }

  asio::awaitable<void> run_ws(std::shared_ptr<WsSession> s, Request req) {
    s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    s->ws.read_message_max(kMaxMessage);
    // A reply goes out as one frame: cut into frames of the 4 KB write
    // buffer, a tree of a few megabytes cost hundreds of writes here and as
    // many frames to put together in the page.
    s->ws.auto_fragment(false);
    auto [aec] = co_await s->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    sessions.insert(s);
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await s->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      on_message(s, text);
    }
    s->closed = true;
    sessions.erase(s);
  }

  void on_message(const std::shared_ptr<WsSession>& s, const std::string& text) {
    auto request = bridge_request_parse(text);
    if (!request) {
      s->send(bridge_reply_json("null", std::move(request).error()));
      return;
    }
    CommandHandler handler;
    {
      std::lock_guard lock(handlers_mu);
      handler = command_handler;
    }
    std::string id = request->id_json;
    const bool plugin = is_plugin_command(request->cmd);
    if (!handler && !plugin) {
      s->send(bridge_reply_json(id, app_error_new(codes::internal, "no command handler")));
      return;
    }
    // The answer may come from any thread, exactly once; a dropped call
    // still answers so the page never waits forever.
    struct Answer {
      std::weak_ptr<WsSession> session;
      asio::io_context* ioc;
      std::string id;
      std::atomic<bool> done{false};
      void deliver(const Result<std::string>& outcome) {
        if (done.exchange(true)) return;
        std::string reply = bridge_reply_json(id, outcome);
        asio::post(*ioc, [w = session, reply = std::move(reply)]() mutable {
          if (auto s = w.lock()) s->send(std::move(reply));
        });
      }
      ~Answer() { deliver(app_error_new(codes::internal, "command ended without an answer")); }
    };
    auto answer = std::make_shared<Answer>();
    answer->session = s;
    answer->ioc = &ioc;
    answer->id = id;
    CommandCall call{std::move(request->cmd), std::move(request->args_json),
                     [answer](Result<std::string> outcome) { answer->deliver(outcome); }};
    // The socket is this listener's own page (token, host and origin were
    // checked at the upgrade): shell commands pass the grant first.
    if (plugin_command_handle(*host, call)) return;
    handler(std::move(call));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
    }
  }

  void broadcast(std::string text) {
    asio::post(ioc, [this, text = std::move(text)] {
      for (auto& s : sessions) s->send_event(text);
    });
  }

  void stop() {
    if (stopped) return;
    stopped = true;
    asio::post(ioc, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      for (auto& s : sessions) {
        s->closed = true;
        beast::get_lowest_layer(s->ws).socket().close(ignored);
      }
      sessions.clear();
      ioc.stop();
    });
    if (io_thread.joinable()) io_thread.join();
  }
};

// ---------------------------------------------------------------------------

BrowserShell::BrowserShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserShell::~BrowserShell() { impl_->stop(); }

Result<std::unique_ptr<BrowserShell>> BrowserShell::start(BrowserShellOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (!impl->options.dialog_script.empty()) {
    impl->dialog_script = std::make_unique<DialogScript>(impl->options.dialog_script);
  }
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return app_error_from_io(ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->token = random_token();
  impl->expected_host = "127.0.0.1:" + std::to_string(impl->port);
  impl->expected_origin = "http://" + impl->expected_host;
  asio::co_spawn(impl->ioc, impl->accept_loop(), asio::detached);
  Impl* raw = impl.get();
  auto shell = std::unique_ptr<BrowserShell>(new BrowserShell(std::move(impl)));
  raw->host = shell.get();
  raw->io_thread = std::thread([raw] {
    runtime::this_thread_take_role({.name = "ui-bridge"});
    raw->ioc.run();
  });
  log::info(kLog, "interfața ascultă pe 127.0.0.1:{}", raw->port);
  return shell;
}

std::uint16_t BrowserShell::port() const { return impl_->port; }
const std::string& BrowserShell::token() const { return impl_->token; }
std::string BrowserShell::address() const {
  return "http://" + impl_->expected_host + "/#t=" + impl_->token;
}

// Never inlined into a coroutine: Clang may keep the thread id of a task
// from before a suspension (pthread_self is declared const).
[[gnu::noinline]] bool BrowserShell::on_window_thread() const { return std::this_thread::get_id() == impl_->window_thread.load(); }

Status BrowserShell::post_to_window(std::function<void()> job) {
  if (on_window_thread()) {
    job();
    return {};
  }
  std::lock_guard lock(impl_->jobs_mu);
  if (impl_->exit_requested) return app_error_new(codes::internal, "the shell has ended");
  impl_->jobs.push_back(std::move(job));
  impl_->jobs_cv.notify_one();
  return {};
}

// Browser mode has no window of its own: the page is the window. A request
// to show it is recorded and logged so a second launch is visible.
bool BrowserShell::has_main_window() const { return true; }
Status BrowserShell::window_show() {
  impl_->window_visible = true;
  impl_->show_requests++;
  log::info(kLog, "cerere de afișare a ferestrei principale");
  return {};
}
Status BrowserShell::window_hide() {
  impl_->window_visible = false;
  return {};
}
Status BrowserShell::window_unminimize() { return {}; }
Status BrowserShell::window_set_focus() { return {}; }
void BrowserShell::set_window_event_handler(std::function<bool(WindowEvent)> handler) {
  std::lock_guard lock(impl_->handlers_mu);
  impl_->window_handler = std::move(handler);
}

bool BrowserShell::tray_exists() const { return impl_->tray; }
Status BrowserShell::tray_create(const TrayMenu& menu, std::string_view) {
  std::lock_guard lock(impl_->tray_mu);
  impl_->tray_menu = menu;
  impl_->tray = true;
  return {};
}
Status BrowserShell::tray_remove() {
  impl_->tray = false;
  return {};
}
Status BrowserShell::tray_set_menu(const TrayMenu& menu) {
  std::lock_guard lock(impl_->tray_mu);
  impl_->tray_menu = menu;
  return {};
}
void BrowserShell::set_tray_handlers(std::function<void(std::string_view)> on_menu,
                                     std::function<void(TrayEvent)> on_icon) {
  std::lock_guard lock(impl_->handlers_mu);
  impl_->tray_menu_handler = std::move(on_menu);
  impl_->tray_icon_handler = std::move(on_icon);
}

void BrowserShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(impl_->handlers_mu);
  impl_->command_handler = std::move(handler);
}

Status BrowserShell::emit_event(std::string_view name, std::string_view payload_json) {
  CV_TRY(message, bridge_event_json(name, payload_json));
  impl_->broadcast(std::move(message));
  return {};
}

// A person using browser mode opens links in their own browser; the core
// never starts programs on its behalf here.
Status BrowserShell::open_url(std::string_view url) {
  return app_error_new(codes::internal, "opening addresses is not available in browser mode");
}
Status BrowserShell::reveal_path(std::string_view) {
  return app_error_new(codes::internal, "showing files is not available in browser mode");
}
Result<std::vector<std::string>> BrowserShell::file_dialog(const FileDialogRequest& request) {
  if (impl_->dialog_script) {
    if (auto scripted = impl_->dialog_script->answer(request)) return std::move(*scripted);
  }
  return app_error_new(codes::internal, "file dialogs are not available in browser mode");
}

void BrowserShell::exit(int status) {
  std::lock_guard lock(impl_->jobs_mu);
  if (impl_->exit_requested) return;
  impl_->exit_requested = true;
  impl_->exit_status = status;
  impl_->jobs_cv.notify_all();
}

int BrowserShell::run() {
  impl_->window_thread = std::this_thread::get_id();
  std::unique_lock lock(impl_->jobs_mu);
  for (;;) {
    impl_->jobs_cv.wait(lock, [&] { return impl_->exit_requested || !impl_->jobs.empty(); });
    while (!impl_->jobs.empty()) {
      auto job = std::move(impl_->jobs.front());
      impl_->jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    if (impl_->exit_requested) break;
  }
  int status = impl_->exit_status;
  lock.unlock();
  impl_->stop();
  return status;
}

int BrowserShell::show_requests() const { return impl_->show_requests; }

}  // namespace corvane::shell
