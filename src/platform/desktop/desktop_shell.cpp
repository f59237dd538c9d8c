/*
 * Runs the application's one window: a GTK window around a WebKit view whose page and recordings
 * are served through two custom schemes. Page commands enter at on_message, go to the shell's own
 * commands or to the registered handler, and come back through a PendingReply; events reach the
 * page as evaluated script. Replies, events and calls to show, hide or focus the window pass
 * through WindowQueue, which runs them on the thread that constructed the shell. build() must
 * succeed before run(), and the end of run() closes the queue, after which new jobs are refused.
 */
#include "platform/desktop/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "platform/desktop/sni_tray.hpp"
#include "platform/shell/bridge_protocol.hpp"
#include "platform/shell/file_drops.hpp"
#include "platform/shell/opener.hpp"
#include "platform/shell/plugin_commands.hpp"
#include "platform/shell/recording_files.hpp"
#include "util/percent.hpp"

namespace corvane::desktop {

namespace {

// The module names are also handed by address to the GLib log handlers, so they must stay objects
// that live as long as the process.
constexpr std::string_view kWindowModule = "platform/window";
constexpr std::string_view kWebViewModule = "platform/webview";
constexpr const char* kAppScheme = "corvane";
constexpr const char* kAssetScheme = "asset";
constexpr std::string_view kAppOrigin = "corvane://app/";
// The same name is written out in the bridge script (messageHandlers.corvane) and in the signal
// detail that build() connects to; all three must change together.
constexpr const char* kMessageHandler = "corvane";

// The page side of the bridge (see bridge_protocol.hpp), put into every
// page of the application before its own scripts run.
constexpr const char* kBridgeScript = R"JS((() => {
  if (location.protocol !== 'corvane:' || window.corvaneBridge) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const listeners = new Map();
  let next = 0;
  const bridge = {
    invoke(cmd, args) {
      const id = ++next;
      const message = JSON.stringify({ id, cmd, args: args === undefined ? {} : args });
      return handler.postMessage(message).then((text) => {
        const reply = JSON.parse(text);
        if (reply.error) throw reply.error;
        return reply.result;
      });
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => { const s = listeners.get(name); if (s) s.delete(fn); };
    },
    __receive(message) {
      const s = listeners.get(message.event);
      if (!s) return;
      for (const fn of Array.from(s)) {
        try { fn(message.payload); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, 'corvaneBridge', { value: Object.freeze(bridge) });
})();)JS";

// Jobs for the window thread, run in posting order from one idle source.
// Shared with replies in flight, so a job posted after the shell is gone is
// refused instead of touching freed memory.
struct WindowQueue {
  // Guards jobs, scheduled and closed. The owner is set once in the shell's constructor, before
  // the queue is shared, and is read without the lock.
  std::mutex mu;
  std::deque<std::function<void()>> jobs;
  // True from the moment an idle source is added until run_pending finds nothing left, so at most
  // one source is pending for the queue.
  bool scheduled = false;
  // Set when the loop has ended or the shell is destroyed, and not cleared again.
  bool closed = false;
  std::thread::id owner;

  static gboolean drain(gpointer data) {
    // The source's data is a heap-allocated shared_ptr of its own, which keeps the queue alive
    // until GLib drops the source and calls release.
    auto* self = static_cast<std::shared_ptr<WindowQueue>*>(data);
    (*self)->run_pending();
    return G_SOURCE_REMOVE;
  }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<WindowQueue>*>(data); }

  void run_pending() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mu);
        // The empty test and the clearing of scheduled share one lock. A job posted just before is
        // therefore still picked up by this loop, and one posted just after finds the flag down
        // and adds a new source; apart, a job could be left with no source to run it.
        if (jobs.empty() || closed) {
          scheduled = false;
          jobs.clear();
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs without the lock, since a job may itself post to the queue and the mutex isn't
      // recursive.
      job();
    }
  }

  static Status post(const std::shared_ptr<WindowQueue>& q, std::function<void()> job) {
    // On the window thread the job runs at once, before post returns and ahead of jobs that other
    // threads have queued. A caller there can count on its effect straight away, but must not hold
    // a lock that the job also takes.
    if (std::this_thread::get_id() == q->owner) {
      {
        std::lock_guard lock(q->mu);
        if (q->closed) return app_error_new(codes::internal, "the window thread has ended");
      }
      job();
      return {};
    }
    std::lock_guard lock(q->mu);
    if (q->closed) return app_error_new(codes::internal, "the window thread has ended");
    q->jobs.push_back(std::move(job));
    if (!q->scheduled) {
      // Later posts rely on this flag and only append: three jobs posted from another thread
      // before the loop turns share one source, which runs them in order.
      q->scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &WindowQueue::drain, new std::shared_ptr<WindowQueue>(q),
                      &WindowQueue::release);
    }
    return {};
  }
};

