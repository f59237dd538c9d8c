#include "providers/http/client.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "i18n/text.hpp"
#include "base/log.hpp"
#include "providers/http/connect.hpp"
#include "runtime/connection_home.hpp"
#include "util/net_error_text.hpp"
#include "util/random.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kHttpHeaderName, "providers.http.header_name", "un nume de antet nu este valid",
             "a header name is not a valid token", "il nome di un'intestazione non è valido",
             "el nombre de una cabecera no es válido");
CORVANE_TEXT(kHttpHeaderValue, "providers.http.header_value",
             "valoarea antetului „{}” conține o trecere la rând nou sau un octet NUL",
             "the value of the header \"{}\" holds a line break or a NUL byte",
             "il valore dell'intestazione «{}» contiene un a capo o un byte NUL",
             "el valor de la cabecera «{}» contiene un salto de línea o un byte NUL");
CORVANE_TEXT(kHttpMethod, "providers.http.method", "metoda cererii nu este validă",
             "the request method is not a valid token", "il metodo della richiesta non è valido",
             "el método de la solicitud no es válido");
CORVANE_TEXT(kHttpOverall, "providers.http.overall", "cererea a depășit limita ei de timp",
             "the request took longer than its time limit", "la richiesta ha superato il suo limite di tempo",
             "la solicitud ha superado su límite de tiempo");
CORVANE_TEXT(kHttpNoAnswerWithin, "providers.http.no_answer_within", "niciun răspuns în {} s",
             "no answer came within {} s", "nessuna risposta entro {} s", "ninguna respuesta en {} s");
CORVANE_TEXT(kHttpClosedUnanswered, "providers.http.closed_unanswered",
             "serverul a închis conexiunea fără să răspundă", "the server closed the connection without answering",
             "il server ha chiuso la connessione senza rispondere", "el servidor ha cerrado la conexión sin responder");
CORVANE_TEXT(kHttpMayHaveRun, "providers.http.may_have_run",
             "{}; este posibil să fi fost executată; nu o repeta fără să verifici",
             "{}; it may have been carried out; don't repeat it without checking",
             "{}; potrebbe essere stata eseguita; non ripeterla senza verificare",
             "{}; puede que se haya llevado a cabo; no la repitas sin comprobarlo");
CORVANE_TEXT(kHttpRequestFailed, "providers.http.request_failed", "cererea a eșuat: {}", "the request failed: {}",
             "la richiesta non è riuscita: {}", "la solicitud ha fallado: {}");
CORVANE_TEXT(kHttpNoResponse, "providers.http.no_response", "nu există niciun răspuns", "there is no response",
             "non c'è nessuna risposta", "no hay ninguna respuesta");
CORVANE_TEXT(kHttpBodyUnreadable, "providers.http.body_unreadable", "corpul răspunsului nu mai poate fi citit",
             "the body can no longer be read", "il corpo della risposta non si può più leggere",
             "el cuerpo de la respuesta ya no se puede leer");
CORVANE_TEXT(kHttpBodyAbandoned, "providers.http.body_abandoned", "citirea corpului a fost abandonată",
             "reading the body was abandoned", "la lettura del corpo è stata abbandonata",
             "la lectura del cuerpo se ha abandonado");
CORVANE_TEXT(kHttpBodyBroke, "providers.http.body_broke", "corpul răspunsului s-a întrerupt: {}",
             "the body broke off: {}", "il corpo della risposta si è interrotto: {}",
             "el cuerpo de la respuesta se ha interrumpido: {}");
CORVANE_TEXT(kHttpBodyTooLong, "providers.http.body_too_long", "corpul răspunsului depășește {} octeți",
             "the body is longer than {} bytes", "il corpo della risposta supera {} byte",
             "el cuerpo de la respuesta supera {} bytes");
CORVANE_TEXT(kHttpBodyFile, "providers.http.body_file", "fișierul de trimis nu poate fi citit: {}",
             "the file to send can't be read: {}", "il file da inviare non si può leggere: {}",
             "el archivo que se debe enviar no se puede leer: {}");
