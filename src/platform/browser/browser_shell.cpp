// Browser-mode shell: Beast HTTP + WebSocket on one loopback listener.
#include "platform/browser/browser_shell.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "platform/browser/bridge_room.hpp"
#include "platform/browser/bridge_script.hpp"
#include "platform/browser/dialog_script.hpp"
#include "platform/browser/long_answer.hpp"
#include "platform/browser/page_proof.hpp"
#include "platform/shell/bridge_protocol.hpp"
#include "platform/shell/plugin_commands.hpp"
#include "platform/shell/recording_files.hpp"
#include "runtime/accept_backoff.hpp"
#include "runtime/listener_full_log.hpp"
#include "runtime/listener_room.hpp"
#include "runtime/request_framing.hpp"
#include "runtime/notify.hpp"
#include "runtime/peer_account.hpp"
#include "runtime/clock.hpp"
#include "runtime/thread_role.hpp"
#include "util/close_on_exec.hpp"
#include "util/percent.hpp"

namespace corvane::shell {

CORVANE_TEXT(kNoOpenUrl, "shell.browser_no_open_url",
             "În modul browser adresele nu se pot deschide din Corvane; deschide-le în browser.",
             "In browser mode Corvane can't open addresses; open them in your browser.",
             "In modalità browser Corvane non può aprire indirizzi; aprili nel browser.",
             "En el modo navegador Corvane no puede abrir direcciones; ábrelas en el navegador.");
CORVANE_TEXT(kNoReveal, "shell.browser_no_reveal",
             "În modul browser fișierele nu se pot arăta în managerul de fișiere.",
             "In browser mode files can't be shown in the file manager.",
             "In modalità browser i file non si possono mostrare nel gestore dei file.",
             "En el modo navegador los archivos no se pueden mostrar en el gestor de archivos.");
CORVANE_TEXT(kNoDialog, "shell.browser_no_dialog",
             "În modul browser fișierele se aleg cu selectorul browserului.",
             "In browser mode files are chosen with the browser's own file picker.",
             "In modalità browser i file si scelgono con il selettore del browser.",
             "En el modo navegador los archivos se eligen con el selector del navegador.");
CORVANE_TEXT(kNoHandler, "shell.browser_no_handler",
             "Corvane încă pornește; încearcă din nou peste o clipă.",
             "Corvane is still starting; try again in a moment.",
             "Corvane si sta ancora avviando; riprova tra un momento.",
             "Corvane todavía se está iniciando; inténtalo de nuevo en un momento.");
CORVANE_TEXT(kNoAnswer, "shell.browser_no_answer",
             "Comanda s-a încheiat fără răspuns.",
             "The command ended without an answer.",
             "Il comando è terminato senza risposta.",
             "El comando terminó sin respuesta.");
CORVANE_TEXT(kShellEnded, "shell.browser_ended",
             "Corvane se închide.",
             "Corvane is closing.",
             "Corvane si sta chiudendo.",
             "Corvane se está cerrando.");

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kLog = "platform/browser";
// GET <name>?cap=<capability>: a recording, by byte ranges as asked.
constexpr std::string_view kRecordingsPrefix = "/recordings/";
constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr std::size_t kMaxRequestBody = 64 * 1024;
// The most a connection's buffer holds: a whole head and a whole body (an
// upload's body goes to its file piece by piece).
constexpr std::size_t kMaxRequestBuffered = kMaxRequestHead + kMaxRequestBody;
constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;

// Content-Disposition of a download: a plain ASCII name for old readers,
// the exact name in UTF-8 for the others.
std::string attachment_header(std::string_view name) {
  std::string ascii;
  std::string encoded;
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    ascii += c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? static_cast<char>(c) : '_';
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// Whether an Accept-Encoding value takes `coding`: named (or "*") with a
// weight other than zero.
bool accepts_coding(std::string_view header, std::string_view coding) {
  const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  const auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  std::optional<bool> named, any;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    bool zero = false;
    if (semi != std::string_view::npos) {
      std::string_view param = trim(item.substr(semi + 1));
      if (param.size() >= 2 && lower(param[0]) == 'q' && param[1] == '=') {
        std::string_view q = trim(param.substr(2));
        zero = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    std::string folded;
    for (char c : name) folded += lower(static_cast<unsigned char>(c));
    if (folded == coding) named = !zero;
    if (folded == "*") any = !zero;
  }
  return named ? *named : any.value_or(false);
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
  std::unique_ptr<BrowserFiles> files;  // none without a staging folder
  std::string bridge_js;
  ShellHost* host = nullptr;  // the shell that owns this
  // Declared before the io_context, so that it outlives it: its destructor
  // destroys the coroutines still pending, whose guards leave the room.
  std::unique_ptr<BridgeRoom> room;
  asio::io_context ioc{1};
  ~Impl() {
    // Its waiting sockets go before the context they belong to.
    if (room) room->drop_waiting();
  }
  // A command may be answered from any thread after the bridge stopped (a
  // long job finishing as the program quits): its answer goes through this
  // gate, which stop() closes before the io_context can be destroyed.
  struct AnswerGate {
    std::mutex mu;
    asio::io_context* ioc = nullptr;
  };
  std::shared_ptr<AnswerGate> answer_gate = [this] {
    auto g = std::make_shared<AnswerGate>();
    g->ioc = &ioc;
    return g;
  }();
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::string token;
  std::string expected_host;
  std::string expected_origin;
  std::thread io_thread;

  std::set<std::shared_ptr<WsSession>> sessions;  // io thread only
  std::map<std::string_view, std::string, std::less<>> plain_assets;  // decompressed, by path; io thread only
  runtime::Clock& clock() { return options.clock ? *options.clock : runtime::system_clock(); }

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

  template <class Body>
  void common_headers(http::response<Body>& res) {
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

  // A recording, a download or an upload is asked with a capability of its
  // own, never the key (the browser may ask an address again on its own, of
  // a stranger holding the port once this program stopped): cap= the MAC of
  // its subject ("recording:" and the name, ...) under the key. It opens
  // that one thing until this program stops, and proves no key to a page.
  bool capability_ok(std::string_view query, std::string_view subject, std::string_view what) {
    auto cap = query_param(query, "cap");
    return cap && same_secret(*cap, keyed_mac(token, std::string(subject) + std::string(what)));
  }
  bool recording_allowed(std::string_view query, std::string_view name) {
    return capability_ok(query, kRecordingSubject, name);
  }
  static std::string upload_name(std::string_view query) { return query_param(query, "name").value_or(""); }

  // The name a recordings path asks for, decoded.
  static std::optional<std::string> recording_name(std::string_view path) {
    if (!path.starts_with(kRecordingsPrefix)) return std::nullopt;
    return util::percent_decode(path.substr(kRecordingsPrefix.size()));
  }

  // Whether a request shows it comes from a holder of the key.
  bool presents_key(std::string_view path, std::string_view query) {
    if (path == "/ipc") return token_ok(query);
    if (path == "/uploads") return capability_ok(query, kUploadSubject, upload_name(query));
    if (path == "/downloads") {
      auto wanted = query_param(query, "path");
      return wanted && capability_ok(query, kDownloadSubject, *wanted);
    }
    auto name = recording_name(path);
    return name && recording_allowed(query, *name);
  }

  Response handle_get(const Request& req, std::string_view path, std::string_view query) {
    if (path.starts_with(kRecordingsPrefix)) {
      auto name = recording_name(path);
      if (!name || !recording_allowed(query, *name)) return plain(req, http::status::unauthorized, "unauthorized");
      if (!origin_allowed(req)) return plain(req, http::status::forbidden, "forbidden");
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
    if (path == kSessionPath) {
      if (!origin_allowed(req)) return plain(req, http::status::forbidden, "forbidden");
      const auto challenge = query_param(query, "c");
      if (!challenge || !session_challenge_valid(*challenge)) {
        return plain(req, http::status::bad_request, "a challenge of 32 to 64 bytes in hexadecimal expected");
      }
      Response res{http::status::no_content, req.version()};
      res.set("X-Corvane-Session", "proof");
      res.set("X-Corvane-Proof", keyed_mac(token, *challenge));
      return res;
    }
    if (path == kBridgePath) {
      Response res{http::status::ok, req.version()};
      res.set(http::field::content_type, "text/javascript; charset=utf-8");
      res.body() = bridge_js;
      return res;
    }
    // A file stored with Brotli goes out as stored to a client that takes
    // it: a quarter of the bytes, and none to decompress here.
    if (const UiAsset* a = ui_asset_resolve(options.assets, path);
        a && a->compressed && !a->content_type.starts_with("text/html") &&
        accepts_coding(req[http::field::accept_encoding], "br")) {
      Response res{http::status::ok, req.version()};
      res.set(http::field::content_type, a->content_type);
      res.set(http::field::content_encoding, "br");
      res.set(http::field::vary, "Accept-Encoding");
      res.body() = std::string(a->bytes);
      return res;
    }
    // To a client that takes no Brotli, a stored file goes out decompressed
    // once and kept: asked again and again, it costs no decompression each time.
    if (const UiAsset* a = ui_asset_resolve(options.assets, path);
        a && a->compressed && !a->content_type.starts_with("text/html")) {
      auto kept = plain_assets.find(a->path);
      if (kept == plain_assets.end()) {
        if (auto body = ui_asset_body(*a)) kept = plain_assets.emplace(a->path, std::move(*body)).first;
      }
      if (kept != plain_assets.end()) {
        Response res{http::status::ok, req.version()};
        res.set(http::field::content_type, a->content_type);
        res.body() = kept->second;
        return res;
      }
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

  // A JSON answer (an upload's path or its error record).
  static Response json_answer(unsigned version, http::status status, std::string body) {
    Response res{status, version};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.body() = std::move(body);
    return res;
  }

  // POST /uploads?name=<file name>&cap=<capability>: the body is one chosen file,
  // written into the staging folder; the answer is {"path": ...} or the
  // error record. Reads the body in pieces with a time limit per piece, so
  // a large file may take as long as it needs while a stalled one ends.
  asio::awaitable<std::optional<Response>> serve_upload(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                        http::request_parser<http::empty_body>& head,
                                                        std::string_view query) {
    const auto& h = head.get();
    const unsigned version = h.version();
    const std::string name = upload_name(query);
    if (!capability_ok(query, kUploadSubject, name)) co_return plain_for(version, http::status::unauthorized, "unauthorized");
    if (h[http::field::origin] != expected_origin) co_return plain_for(version, http::status::forbidden, "forbidden");
    if (!files) co_return json_answer(version, http::status::forbidden, app_error_with_message(codes::internal, i18n::tr(kNoDialog)).to_json());
    const auto size = head.content_length();
    if (!size) co_return plain_for(version, http::status::length_required, "length required");
    auto begun = files->begin_upload(name, *size);
    if (!begun) co_return json_answer(version, http::status::payload_too_large, begun.error().to_json());
    const BrowserFiles::Upload up = std::move(begun).value();

    http::request_parser<http::file_body> body{std::move(head)};
    body.body_limit(*size);
    beast::error_code ec;
    body.get().body().open(up.partial.c_str(), beast::file_mode::write_new, ec);
    // The staging folder is in the data folder: the file is its user's alone.
    if (!ec && ::fchmod(body.get().body().file().native_handle(), 0600) != 0) {
      ec = beast::error_code(errno, beast::system_category());
      body.get().body().close();
    }
    if (ec) {
      files->abandon_upload(up);
      co_return json_answer(version, http::status::internal_server_error, app_error_from_io(ec.message()).to_json());
    }
    runtime::RequestBodyReader reader;
    while (!body.is_done()) {
      stream.expires_after(std::chrono::seconds(30));
      auto rec = co_await reader.read_some(stream, buffer, body);
      if (rec) {
        body.get().body().close();
        files->abandon_upload(up);
        if (auto fault = runtime::request_refusal(rec, true)) co_return plain_for(version, fault->status, fault->text);
        co_return std::nullopt;
      }
    }
    body.get().body().close();
    auto done = files->finish_upload(up);
    if (!done) co_return json_answer(version, http::status::internal_server_error, done.error().to_json());
    co_return json_answer(version, http::status::ok, nlohmann::json{{"path", done->string()}}.dump());
  }

  Response plain_for(unsigned version, http::status status, std::string_view body) {
    Response res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(body);
    return res;
  }

  // GET /downloads?path=<saved path>&cap=<capability>: a file that a save dialog
  // handed out, sent once as an attachment and then removed. False when the
  // connection is done.
  asio::awaitable<bool> serve_download(beast::tcp_stream& stream, const Request& req, std::string_view query) {
    std::optional<std::filesystem::path> file;
    std::optional<Response> refusal;
    const auto wanted = query_param(query, "path");
    if (!wanted || !capability_ok(query, kDownloadSubject, *wanted)) {
      refusal = plain(req, http::status::unauthorized, "unauthorized");
    } else if (!origin_allowed(req)) {
      refusal = plain(req, http::status::forbidden, "forbidden");
    } else if (files) {
      file = files->take_download(*wanted);
    }
    http::response<http::file_body> res{http::status::ok, req.version()};
    beast::error_code ec;
    if (!refusal && file) res.body().open(file->c_str(), beast::file_mode::scan, ec);
    if (!refusal && (!file || ec)) {
      if (file) files->discard(*file);
      refusal = plain(req, http::status::not_found, "not found");
    }
    if (refusal) {
      common_headers(*refusal);
      refusal->keep_alive(req.keep_alive());
      refusal->prepare_payload();
      stream.expires_after(options.write_time);
      auto [wec, wn] = co_await http::async_write(stream, *refusal, asio::as_tuple(asio::use_awaitable));
      co_return !wec && refusal->keep_alive();
    }
    res.set(http::field::content_type, "application/octet-stream");
    res.set(http::field::content_disposition, attachment_header(file->filename().string()));
    common_headers(res);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    // Gone from the folder before the first byte leaves: the open file is
    // still read to the end, and nothing is left once the browser has it.
    files->discard(*file);
    http::response_serializer<http::file_body> sr{res};
    const beast::error_code wec = co_await write_moving(stream, stream, sr, options.write_time, options.answer_floor_rate);
    res.body().close();
    co_return !wec && res.keep_alive();
  }

  // A refusal that ends the connection, sent within the write time.
  asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, unsigned version, http::status status,
                                         std::string_view text) {
    auto res = plain_for(version, status, text);
    common_headers(res);
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(options.write_time);
    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  }

  // Serves a connection admitted in `me` (already among the open ones).
  asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<BridgeConnection> me) {
    util::close_on_exec(socket.native_handle());
    beast::tcp_stream stream(std::move(socket));
    me->socket = &stream.socket();
    // A full listener asks whether bytes wait unread, while it is served.
    me->progress.watch_socket(stream.socket().native_handle());
    struct Leave {
      BridgeRoom& room;
      std::shared_ptr<BridgeConnection> me;
      ~Leave() {
        me->progress.watch_socket(-1);
        room.leave(me);
      }
    } leave{*room, me};
    // Heads and answers go through it: each piece that moves is stamped.
    runtime::ProgressStream<beast::tcp_stream> moving(stream, me->progress);
    // Whatever a client sends, no more than a head and a body are buffered.
    beast::flat_buffer buffer(kMaxRequestBuffered);
    for (;;) {
      http::request_parser<http::empty_body> head;
      head.header_limit(kMaxRequestHead);
      // Sizes are judged per path below (an upload may be large).
      head.body_limit(boost::none);
      stream.expires_after(std::chrono::seconds(30));
      if (!me->progress.wait_request()) co_return;
      if (buffer.size() > 0) {
        me->progress.got_pipelined(buffer.size());
      } else if (beast::error_code aec; stream.socket().available(aec) > 0 && !aec) {
        me->progress.got_bytes(0);  // sent, not read yet: no connection that sent nothing
      }
      auto [hec, hn] = co_await http::async_read_header(moving, buffer, head, asio::as_tuple(asio::use_awaitable));
      if (hec) {
        // A framing fault is answered; a peer that went is not.
        auto fault = runtime::request_refusal(hec, false);
        if (fault && me->progress.work()) co_await refuse_and_close(stream, 11, fault->status, fault->text);
        co_return;
      }
      if (!me->progress.work()) co_return;
      if (auto fault = runtime::request_host_refusal(head.get(), head.get().version())) {
        co_await refuse_and_close(stream, head.get().version(), fault->status, fault->text);
        co_return;
      }
      if (auto fault = runtime::request_coding_refusal(head.get(), head.get().version())) {
        co_await refuse_and_close(stream, head.get().version(), fault->status, fault->text);
        co_return;
      }
      if (head.get()[http::field::host] != expected_host) {
        co_await refuse_and_close(stream, head.get().version(), http::status::forbidden, "forbidden");
        co_return;
      }
      const std::string head_target(head.get().target());
      const auto head_qpos = head_target.find('?');
      const std::string_view head_query =
          head_qpos == std::string::npos ? std::string_view() : std::string_view(head_target).substr(head_qpos + 1);
      if (!me->proven && presents_key(std::string_view(head_target).substr(0, head_qpos), head_query)) me->proven = true;
      if (!room->keep_after_head(me, head.get().method())) co_return;
      if (head.get().method() == http::verb::post && head_target.substr(0, head_qpos) == "/uploads") {
        const bool keep = head.get().keep_alive() && !me->answer_once;
        auto answer = co_await serve_upload(stream, buffer, head, head_query);
        if (!answer) co_return;
        common_headers(*answer);
        // A refused upload leaves its body unread: the connection ends.
        answer->keep_alive(keep && answer->result() == http::status::ok);
        answer->prepare_payload();
        stream.expires_after(options.write_time);
        auto [wec, wn] = co_await http::async_write(stream, *answer, asio::as_tuple(asio::use_awaitable));
        if (wec || !answer->keep_alive()) co_return;
        continue;
      }
      // Only an upload takes a body: any other is refused before a byte of
      // it is read, so a client cannot hold the connection by sending it
      // slowly.
      if (!head.is_done()) {
        co_await refuse_and_close(stream, head.get().version(), http::status::payload_too_large,
                                  "this request takes no body");
        co_return;
      }
      http::request_parser<http::string_body> parser{std::move(head)};
      parser.body_limit(kMaxRequestBody);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      Request req = parser.release();
      // An answer given over the room's places ends the connection.
      if (me->answer_once && !websocket::is_upgrade(req)) req.keep_alive(false);

      std::string_view target = req.target();
      auto qpos = target.find('?');
      std::string_view path = target.substr(0, qpos);
      std::string_view query = qpos == std::string_view::npos ? std::string_view() : target.substr(qpos + 1);

      if (path == "/downloads" && req.method() == http::verb::get) {
        if (!co_await serve_download(stream, req, query)) co_return;
        continue;
      }

      Response res;
      bool upgrade = false;
      if (path == "/ipc") {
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
        me->progress.keep();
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
      if (!me->progress.write()) co_return;
      http::response_serializer<http::string_body> sr{res};
      if (head_only) {
        stream.expires_after(options.write_time);
        sr.split(true);
        auto [wec, wn] = co_await http::async_write_header(moving, sr, asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
      } else if (co_await write_moving(stream, moving, sr, options.write_time, options.answer_floor_rate,
                                       [me] { me->progress.wrote_bytes(); })) {
        co_return;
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
    asio::co_spawn(ioc, heartbeat(s, options.heartbeat), asio::detached);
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

  // The page hears from the program every few seconds while the socket is
  // open: its silence tells a program that hangs from one that stopped
  // (whose socket closes).
  static asio::awaitable<void> heartbeat(std::shared_ptr<WsSession> s, std::chrono::steady_clock::duration every) {
    asio::steady_timer timer(s->ws.get_executor());
    while (!s->closed) {
      timer.expires_after(every);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (s->closed) break;
      s->send_event(R"({"event":"bridge:alive","payload":null})");
    }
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
      s->send(bridge_reply_json(id, app_error_with_message(codes::internal, i18n::tr(kNoHandler))));
      return;
    }
    // The answer may come from any thread, exactly once; a dropped call
    // still answers so the page never waits forever.
    struct Answer {
      std::weak_ptr<WsSession> session;
      std::shared_ptr<AnswerGate> gate;
      std::string id;
      std::atomic<bool> done{false};
      void deliver(const Result<std::string>& outcome) {
        if (done.exchange(true)) return;
        std::string reply = bridge_reply_json(id, outcome);
        std::lock_guard lock(gate->mu);
        if (!gate->ioc) return;  // the bridge has stopped: nobody to answer
        asio::post(*gate->ioc, [w = session, reply = std::move(reply)]() mutable {
          if (auto s = w.lock()) s->send(std::move(reply));
        });
      }
      ~Answer() { deliver(app_error_with_message(codes::internal, i18n::tr(kNoAnswer))); }
    };
    auto answer = std::make_shared<Answer>();
    answer->session = s;
    answer->gate = answer_gate;
    answer->id = id;
    CommandCall call{std::move(request->cmd), std::move(request->args_json),
                     [answer](Result<std::string> outcome) { answer->deliver(outcome); }};
    // The socket is this listener's own page (token, host and origin were
    // checked at the upgrade): shell commands pass the grant first.
    if (plugin_command_handle(*host, call)) return;
    handler(std::move(call));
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
      room->drop_waiting();
      for (auto& s : sessions) {
        s->closed = true;
        beast::get_lowest_layer(s->ws).socket().close(ignored);
      }
      sessions.clear();
      ioc.stop();
    });
    if (io_thread.joinable()) io_thread.join();
    // Waits the room left on a clock that outlives the loop (a test's) are
    // dropped with it, not completed later on a loop gone.
    clock().forget(ioc);
    std::lock_guard lock(answer_gate->mu);
    answer_gate->ioc = nullptr;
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
  if (!impl->options.files_dir.empty()) {
    impl->files = std::make_unique<BrowserFiles>(impl->options.files_dir, impl->options.max_upload_bytes);
    if (Status emptied = impl->files->reset(); !emptied) {
      log::warn(kLog, "dosarul de fișiere al browserului nu a putut fi golit: {}", emptied.error().text());
    }
  }
  impl->bridge_js = bridge_script(impl->files && !impl->dialog_script);
  Impl* served = impl.get();
  impl->room = std::make_unique<BridgeRoom>(
      impl->ioc, impl->acceptor, impl->clock(), std::string(kLog),
      [served](tcp::socket socket, std::shared_ptr<BridgeConnection> me) {
        asio::co_spawn(served->ioc, served->serve(std::move(socket), std::move(me)), asio::detached);
      });
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) util::close_on_exec(impl->acceptor.native_handle());
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return app_error_from_io(ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->token = random_hex(32);
  impl->expected_host = "127.0.0.1:" + std::to_string(impl->port);
  impl->expected_origin = "http://" + impl->expected_host;
  asio::co_spawn(impl->ioc, impl->room->accept_loop(), asio::detached);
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
std::string BrowserShell::page_origin() const { return impl_->expected_origin; }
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
  if (impl_->exit_requested) return app_error_with_message(codes::internal, i18n::tr(kShellEnded));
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
// The page shows a path itself (with a copy button) instead of asking here.
Status BrowserShell::open_url(std::string_view url) {
  return app_error_with_message(codes::internal, i18n::tr(kNoOpenUrl));
}
Status BrowserShell::reveal_path(std::string_view) {
  return app_error_with_message(codes::internal, i18n::tr(kNoReveal));
}
// A save dialog answers a fresh staging path that the page downloads once
// the file is written; an open dialog is the page's own picker, so asked
// here it is refused.
Result<std::vector<std::string>> BrowserShell::file_dialog(const FileDialogRequest& request) {
  if (impl_->dialog_script) {
    if (auto scripted = impl_->dialog_script->answer(request)) return std::move(*scripted);
  } else if (request.mode == FileDialogRequest::Mode::save_file && impl_->files) {
    const std::string suggested = std::filesystem::path(request.default_path).filename().string();
    CV_TRY(path, impl_->files->save_path(suggested));
    return std::vector<std::string>{path.string()};
  }
  return app_error_with_message(codes::internal, i18n::tr(kNoDialog));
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