// One command in flight: answered exactly once, on the window thread. A
// command dropped without an answer still settles the page's promise.
struct PendingReply {
  // Shared ownership lets a reply that arrives after the shell is destroyed still find a queue to
  // ask, which then refuses it.
  std::shared_ptr<WindowQueue> queue;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::string id_json;
  // Atomic because a handler may answer from a thread of its own; the exchange lets the first
  // answer through and drops the later ones.
  std::atomic<bool> answered{false};

  ~PendingReply() {
    // Reached when the last copy of the reply closure goes away. If nobody answered, the page gets
    // an error, where its promise would otherwise stay pending for good.
    if (!answered.exchange(true)) {
      deliver(bridge_reply_json_dropped());
    } else {
      release_on_window_thread();
    }
  }

  std::string bridge_reply_json_dropped() const {
    return shell::bridge_reply_json(id_json, app_error_new(codes::internal, "command ended without an answer"));
  }

  void answer(Result<std::string> outcome) {
    if (answered.exchange(true)) return;
    deliver(shell::bridge_reply_json(id_json, outcome));
  }

  // Callable from whichever thread answers: the WebKit and JavaScript objects are used only inside
  // the posted job, on the window thread.
  void deliver(std::string text) {
    // The pointers move into locals that the job captures by value, because this object may be
    // destroyed before the job runs. The job then owns both references and drops them after the
    // reply is sent.
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    reply = nullptr;
    context = nullptr;
    auto job = [r, c, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(c, text.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (!WindowQueue::post(queue, std::move(job))) {
      log::warn(kWebViewModule, "răspunsul unei comenzi nu a mai putut fi trimis: fereastra s-a închis");
    }
  }

  void release_on_window_thread() {
    if (!reply) return;
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    (void)WindowQueue::post(queue, [r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

bool is_app_uri(std::string_view uri) { return uri.starts_with(kAppOrigin); }

// Sends a complete in-memory answer for either scheme. The body goes to a heap string before its
// address is taken; GBytes owns that string and deletes it once the last reader lets go, which may
// be after this function has returned.
void finish_bytes(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
                  std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // The view may not end in a NUL, so a temporary string supplies one for the C call.
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // The response takes ownership of the headers, which is why they aren't freed below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A status not listed reads as a server error, so the 204 answer to OPTIONS passes its own phrase.
const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
  }
}

class DesktopShell final : public shell::ShellHost {
 public:
  explicit DesktopShell(DesktopShellOptions options) : options_(std::move(options)) {
    queue_ = std::make_shared<WindowQueue>();
    // The constructing thread becomes the window thread: it must be the one that initialised GTK
    // and the one that later calls run().
    queue_->owner = std::this_thread::get_id();
    loop_ = g_main_loop_new(nullptr, FALSE);
  }

  ~DesktopShell() override {
    {
      std::lock_guard lock(queue_->mu);
      // Closed before anything is torn down, so that a late reply or event from another thread is
      // refused and can't reach members that are going away.
      queue_->closed = true;
      queue_->jobs.clear();
    }
    tray_.reset();
    if (window_) {
      // Disconnected before the destroy call, which would otherwise run on_destroy and ask a shell
      // in its destructor to exit.
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
    if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
    if (ucm_) g_object_unref(ucm_);
    if (context_) g_object_unref(context_);
    g_main_loop_unref(loop_);
  }

  // Creates the objects in dependency order: context and schemes, message handler and script,
  // window, then the view that joins them. On an early error the destructor frees what exists,
  // since each handle starts null and is tested there.
  Status build() {
    context_ = webkit_web_context_new();
    // Both schemes are in place before the view exists, so its first load can already be answered
    // by them.
    webkit_web_context_register_uri_scheme(context_, kAppScheme, &DesktopShell::on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, kAssetScheme, &DesktopShell::on_asset_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

    ucm_ = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, kMessageHandler, nullptr)) {
      return app_error_new(codes::internal, "the command bridge could not be registered");
    }
    g_signal_connect(ucm_, "script-message-with-reply-received::corvane", G_CALLBACK(&DesktopShell::on_message),
                     this);
    // Injected into the top frame only and before the page's own scripts, so those can use the
    // bridge at once and an embedded frame doesn't receive it.
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    GdkGeometry hints{};
    hints.min_width = options_.min_width;
    hints.min_height = options_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    set_icon();
    g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopShell::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopShell::on_destroy), this);

    // The context and the content manager can be given only at construction, hence g_object_new
    // with properties. The container takes the view's floating reference, so view_ is a borrowed
    // pointer that dies with the window.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         ucm_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopShell::on_decide_policy), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&DesktopShell::on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(&DesktopShell::on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&DesktopShell::on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&DesktopShell::on_drag_data), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, std::string(kDesktopStartUrl).c_str());
    // The view is marked visible in either case; with options_.visible false only the window stays
    // hidden, and a later window_show brings up both.
    gtk_widget_show(GTK_WIDGET(view_));
    if (options_.visible) gtk_widget_show(window_);
    return {};
  }

  // The packaged window icon; an unreadable image leaves the window without.
  void set_icon() {
    if (options_.icon_png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* err = nullptr;
    // Each step runs only if the one before succeeded. A null loader therefore fails without an
    // error object, and the warning falls back to its fixed text.
    bool ok = loader &&
              gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(options_.icon_png.data()),
                                      options_.icon_png.size(), &err) &&
              gdk_pixbuf_loader_close(loader, &err);
    // Borrowed from the loader: the window takes its own reference before the loader is released
    // below.
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
      gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    } else {
      log::warn(kWindowModule, "pictograma ferestrei nu poate fi citită: {}", err ? err->message : "no image");
    }
    if (err) g_error_free(err);
    if (loader) g_object_unref(loader);
  }

  // --- threads -----------------------------------------------------------
  bool on_window_thread() const override { return std::this_thread::get_id() == queue_->owner; }
  Status post_to_window(std::function<void()> job) override { return WindowQueue::post(queue_, std::move(job)); }

  // --- main window -------------------------------------------------------
  bool has_main_window() const override { return window_ != nullptr; }
  std::string page_origin() const override { return "corvane://app"; }

  Status window_show() override {
    return on_window([this] {
      gtk_widget_show(window_);
      hidden_by_us_ = false;
    });
  }
  Status window_hide() override {
    return on_window([this] {
      // Hiding is allowed only while a tray host can show the icon. The flag then records that the
      // window is out of reach except through the tray, so tray_remove and tray_host_changed know
      // to bring it back.
      if (tray_ && tray_->host_available()) {
        gtk_widget_hide(window_);
        hidden_by_us_ = true;
      } else {
        // Nothing would show a hidden window again: keep it in the taskbar.
        gtk_window_iconify(GTK_WINDOW(window_));
      }
    });
  }
  Status window_unminimize() override {
    return on_window([this] { gtk_window_deiconify(GTK_WINDOW(window_)); });
  }
  Status window_set_theme(std::optional<std::string> theme) override {
    // The theme is captured by value because the job may run after the caller has returned. A
    // given name other than "dark" selects the light variant.
    return on_window([theme] {
      GtkSettings* gs = gtk_settings_get_default();
      if (!gs) return;
      if (theme) {
        g_object_set(gs, "gtk-application-prefer-dark-theme", *theme == "dark" ? TRUE : FALSE, nullptr);
      } else {
        // Back to what the desktop's own settings say.
        gtk_settings_reset_property(gs, "gtk-application-prefer-dark-theme");
      }
    });
  }
  Status window_start_dragging() override {
    return on_window([this] {
      GdkDisplay* display = gtk_widget_get_display(window_);
      GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      gint x = 0, y = 0;
      // The request comes as a command, without the mouse event that caused it, so the pointer's
      // present position on the screen is used, with button 1 as the one held.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    });
  }
  Status window_set_focus() override {
    return on_window([this] {
      gtk_window_present(GTK_WINDOW(window_));
      gtk_widget_grab_focus(GTK_WIDGET(view_));
    });
  }
  // --- geometry (physical pixels; the toolkit counts in logical ones) ----
  Result<std::optional<shell::MonitorArea>> window_current_monitor() override {
    CV_CHECK(geometry_ready());
    GdkWindow* gw = gtk_widget_get_window(window_);
    return monitor_area(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw));
  }
  Result<std::optional<shell::MonitorArea>> primary_monitor() override {
    // The display may name no primary monitor; monitor_area turns that null into an empty
    // optional, which is a success and not an error.
    CV_CHECK(geometry_ready());
    return monitor_area(gdk_display_get_primary_monitor(gtk_widget_get_display(window_)));
  }
  Result<shell::PhysicalSize> window_inner_size() override {
    CV_CHECK(geometry_ready());
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return physical(w, h);
  }
  Result<shell::PhysicalSize> window_outer_size() override {
    CV_CHECK(geometry_ready());
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(window_), &frame);
    // Before a window manager has framed it, the frame is the window.
    return physical(std::max(w, frame.width), std::max(h, frame.height));
  }
  Status window_set_min_size(shell::PhysicalSize size) override {
    CV_CHECK(geometry_ready());
    GdkGeometry hints{};
    // Hints are in logical pixels and round up, so the smallest window is not below the size
    // asked: 801 physical pixels at scale 2 become 401 logical, or 802 physical.
    hints.min_width = logical(size.width);
    hints.min_height = logical(size.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    return {};
  }
  Status window_set_size(shell::PhysicalSize size) override {
    CV_CHECK(geometry_ready());
    // GTK accepts only sizes above zero, so a request of 0 becomes 1.
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, logical(size.width)), std::max(1, logical(size.height)));
    return {};
  }
  Status window_set_position(std::int32_t x, std::int32_t y) override {
    CV_CHECK(geometry_ready());
    int s = gtk_widget_get_scale_factor(window_);
    // Integer division drops the remainder towards zero: x = 101 at scale 2 moves the window to
    // logical 50, which is physical 100.
    gtk_window_move(GTK_WINDOW(window_), x / s, y / s);
    return {};
  }

  void set_window_event_handler(std::function<bool(shell::WindowEvent)> handler) override {
    window_handler_ = std::move(handler);
  }

  // --- tray --------------------------------------------------------------
  bool tray_exists() const override { return tray_ != nullptr; }

  Status tray_create(const shell::TrayMenu& menu, std::string_view tooltip) override {
    // The tray calls refuse a foreign thread and don't post, because they return their outcome
    // directly and touch tray_ without a lock.
    if (!on_window_thread()) return app_error_new(codes::internal, "tray_create called off the window thread");
    if (tray_) return {};
    SniTray::Handlers handlers;
    // The handlers look up the stored callbacks when an event comes, so set_tray_handlers may be
    // called before or after the tray is made. They capture this; the destructor resets the tray
    // first.
    handlers.on_menu = [this](std::string_view id) {
      if (tray_menu_handler_) tray_menu_handler_(id);
    };
    handlers.on_icon = [this](shell::TrayEvent e) {
      if (tray_icon_handler_) tray_icon_handler_(e);
    };
    handlers.on_host_changed = [this](bool available) { tray_host_changed(available); };
    auto made = SniTray::create("corvane", menu, tooltip, std::move(handlers));
    if (!made) return std::move(made).error();
    tray_ = std::move(made).value();
    return {};
  }
  Status tray_remove() override {
    if (!on_window_thread()) return app_error_new(codes::internal, "tray_remove called off the window thread");
    tray_.reset();
    // A window hidden into the tray must not become unreachable.
    if (hidden_by_us_) bring_back_minimised();
    return {};
  }
  Status tray_set_menu(const shell::TrayMenu& menu) override {
    if (!on_window_thread()) return app_error_new(codes::internal, "tray_set_menu called off the window thread");
    if (!tray_) return app_error_new(codes::internal, "no tray icon");
    return tray_->set_menu(menu);
  }
  void set_tray_handlers(std::function<void(std::string_view)> on_menu,
                         std::function<void(shell::TrayEvent)> on_icon) override {
    tray_menu_handler_ = std::move(on_menu);
    tray_icon_handler_ = std::move(on_icon);
  }

  // --- bridges -----------------------------------------------------------
  void set_command_handler(shell::CommandHandler handler) override { command_handler_ = std::move(handler); }

  Status emit_event(std::string_view name, std::string_view payload_json) override {
    CV_TRY(message, shell::bridge_event_json(name, payload_json));
    // The JSON message is placed in the script as an expression. The leading test makes the call
    // do nothing on a page where the bridge isn't installed.
    std::string script = "window.corvaneBridge && window.corvaneBridge.__receive(" + message + ");";
    return post_to_window([this, script = std::move(script)] {
      if (!view_) return;
      // Tested when the job runs and not when it is posted, as the view may have moved or closed
      // in between; an event goes only to the application's own page.
      const gchar* uri = webkit_web_view_get_uri(view_);
      if (!uri || !is_app_uri(uri)) return;
      // No callback is given, so a script error isn't reported back. For a caller on another
      // thread, success means only that the event was queued.
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // --- desktop services --------------------------------------------------
  Status open_url(std::string_view url) override { return shell::opener_open_url(url); }
  Status reveal_path(std::string_view path) override { return shell::opener_reveal_path(path); }

  Result<std::vector<std::string>> file_dialog(const shell::FileDialogRequest& request) override {
    // The window thread must run the dialog itself: waiting on the future here would block the
    // very thread that has to fulfil it. Other threads block until the person closes the dialog.
    if (on_window_thread()) return run_file_dialog(request);
    // std::function needs a copyable job and a promise can only be moved, so it is held through a
    // shared_ptr. The request is copied into the job.
    auto promise = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
    auto future = promise->get_future();
    CV_CHECK(post_to_window([this, promise, request] { promise->set_value(run_file_dialog(request)); }));
    return future.get();
  }

  // --- life --------------------------------------------------------------
  void exit(int status) override {
    if (!on_window_thread()) {
      (void)post_to_window([this, status] { exit(status); });
      return;
    }
    exit_status_ = status;
    // Remembered apart from the loop: an exit asked before run() has no loop to quit, and run()
    // then skips the loop and returns the status.
    exit_requested_ = true;
    if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
  }

  int run() override {
    if (!exit_requested_) g_main_loop_run(loop_);
    // The quit entry's reply must reach the tray host before the process ends.
    if (tray_) tray_->flush();
    // With the loop over, no queued job would be run. Closing the queue turns later posts into
    // errors, so that a caller isn't told its job was accepted.
    std::lock_guard lock(queue_->mu);
    queue_->closed = true;
    queue_->jobs.clear();
    return exit_status_;
  }

 private:
  Status on_window(std::function<void()> job) {
    // The first test gives the caller an error at once; the second, inside the job, covers a
    // window destroyed while the job waited. In that case the job is skipped although the post had
    // succeeded.
    if (!window_) return app_error_new(codes::internal, "the main window is gone");
    return post_to_window([this, job = std::move(job)] {
      if (window_) job();
    });
  }

  // Geometry calls answer directly, so they need the window thread. Realizing creates the
  // underlying GdkWindow, which the monitor and frame queries use even if the window hasn't been
  // shown yet.
  Status geometry_ready() {
    if (!on_window_thread()) return app_error_new(codes::internal, "window geometry asked off the window thread");
    if (!window_) return app_error_new(codes::internal, "the main window is gone");
    gtk_widget_realize(window_);
    return {};
  }

  static std::optional<shell::MonitorArea> monitor_area(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int s = gdk_monitor_get_scale_factor(monitor);
    shell::MonitorArea out;
    // The toolkit gives logical units: a work area of 1920 x 1040 at scale 2 comes out as 3840 x
    // 2080. Sizes are clamped at zero before the unsigned cast, while x and y keep their sign, as
    // a monitor may lie left of the origin.
    out.x = area.x * s;
    out.y = area.y * s;
    out.width = static_cast<std::uint32_t>(std::max(0, area.width * s));
    out.height = static_cast<std::uint32_t>(std::max(0, area.height * s));
    out.scale = s;
    return out;
  }

  shell::PhysicalSize physical(int w, int h) const {
    int s = gtk_widget_get_scale_factor(window_);
    return {static_cast<std::uint32_t>(std::max(0, w * s)), static_cast<std::uint32_t>(std::max(0, h * s))};
  }
  int logical(std::uint32_t v) const {
    int s = gtk_widget_get_scale_factor(window_);
    // Adding s - 1 before the division rounds up: at scale 2, 800 gives 400 and 801 gives 401; at
    // scale 1 the value is unchanged.
    return static_cast<int>((v + static_cast<std::uint32_t>(s) - 1) / static_cast<std::uint32_t>(s));
  }

  void bring_back_minimised() {
    if (!window_) return;
    // Iconified before it is shown, so it comes up already minimised in the taskbar and doesn't
    // open over the person's work.
    gtk_window_iconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    hidden_by_us_ = false;
  }

  void tray_host_changed(bool available) {
    log::info(kWindowModule, "tray: gazda iconițelor {}", available ? "este disponibilă" : "a dispărut");
    // Acts only on a window that window_hide put in the tray; a visible or minimised one stays as
    // it is when the host goes.
    if (!available && hidden_by_us_) bring_back_minimised();
  }

  // --- window signals ----------------------------------------------------
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    log::debug(kWindowModule, "fereastra principală: cerere de închidere");
    // A handler that returns true has dealt with the request and keeps the window. With false, or
    // with no handler, GTK destroys the window and on_destroy ends the application.
    if (self->window_handler_ && self->window_handler_(shell::WindowEvent::close_requested)) return TRUE;
    return FALSE;  // the window closes
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    log::debug(kWindowModule, "fereastra principală a fost închisă");
    // Cleared before exit(), so jobs still in the queue see that the window is gone and skip it.
    self->window_ = nullptr;
    self->view_ = nullptr;
    // The only window is gone: the application ends.
    self->exit(0);
  }

  // --- files dropped from outside ----------------------------------------
  // A drag of files from another program (a text/uri-list, no source widget
  // of ours) is taken from the web view, which would otherwise open the
  // file; its moves and the drop reach the page as `drag:files` events.
  // Drags inside the page keep the web view's own handling.
  static bool outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
    // GTK knows the source widget only for drags that began in this program; null means the drag
    // comes from outside.
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(list, 0);
    const GdkAtom found = gtk_drag_dest_find_target(widget, context, list);
    gtk_target_list_unref(list);
    return found != GDK_NONE;
  }

  void emit_drag(shell::DragFilesKind kind, const std::vector<std::string>& paths, int x, int y) {
    // The page gets physical pixels: a pointer at (10, 20) on a view of scale 2 is sent as (20,
    // 40). Without a view the scale counts as 1.
    const int scale = view_ ? gtk_widget_get_scale_factor(GTK_WIDGET(view_)) : 1;
    (void)emit_event("drag:files", shell::drag_files_payload(kind, paths, double(x) * scale, double(y) * scale));
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    // FALSE hands the drag on to the web view's own handler, while TRUE below keeps it from there.
    if (!outside_file_drag(widget, context)) return FALSE;
    // "enter" is sent once per hover and "over" on every move, the first included, so a new drag
    // gives enter, over, over.
    if (!self->files_hovering_) {
      self->files_hovering_ = true;
      self->emit_drag(shell::DragFilesKind::enter, {}, x, y);
    }
    self->emit_drag(shell::DragFilesKind::over, {}, x, y);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    // Only an outside file drag sets the flag, so drags within the page send no leave. GTK also
    // signals a leave just before a drop, so the page sees leave and then drop.
    if (!self->files_hovering_) return;
    self->files_hovering_ = false;
    self->emit_drag(shell::DragFilesKind::leave, {}, 0, 0);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    if (!outside_file_drag(widget, context)) return FALSE;
    // The dropped data arrives later in on_drag_data. The flag marks that delivery as the one
    // requested here, and the position is kept because the later handler ignores its own
    // coordinates.
    self->drop_pending_ = true;
    self->drop_x_ = x;
    self->drop_y_ = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    // Data that the web view requested for itself passes through untouched.
    if (!self->drop_pending_) return;
    self->drop_pending_ = false;
    // Stops the web view's handler from also receiving this data and finishing the same drag a
    // second time.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    std::vector<std::string> paths;
    if (bytes && length > 0) paths = shell::uri_list_paths(std::string_view(reinterpret_cast<const char*>(bytes), length));
    self->emit_drag(shell::DragFilesKind::drop, paths, self->drop_x_, self->drop_y_);
    // Success is reported only if some path was read; the FALSE after it means the source isn't
    // asked to delete its files, as for a copy. The page gets its drop event even with an empty
    // list.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
  }

  // --- navigation --------------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Other decisions, such as those about a response, are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    // Only a navigation within the view may stay inside. A request for a new window is refused
    // here even for an application address, so no second view appears.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) return FALSE;
    webkit_policy_decision_ignore(decision);
    // Links out of the application open in the user's browser or mailer.
    if (webkit_navigation_action_is_user_gesture(action)) {
      Status opened = shell::opener_open_url(target);
      if (!opened) log::warn(kWebViewModule, "adresă externă neacceptată: {}", opened.error().message);
    } else {
      log::warn(kWebViewModule, "navigare refuzată: {}", target);
    }
    return TRUE;
  }

  // --- schemes -----------------------------------------------------------
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // A missing path or one that doesn't decode falls back to "/", while "/a%20b.js" is looked up
    // as "/a b.js".
    std::string decoded = util::percent_decode(path ? path : "/").value_or("/");
    if (decoded.empty()) decoded = "/";
    auto r = shell::ui_asset_response(self->options_.assets, decoded);
    if (!r) {
      finish_bytes(request, 404, reason_of(404), "text/plain", r.error().message, {});
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (!r->security_policy.empty()) headers.emplace_back("Content-Security-Policy", r->security_policy);
    finish_bytes(request, 200, reason_of(200), r->content_type, std::move(r->body), headers);
  }

  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    // Only the application's page may read these files from its scripts.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", "corvane://app"},
        {"Access-Control-Allow-Headers", "Range"},
        {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length"},
        {"Accept-Ranges", "bytes"},
    };
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    // A script's request with a Range header can bring a CORS preflight; it is answered from the
    // headers alone, before a path is decoded or a file read.
    if (method && g_strcmp0(method, "OPTIONS") == 0) {
      finish_bytes(request, 204, "No Content", "", "", headers);
      return;
    }
    // "asset://localhost/" followed by the percent-encoded file path.
    const gchar* raw = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw ? raw : "";
    // One slash is removed, and before decoding, so an encoded leading slash survives:
    // "/%2Ftmp%2Fa.wav" becomes "/tmp/a.wav".
    if (path.starts_with('/')) path.remove_prefix(1);
    auto decoded = util::percent_decode(path);
    std::optional<std::string> range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* v = soup_message_headers_get_one(h, "Range")) range = v;
    }
    shell::FileResponse file;
    // A path that doesn't decode and a shell with no recordings folder both end as 403, without a
    // file being looked up.
    if (!decoded || self->options_.recordings_dir.empty()) {
      file.status = 403;
    } else {
      file = shell::recording_response(self->options_.recordings_dir, *decoded,
                                       range ? std::optional<std::string_view>(*range) : std::nullopt);
    }
    if (!file.content_range.empty()) headers.emplace_back("Content-Range", file.content_range);
    finish_bytes(request, file.status, reason_of(file.status), file.content_type, std::move(file.body), headers);
  }

  // --- commands ----------------------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    auto pending = std::make_shared<PendingReply>();
    pending->queue = self->queue_;
    // The command may finish long after this handler returns, so the reply and its context are
    // each given an extra reference; the job in PendingReply::deliver releases both.
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    const gchar* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    // The address is checked for each message, so a page outside the application gets an error and
    // its text isn't parsed.
    if (!uri || !is_app_uri(uri) || !jsc_value_is_string(value)) {
      pending->answer(app_error_invalid_input("bridge: message refused"));
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    auto request = shell::bridge_request_parse(text ? text : "");
    g_free(text);
    if (!request) {
      pending->answer(std::move(request).error());
      return TRUE;
    }
    // Set before the reply closure is made, so that each later answer, including the one for a
    // dropped command, carries the page's id.
    pending->id_json = request->id_json;
    shell::CommandCall call;
    call.name = std::move(request->cmd);
    call.args_json = std::move(request->args_json);
    // Copies of the closure share one PendingReply: whichever is called first answers, and when
    // the last is destroyed uncalled the destructor does.
    call.reply = [pending](Result<std::string> outcome) { pending->answer(std::move(outcome)); };
    // Only the application's own page reaches here (checked above): shell
    // commands pass the grant first.
    if (shell::plugin_command_handle(*self, call)) return TRUE;
    if (!self->command_handler_) {
      pending->answer(app_error_new(codes::internal, "no command handler"));
      return TRUE;
    }
    self->command_handler_(std::move(call));
    return TRUE;
  }

  // --- file chooser ------------------------------------------------------
  Result<std::vector<std::string>> run_file_dialog(const shell::FileDialogRequest& request) {
    using Mode = shell::FileDialogRequest::Mode;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.mode == Mode::open_folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (request.mode == Mode::save_file) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.mode == Mode::open_files);
    if (request.mode == Mode::save_file) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        std::string pattern = "*." + ext;
        // "*" stands for every file, so it replaces "*.*", which would leave out names without a
        // dot. For "wav" the filter gets "*.wav" and, from the line below, "*.WAV".
        if (ext == "*") pattern = "*";
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        gchar* upper = g_utf8_strup(pattern.c_str(), -1);
        gtk_file_filter_add_pattern(filter, upper);
        g_free(upper);
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the reference
    }
    if (!request.default_path.empty()) {
      std::filesystem::path p(request.default_path);
      std::error_code ec;
      // The error_code form gives false for a missing path and doesn't throw. A folder is opened
      // as it is; for a save, "/tmp/call.wav" sets folder "/tmp" and name "call.wav", and a bare
      // "call.wav" sets only the name; an open dialog selects the file itself.
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else if (request.mode == Mode::save_file) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
    std::vector<std::string> chosen;
    // Runs a nested main loop until the dialog closes, so window events go on being handled
    // meanwhile. A cancelled dialog leaves the list empty, which is returned as a success.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it; it = it->next) {
        chosen.emplace_back(static_cast<char*>(it->data));
        // Each name is copied into the result before it is freed; the list's own nodes are freed
        // separately after the loop.
        g_free(it->data);
      }
      g_slist_free(files);
    }
    g_object_unref(dialog);
    return chosen;
  }

  DesktopShellOptions options_;
  std::shared_ptr<WindowQueue> queue_;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  // Null before build() creates it and again after on_destroy; code that may run late tests it
  // first.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<SniTray> tray_;
  // True only while the window is hidden into the tray, not when it is minimised or was started
  // invisible.
  bool hidden_by_us_ = false;
  bool files_hovering_ = false;
  bool drop_pending_ = false;
  int drop_x_ = 0;
  int drop_y_ = 0;
  bool exit_requested_ = false;
  int exit_status_ = 0;
  std::function<bool(shell::WindowEvent)> window_handler_;
  std::function<void(std::string_view)> tray_menu_handler_;
  std::function<void(shell::TrayEvent)> tray_icon_handler_;
  shell::CommandHandler command_handler_;
};