CORVANE_TEXT(kHttpBodyFileShort, "providers.http.body_file_short", "fișierul de trimis e mai scurt decât lungimea anunțată",
             "the file to send is shorter than its announced length",
             "il file da inviare è più corto della lunghezza annunciata",
             "el archivo que se debe enviar es más corto que la longitud anunciada");
}  // namespace texts

namespace http = boost::beast::http;
using namespace http_detail;

namespace {

// An announced `Keep-Alive: timeout` is trusted up to this much before it
// ends: the server's clock started when it wrote the answer, and the
// request needs time to reach it.
constexpr Duration kKeepAliveMargin = std::chrono::seconds(1);

// The most one body read hands back.
constexpr std::size_t kPieceBytes = 256u << 10;
// The most the parser asks of the socket at once.
constexpr std::size_t kSocketReadBytes = 64u << 10;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool token_char(char c) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
}

// Empty when every header may be sent, else why not (without the value).
std::string header_problem(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) {
    if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), token_char))
      return i18n::tr(texts::kHttpHeaderName);
    if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return i18n::tr(texts::kHttpHeaderValue, h.name);
  }
  return {};
}

// The `timeout` of a `Keep-Alive: timeout=5, max=100` header, in seconds.
std::optional<Duration> keep_alive_timeout(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || !iequals(item.substr(0, eq), "timeout")) continue;
    std::string_view digits = item.substr(eq + 1);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::chrono::seconds(std::stol(std::string(digits)));
  }
  return std::nullopt;
}