// The toolkit's and the web view's own messages go to the log facility
// under their modules, whose levels the log configuration sets.
void forward_toolkit_log(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer module) {
  // Points at one of the module constants. The registration casts const away only because GLib
  // takes a plain pointer; nothing is written through it.
  auto* m = static_cast<const std::string_view*>(module);
  log::Level level = log::Level::debug;
  // Tested as bits, gravest first, because GLib may add flags of its own to the level.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    level = log::Level::error;
  } else if (flags & G_LOG_LEVEL_WARNING) {
    level = log::Level::warn;
  } else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    level = log::Level::info;
  }
  if (log::enabled(level, *m)) log::write(level, *m, fmt::format("{}: {}", domain ? domain : "", message ? message : ""));
}

void install_toolkit_logs() {
  static constexpr const char* kWindowDomains[] = {"Gtk", "Gdk", "GdkPixbuf", "Atk"};
  static constexpr const char* kWebViewDomains[] = {"WebKit", "WebKit2", "JavaScriptCore"};
  // Fatal errors are left out of the mask and keep GLib's default handling, which ends the process
  // after them.
  constexpr auto mask = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR);
  for (const char* d : kWindowDomains) {
    g_log_set_handler(d, mask, &forward_toolkit_log, const_cast<std::string_view*>(&kWindowModule));
  }
  for (const char* d : kWebViewDomains) {
    g_log_set_handler(d, mask, &forward_toolkit_log, const_cast<std::string_view*>(&kWebViewModule));
  }
}

bool init_toolkit() {
  static std::once_flag once;
  static bool ok = false;
  // The first call decides for the whole process: a display that could not be opened then isn't
  // tried again. Log handlers go in before GTK starts, so messages from its start-up are forwarded
  // too.
  std::call_once(once, [] {
    install_toolkit_logs();
    if (!g_get_prgname()) g_set_prgname("corvane");
    ok = gtk_init_check(nullptr, nullptr);
  });
  return ok;
}

}  // namespace

bool desktop_display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset. With neither display named, the answer is no and the
  // toolkit isn't touched; otherwise it is initialised here, on the calling thread.
  if ((!x || !*x) && (!w || !*w)) return false;
  return init_toolkit();
}

Result<std::unique_ptr<shell::ShellHost>> make_desktop_shell(DesktopShellOptions options) {
  if (!init_toolkit()) return app_error_new(codes::internal, "no display could be opened");
  auto shell = std::make_unique<DesktopShell>(std::move(options));
  // If build() fails, its error is returned and the unique_ptr destroys the partly built shell.
  CV_CHECK(shell->build());
  log::info(kWindowModule, "fereastra principală a fost creată");
  return std::unique_ptr<shell::ShellHost>(std::move(shell));
}

}  // namespace corvane::desktop