std::string whole_seconds(Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

std::string http_may_have_run_text(std::uint8_t lang, std::string_view failure) {
  if (failure.ends_with('.')) failure.remove_suffix(1);
  return i18n::tr_in(lang, texts::kHttpMayHaveRun, failure);
}

// ---------------------------------------------------------------- requests

HttpRequest HttpRequest::make(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) & {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

HttpRequest& HttpRequest::sensitive_header(std::string name, std::string value) & {
  headers.push_back({std::move(name), std::move(value), true});
  return *this;
}

std::string http_header_text(const HttpHeader& header) {
  return header.name + ": " + (header.sensitive ? std::string(kHttpHiddenValue) : header.value);
}

std::string http_request_text(const HttpRequest& request) {
  std::string out = request.method + " " + request.url.substr(0, request.url.find_first_of("?#"));
  for (const auto& h : request.headers) out += "\n" + http_header_text(h);
  if (request.body_file) {
    out += fmt::format("\nbody: {} bytes from a file", request.body_file->length);
  } else if (!request.body.empty()) {
    out += fmt::format("\nbody: {} bytes", request.body.size());
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const HttpHeader& header) { return out << http_header_text(header); }

std::ostream& operator<<(std::ostream& out, const HttpRequest& request) { return out << http_request_text(request); }

HttpRequest& HttpRequest::bearer_auth(std::string_view token) & {
  return sensitive_header("Authorization", "Bearer " + std::string(token));
}

HttpRequest& HttpRequest::basic_auth(std::string_view user, std::string_view password) & {
  std::string plain = std::string(user) + ":" + std::string(password);
  // EVP_EncodeBlock writes 4 characters per 3 bytes and a terminating NUL.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
  encoded.resize(std::size_t(n));
  OPENSSL_cleanse(plain.data(), plain.size());
  return sensitive_header("Authorization", "Basic " + encoded);
}

HttpRequest& HttpRequest::query(std::string_view name, std::string_view value) & {
  auto encode = [](std::string_view s) { return boost::urls::encode(s, boost::urls::unreserved_chars); };
  std::string::size_type hash = url.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += encode(name);
  url += '=';
  url += encode(value);
  url += fragment;
  return *this;
}

HttpRequest& HttpRequest::json(const json::Value& v) & {
  return bytes(json::dump(v), "application/json");
}

HttpRequest& HttpRequest::bytes(std::string b, std::string_view content_type) & {
  body = std::move(b);
  std::erase_if(headers, [](const HttpHeader& h) { return iequals(h.name, "Content-Type"); });
  headers.push_back({"Content-Type", std::string(content_type)});
  return *this;
}

HttpRequest& HttpRequest::file(std::filesystem::path path, std::uint64_t length, std::string_view content_type) & {
  bytes({}, content_type);
  body_file = HttpFileBody{std::move(path), length};
  return *this;
}

HttpRequest& HttpRequest::multipart(const HttpMultipart& form) & {
  auto encoded = form.encode();
  return bytes(std::move(encoded.body), encoded.content_type);
}

HttpRequest& HttpRequest::with_timeout(runtime::Duration d) & {
  timeout = d;
  return *this;
}

HttpRequest& HttpRequest::answer_only() & {
  effect = HttpEffect::answer_only;
  return *this;
}

std::optional<std::string_view> HttpRequest::header_value(std::string_view name) const {
  return find_header(headers, name);
}

HttpMultipart& HttpMultipart::text(std::string name, std::string value) {
  parts_.push_back({std::move(name), std::nullopt, std::nullopt, std::move(value)});
  return *this;
}

HttpMultipart& HttpMultipart::file(std::string name, std::string filename, std::string content_type, std::string bytes) {
  parts_.push_back({std::move(name), std::move(filename), std::move(content_type), std::move(bytes)});
  return *this;
}

HttpMultipart::Encoded HttpMultipart::encode() const {
  // Quotes and line breaks cannot stand in a quoted header parameter.
  auto quoted = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '"') out += "%22";
      else if (c == '\r') out += "%0D";
      else if (c == '\n') out += "%0A";
      else out += c;
    }
    return out;
  };
  std::string boundary;
  for (;;) {
    auto random = random_bytes(12);
    static std::atomic<std::uint64_t> counter{0};
    std::array<std::uint8_t, 12> b{};
    if (random.ok()) std::copy(random->begin(), random->end(), b.begin());
    else b[0] = std::uint8_t(counter++);
    boundary = "----CorvaneBoundary";
    for (auto x : b) boundary += fmt::format("{:02x}", x);
    bool clash = std::any_of(parts_.begin(), parts_.end(), [&](const Part& p) {
      return p.bytes.find(boundary) != std::string::npos;
    });
    if (!clash) break;
  }
  Encoded out;
  out.content_type = "multipart/form-data; boundary=" + boundary;
  for (const auto& p : parts_) {
    out.body += "--" + boundary + "\r\n";
    out.body += "Content-Disposition: form-data; name=\"" + quoted(p.name) + "\"";
    if (p.filename) out.body += "; filename=\"" + quoted(*p.filename) + "\"";
    out.body += "\r\n";
    if (p.content_type) out.body += "Content-Type: " + quoted(*p.content_type) + "\r\n";
    out.body += "\r\n";
    out.body += p.bytes;
    out.body += "\r\n";
  }
  out.body += "--" + boundary + "--\r\n";
  return out;
}

// ---------------------------------------------------------------- the pool

namespace http_detail {

struct Pool {
  explicit Pool(HttpClientOptions o) : opts(std::move(o)) {
    if (!opts.clock) opts.clock = &runtime::system_clock();
    std::string error;
    tls = make_tls_context(opts.extra_ca_pem, &error);
    if (!tls) {
      log::write(log::Level::error, "providers/http",
                 fmt::format("Contextul TLS al clientului HTTP nu a putut fi creat: {}; se folosesc valorile implicite", error));
      tls = make_tls_context({}, &error);
    }
  }

  runtime::Clock& clock() const { return *opts.clock; }

  // Idle connections are handed on within their io_context's home (see
  // connection_home).
  static std::string key_of(const Target& t, asio::io_context& io) {
    return fmt::format("{}|{}|{}|{}", t.tls ? "https" : "http", t.host, t.port, runtime::connection_home(io));
  }

  // The most recently used live connection for `key`, if any; for a
  // request that acts, only one idle for less than its server may keep it
  // (older ones stay for requests that may go again).
  std::unique_ptr<Conn> checkout(const std::string& key, bool acting) {
    std::vector<std::unique_ptr<Conn>> expired;  // closed outside the lock
    std::unique_ptr<Conn> found;
    {
      std::lock_guard lock(mu);
      const TimePoint now = clock().now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - it->second->idle_since >= opts.idle_timeout) {
          expired.push_back(std::move(it->second));
          it = idle.erase(it);
        } else {
          ++it;
        }
      }
      while (!found) {
        auto range = idle.equal_range(key);
        auto pick = range.second;
        for (auto it = range.second; it != range.first;) {
          --it;
          if (!acting || now - it->second->idle_since < acting_idle_limit(*it->second)) {
            pick = it;
            break;
          }
        }
        if (pick == range.second) break;
        std::unique_ptr<Conn> c = std::move(pick->second);
        idle.erase(pick);
        if (c->looks_alive()) found = std::move(c);
        else expired.push_back(std::move(c));
      }
    }
    return found;
  }

  // How long `c` may have been idle to carry a request that acts.
  Duration acting_idle_limit(const Conn& c) const {
    if (!c.keep_alive) return opts.acting_idle;
    return std::max(Duration::zero(), *c.keep_alive - kKeepAliveMargin);
  }

  void put(const std::string& key, std::unique_ptr<Conn> c) {
    c->idle_since = clock().now();
    std::lock_guard lock(mu);
    idle.emplace(key, std::move(c));
  }

  std::size_t idle_count() const {
    std::lock_guard lock(mu);
    return idle.size();
  }

  HttpClientOptions opts;
  std::shared_ptr<ssl::context> tls;
  mutable std::mutex mu;
  std::multimap<std::string, std::unique_ptr<Conn>> idle;
};

// One request on one connection, then its answer's body.
struct Exchange {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Conn> conn;
  std::string key;
  std::string url;
  asio::io_context* io = nullptr;
  std::optional<TimePoint> overall;  // the request's own limit
  http::response_parser<http::buffer_body> parser;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::vector<char> scratch;
  bool broken = false;  // a read failed or was abandoned: the connection goes
  bool finished = false;
  // What the next read reports: a limit or failure that came after the
  // bytes of the last piece had arrived.
  bool silent_next = false;
  std::optional<HttpError> error_next;

  void take_head() {
    const auto& msg = parser.get();
    status = static_cast<std::uint16_t>(msg.result_int());
    for (const auto& field : msg) headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }

  // The body is complete: the connection goes back to the pool when it can.
  void finish() {
    if (finished) return;
    finished = true;
    if (!broken && conn && parser.keep_alive() && conn->buffer.size() == 0) {
      conn->keep_alive = keep_alive_timeout(find_header(headers, "Keep-Alive"));
      pool->put(key, std::move(conn));
    }
    conn.reset();
  }

  HttpError fail(HttpError e) {
    broken = true;
    conn.reset();
    e.url = url;
    return e;
  }

  template <typename Stream>
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(Stream& s) {
    auto op = http::async_read_some(s, conn->buffer, parser, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(op);
    co_return std::make_pair(ec, n);
  }

  // Bytes the socket holds already (a read of them completes at once).
  // Never inlined into a coroutine: the ioctl sets errno.
  [[gnu::noinline]] bool socket_holds_data() {
    boost::system::error_code ec;
    const std::size_t n = conn->socket().available(ec);
    return !ec && n > 0;
  }

  void aim_body_at(std::size_t offset) {
    auto& body = parser.get().body();
    body.data = scratch.data() + offset;
    body.size = scratch.size() - offset;
  }

  std::pair<boost::system::error_code, std::size_t> body_read_result(boost::system::error_code ec,
                                                                     std::size_t offset) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::end_of_stream && parser.is_done()) ec = {};
    return {ec, (scratch.size() - offset) - parser.get().body().size};
  }

  // One read into the body buffer at `offset`; the bytes it added.
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_body_at(std::size_t offset) {
    aim_body_at(offset);
    std::pair<boost::system::error_code, std::size_t> r;
    if (conn->tls) r = co_await read_some(*conn->tls);
    else r = co_await read_some(*conn->plain);
    co_return body_read_result(r.first, offset);
  }

  // The same without leaving the task, for a plain connection whose socket
  // already holds bytes (so the receive returns at once): no completion is
  // posted and no other thread is woken for it. Never inlined into a
  // coroutine: the receive sets errno.
  [[gnu::noinline]] std::pair<boost::system::error_code, std::size_t> read_held_body_at(std::size_t offset) {
    aim_body_at(offset);
    boost::system::error_code ec;
    http::read_some(*conn->plain, conn->buffer, parser, ec);
    return body_read_result(ec, offset);
  }

  // Waits (within the limits) for the first bytes, then keeps reading while
  // the socket already holds more, so that a fast peer is handed back in
  // large pieces: one deadline and one wake-up per piece, not per read.
  asio::awaitable<HttpResult<BodyChunk>> next_chunk(std::optional<Duration> silence) {
    if (finished) co_return BodyChunk{BodyChunk::Kind::end, {}};
    if (silent_next) {
      silent_next = false;
      co_return BodyChunk{BodyChunk::Kind::silent, {}};
    }
    if (error_next) {
      HttpError e = std::move(*error_next);
      error_next.reset();
      co_return fail(std::move(e));
    }
    if (broken || !conn) co_return fail(HttpError::body(i18n::tr(texts::kHttpBodyUnreadable)));
    if (parser.is_done()) {
      finish();
      co_return BodyChunk{BodyChunk::Kind::end, {}};
    }
    auto ex = co_await asio::this_coro::executor;
    runtime::Clock& clock = pool->clock();
    const std::optional<TimePoint> silent_at = silence ? std::optional(clock.now() + *silence) : std::nullopt;
    const std::optional<TimePoint> at = earliest(silent_at, overall);
    if (scratch.empty()) {
      scratch.resize(kPieceBytes);
      // The parser receives into the connection's buffer, as much as it has
      // room for: without room for a socket read's worth it reads 512 bytes
      // at a time.
      conn->buffer.reserve(kSocketReadBytes);
    }
    Deadline deadline(clock, ex, at, [this] {
      socket_abort(conn->socket());
    });
    // Which limit passed: the request's own one wins a tie.
    auto limit_passed = [&]() -> HttpResult<BodyChunk> {
      if (overall && (!silent_at || *overall <= *silent_at))
        return fail(HttpError::timeout(i18n::tr(texts::kHttpOverall)));
      fail(HttpError::body(i18n::tr(texts::kHttpBodyAbandoned)));
      return BodyChunk{BodyChunk::Kind::silent, {}};
    };
    std::size_t got = 0;
    // A plain body of announced length whose next bytes are already here
    // is read without a wait (a chunked one may need more than is here).
    const bool plain_sized = !conn->tls && !parser.chunked();
    bool held = false;
    for (;;) {
      std::pair<boost::system::error_code, std::size_t> r;
      if (held) {
        r = read_held_body_at(got);
      } else {
        auto read = read_body_at(got);
        r = co_await std::move(read);
      }
      auto [ec, n] = r;
      if (deadline.fired()) {
        if (got == 0) co_return limit_passed();
        // Bytes came before the limit passed: hand them back now and the
        // limit with the next read.
        if (overall && (!silent_at || *overall <= *silent_at)) {
          error_next = HttpError::timeout(i18n::tr(texts::kHttpOverall));
        } else {
          fail(HttpError::body(i18n::tr(texts::kHttpBodyAbandoned)));
          silent_next = true;
        }
        break;
      }
      if (ec) {
        HttpError e = HttpError::body(i18n::tr(texts::kHttpBodyBroke, net_error_text(ec)));
        if (got == 0) co_return fail(std::move(e));
        // The failure surfaces on the next read, after these bytes.
        error_next = std::move(e);
        break;
      }
      got += n;
      if (parser.is_done()) {
        if (got == 0) {
          finish();
          co_return BodyChunk{BodyChunk::Kind::end, {}};
        }
        break;
      }
      if (got == 0) continue;
      // A chunked body (a stream) goes out piece by piece as before: its
      // next bytes may not complete a chunk, and what came must not wait.
      if (got == scratch.size() || parser.chunked() || !socket_holds_data()) break;
      held = plain_sized;
    }
    deadline.disarm();
    co_return BodyChunk{BodyChunk::Kind::data, std::string(scratch.data(), got)};
  }

  // Reads until the end; with `cut`, a body longer than `limit` gives its
  // first `limit` bytes instead of an error.
  asio::awaitable<HttpResult<std::string>> read_whole(std::size_t limit, bool cut) {
    std::string out;
    for (;;) {
      auto read = next_chunk(std::nullopt);
      auto chunk = co_await std::move(read);
      if (!chunk) co_return std::move(chunk).error();
      if (chunk->kind != BodyChunk::Kind::data) co_return out;
      if (out.size() + chunk->bytes.size() > limit) {
        if (!cut) co_return fail(HttpError::body(i18n::tr(texts::kHttpBodyTooLong, limit)));
        out.append(chunk->bytes, 0, limit - out.size());
        broken = true;
        conn.reset();
        co_return out;
      }
      out += chunk->bytes;
    }
  }
};

}  // namespace http_detail

// ---------------------------------------------------------------- responses

HttpResponse::HttpResponse() = default;
HttpResponse::HttpResponse(std::unique_ptr<http_detail::Exchange> ex) : ex_(std::move(ex)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const { return ex_ ? ex_->status : 0; }

const std::vector<HttpHeader>& HttpResponse::headers() const {
  static const std::vector<HttpHeader> none;
  return ex_ ? ex_->headers : none;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  return find_header(headers(), name);
}

asio::awaitable<HttpResult<BodyChunk>> HttpResponse::next_chunk(std::optional<runtime::Duration> silence) {
  if (!ex_) co_return HttpError::body(i18n::tr(texts::kHttpNoResponse));
  auto read = ex_->next_chunk(silence);
  co_return co_await std::move(read);
}

asio::awaitable<HttpResult<std::string>> HttpResponse::read_all(std::size_t limit) {
  if (!ex_) co_return HttpError::body(i18n::tr(texts::kHttpNoResponse));
  auto read = ex_->read_whole(limit, false);
  co_return co_await std::move(read);
}

asio::awaitable<HttpResult<std::string>> HttpResponse::read_prefix(std::size_t limit) {
  if (!ex_) co_return HttpError::body(i18n::tr(texts::kHttpNoResponse));
  auto read = ex_->read_whole(limit, true);
  co_return co_await std::move(read);
}

runtime::Clock& HttpResponse::clock() const { return ex_ ? ex_->pool->clock() : runtime::system_clock(); }
asio::io_context& HttpResponse::io() const { return *ex_->io; }

// ---------------------------------------------------------------- the client

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}
HttpClient::HttpClient(HttpClientOptions options) : pool_(std::make_shared<http_detail::Pool>(std::move(options))) {}

const HttpClientOptions& HttpClient::options() const { return pool_->opts; }
runtime::Clock& HttpClient::clock() const { return pool_->clock(); }
std::size_t HttpClient::idle_connections() const { return pool_->idle_count(); }

namespace {

struct HeadOutcome {
  boost::system::error_code ec;
  bool nothing_back = false;  // the peer sent no byte of an answer
  bool written = false;       // the whole request went out
  std::string problem;        // the file body could not be read
};

// Reads the next piece of a file body. Never inlined into a coroutine: it
// reads errno.
[[gnu::noinline]] std::ptrdiff_t read_piece(std::FILE* f, char* out, std::size_t n, int* err) {
  const std::size_t got = std::fread(out, 1, n, f);
  if (got < n && std::ferror(f)) {
    *err = errno;
    return -1;
  }
  return std::ptrdiff_t(got);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Sends the head, then the file's bytes piece by piece.
template <typename Stream>
asio::awaitable<boost::system::error_code> write_file_request(Stream& s, http::request<http::string_body>& req,
                                                              const HttpFileBody& file, std::string* problem) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.path.c_str(), "rbe"));
  if (!f) {
    *problem = i18n::tr(texts::kHttpBodyFile, std::strerror(errno));
    co_return asio::error::invalid_argument;
  }
  {
    http::request_serializer<http::string_body> sr(req);
    auto op = http::async_write_header(s, sr, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return ec;
  }
  std::array<char, kHttpFileBodyPiece> piece;
  std::uint64_t left = file.length;
  while (left > 0) {
    int err = 0;
    const std::ptrdiff_t got = read_piece(f.get(), piece.data(), std::size_t(std::min<std::uint64_t>(left, piece.size())), &err);
    if (got < 0) {
      *problem = i18n::tr(texts::kHttpBodyFile, std::strerror(err));
      co_return asio::error::invalid_argument;
    }
    if (got == 0) {
      *problem = i18n::tr(texts::kHttpBodyFileShort);
      co_return asio::error::invalid_argument;
    }
    auto op = asio::async_write(s, asio::buffer(piece.data(), std::size_t(got)), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return ec;
    left -= std::uint64_t(got);
  }
  co_return boost::system::error_code{};
}

template <typename Stream>
asio::awaitable<HeadOutcome> send_file_request(Stream& s, http::request<http::string_body>& req,
                                               const HttpFileBody& file) {
  HeadOutcome out;
  auto op = write_file_request(s, req, file, &out.problem);
  out.ec = co_await std::move(op);
  out.nothing_back = true;
  out.written = !out.ec;
  co_return out;
}

// Sends the request (unless it went already) and reads the head of the answer.
template <typename Stream>
asio::awaitable<HeadOutcome> exchange_head(Stream& s, Exchange& ex, http::request<http::string_body>& req,
                                           bool write) {
  HeadOutcome out;
  if (write) {
    auto op = http::async_write(s, req, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(op);
    if (ec) {
      out.ec = ec;
      out.nothing_back = true;
      co_return out;
    }
  }
  out.written = true;
  auto op = http::async_read_header(s, ex.conn->buffer, ex.parser, asio::as_tuple(asio::use_awaitable));
  auto [ec, n] = co_await std::move(op);
  out.ec = ec;
  out.nothing_back = ec && !ex.parser.got_some() && ex.conn->buffer.size() == 0;
  co_return out;
}

// A method that may be sent twice with the effect of once (RFC 9110
// §9.2.2): any other may have been carried out by a server that read it
// and then dropped the connection without answering.
bool idempotent(http::verb method) {
  switch (method) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::options:
    case http::verb::trace:
    case http::verb::put:
    case http::verb::delete_:
      return true;
    default:
      return false;
  }
}

// The one rule of what a request may do: declared, or read from its method.
bool answers_only(HttpEffect effect, http::verb method) {
  return effect == HttpEffect::answer_only || idempotent(method);
}

bool stale_connection_error(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

asio::awaitable<HttpResult<HttpResponse>> HttpClient::send(HttpRequest request) const {
  std::shared_ptr<Pool> pool = pool_;
  auto exec = co_await asio::this_coro::executor;
  asio::io_context& io = io_of(exec);
  runtime::Clock& clock = pool->clock();
  auto with_url = [&](HttpError e) {
    e.url = request.url;
    return e;
  };

  auto target = parse_target(request.url, false);
  if (!target) co_return with_url(std::move(target).error());
  if (std::string why = header_problem(request.headers); !why.empty()) co_return with_url(HttpError::request(why));
  if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), token_char))
    co_return with_url(HttpError::request(i18n::tr(texts::kHttpMethod)));

  http::request<http::string_body> req;
  req.version(11);
  if (auto verb = http::string_to_verb(request.method); verb != http::verb::unknown) req.method(verb);
  else req.method_string(request.method);
  req.target(target->resource);
  req.set(http::field::host, target->host_header);
  if (!find_header(request.headers, "User-Agent")) req.set(http::field::user_agent, pool->opts.user_agent);
  if (!find_header(request.headers, "Accept")) req.set(http::field::accept, "*/*");
  for (const auto& h : request.headers) req.insert(h.name, h.value);
  req.body() = std::move(request.body);
  if (request.body_file) {
    req.content_length(request.body_file->length);
  } else if (!req.body().empty() || req.method() == http::verb::post || req.method() == http::verb::put ||
             req.method() == http::verb::patch) {
    req.prepare_payload();
  }

  const TimePoint start = clock.now();
  const std::optional<TimePoint> overall =
      request.timeout ? std::optional(start + *request.timeout) : std::nullopt;
  const TimePoint head_at = overall ? *overall : start + pool->opts.head_timeout;
  const std::string key = Pool::key_of(*target, io);
  const bool repeatable = answers_only(request.effect, req.method());
  // A request that acts went out whole and got nothing back.
  auto unanswered = [&](HttpError e, const HeadOutcome& head) {
    e.may_have_run = !repeatable && head.written;
    return e;
  };

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Conn> conn = attempt == 0 ? pool->checkout(key, !repeatable) : nullptr;
    const bool reused = conn != nullptr;
    if (!conn) {
      ConnectSpec spec{&clock, pool->opts.connect_timeout, overall, &pool->opts.resolve, pool->tls.get()};
      auto open = open_connection(*target, spec);
      auto opened = co_await std::move(open);
      if (!opened) co_return with_url(std::move(opened).error());
      conn = std::move(opened).value();
    }
    auto ex = std::make_unique<Exchange>();
    ex->pool = pool;
    ex->conn = std::move(conn);
    ex->key = key;
    ex->url = request.url;
    ex->io = &io;
    ex->overall = overall;
    ex->parser.body_limit(boost::none);
    ex->parser.header_limit(64 * 1024);
    if (req.method() == http::verb::head) ex->parser.skip(true);

    if (request.on_sending) request.on_sending();
    // A file body may take long to send: the wait for the head starts once
    // it is out, and only the request's own limit bounds the sending.
    std::optional<TimePoint> head_deadline = head_at;
    HeadOutcome head;
    if (request.body_file) {
      Deadline sending(clock, exec, overall, [e = ex.get()] {
        socket_abort(e->conn->socket());
      });
      head = ex->conn->tls ? co_await send_file_request(*ex->conn->tls, req, *request.body_file)
                           : co_await send_file_request(*ex->conn->plain, req, *request.body_file);
      sending.disarm();
      if (!head.problem.empty()) co_return ex->fail(HttpError::request(head.problem));
      if (sending.fired()) co_return ex->fail(HttpError::timeout(i18n::tr(texts::kHttpOverall)));
      if (!overall) head_deadline = clock.now() + pool->opts.head_timeout;
    }
    Deadline deadline(clock, exec, head_deadline, [e = ex.get()] {
      socket_abort(e->conn->socket());
    });
    if (!head.ec) {
      head = ex->conn->tls ? co_await exchange_head(*ex->conn->tls, *ex, req, !request.body_file)
                           : co_await exchange_head(*ex->conn->plain, *ex, req, !request.body_file);
    }
    deadline.disarm();
    if (deadline.fired()) {
      co_return ex->fail(unanswered(
          overall ? HttpError::timeout(i18n::tr(texts::kHttpOverall))
                  : HttpError::timeout(i18n::tr(texts::kHttpNoAnswerWithin, whole_seconds(pool->opts.head_timeout))),
          head));
    }
    if (head.ec) {
      // A kept-alive connection the server closed meanwhile: once more on a
      // new one, when the request never went out whole (the server cannot
      // have acted on it) or has no effect beyond its answer. A request that
      // acts, went out and was waited for fails as a dropped connection does.
      if (reused && head.nothing_back && stale_connection_error(head.ec) && (!head.written || repeatable))
        continue;
      if (head.nothing_back && (head.ec == http::error::end_of_stream || head.ec == asio::error::eof))
        co_return ex->fail(unanswered(HttpError::request(i18n::tr(texts::kHttpClosedUnanswered)), head));
      co_return ex->fail(
          unanswered(HttpError::request(i18n::tr(texts::kHttpRequestFailed, net_error_text(head.ec))), head));
    }
    ex->take_head();
    if (ex->parser.is_done()) ex->finish();
    co_return HttpResponse(std::move(ex));
  }
}

HttpClient provider_http_client_new() { return HttpClient(HttpClientOptions{}); }

}  // namespace corvane
