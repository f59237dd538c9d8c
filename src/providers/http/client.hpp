#pragma once
// The provider HTTP client: one shared pool of kept-alive HTTP/1.1
// connections (plain or TLS) through which every cloud provider request
// goes. A cheap handle; copies share the pool. Safe to use from many tasks
// at once; a response belongs to one task at a time.
//
// What it does on every request: connects within the connect limit (10 s),
// verifies the peer's certificate and host name and sends SNI on https,
// sets `User-Agent`, follows no redirect (a 3xx is handed back as it is),
// refuses header values holding CR, LF or NUL, and waits at most 60 s for
// the answer's head unless the request sets its own limit, which then
// bounds the whole exchange including the body reads. Limits are deadlines
// on the client's clock, so tests drive them with a manual clock.
//
// What a request may do is declared with it (HttpRequest::effect), and one
// rule follows from that. A request whose only effect is its answer (a
// transcription, a generation, a listing, an idempotent method) goes once
// more on a new connection when a kept-alive connection closed with nothing
// back. A request that may act (a tool call, a message sent) goes at most
// once: once written it is never sent again, and it is not written on a
// kept-alive connection idle long enough that the server may be closing it
// (the server's `Keep-Alive: timeout` less a margin, or the client's own
// short idle when none was announced): a new connection carries it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "i18n/text.hpp"
#include "json/value.hpp"
#include "providers/http/error.hpp"
#include "runtime/clock.hpp"

namespace boost::asio {
class io_context;
}

namespace corvane {

inline constexpr std::size_t kHttpBodyLimit = 16u << 20;       // whole bodies read into memory
inline constexpr std::size_t kHttpErrorBodyLimit = 64u << 10;  // error bodies (the part read is used)
inline constexpr std::string_view kProviderUserAgent = "Corvane/1.0.0";

namespace texts {
extern const i18n::Text kHttpBodyTooLong;  // "the body is longer than {} bytes"
// "{}; it may have been carried out; don't repeat it without checking": a
// failure of a request that acts and went out whole with no answer back.
extern const i18n::Text kHttpMayHaveRun;
}  // namespace texts

// The words of a failure (a sentence or not) of a request that acts and
// went out with no answer back, told in `lang` as possibly carried out:
// "<failure>; it may have been carried out; don't repeat it without
// checking", the failure's own full stop giving way to the rest.
std::string http_may_have_run_text(std::uint8_t lang, std::string_view failure);

struct HttpHeader {
  std::string name;
  std::string value;
  // A credential: sent like any header, never shown. Every rendering of the
  // header or of its request (fmt, streams, test output) hides the value.
  bool sensitive = false;
};

// A multipart/form-data body.
class HttpMultipart {
 public:
  HttpMultipart& text(std::string name, std::string value);
  HttpMultipart& file(std::string name, std::string filename, std::string content_type, std::string bytes);

  // The encoded body and its Content-Type (with a fresh random boundary
  // that occurs in no part).
  struct Encoded {
    std::string content_type;
    std::string body;
  };
  Encoded encode() const;

 private:
  struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string bytes;
  };
  std::vector<Part> parts_;
};

// A request body read from a file while it is sent, in pieces of
// `kHttpFileBodyPiece` bytes, its length announced in `Content-Length`.
struct HttpFileBody {
  std::filesystem::path path;
  std::uint64_t length = 0;
};
inline constexpr std::size_t kHttpFileBodyPiece = 4096;

// What sending a request again could do on the server.
enum class HttpEffect : std::uint8_t {
  by_method,    // what its method says: GET, HEAD, OPTIONS, TRACE, PUT and DELETE only answer; others may act
                // (book, send, call) and go at most once
  answer_only,  // nothing beyond its answer, whatever its method (a transcription, a generation): may go again
};

// One request, built by the provider client and consumed by the send.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // Sent instead of `body` when set. A file shorter than `length` fails
  // the request; bytes past it are not sent.
  std::optional<HttpFileBody> body_file;
  // Limit of the whole exchange (connecting, the head and every body read).
  std::optional<runtime::Duration> timeout;
  HttpEffect effect = HttpEffect::by_method;
  // Called as the request starts going out on an open connection (once per
  // connection it goes on): from then on the server may have it, and a
  // caller that stops waiting cannot know it was not carried out.
  std::function<void()> on_sending;

  static HttpRequest make(std::string method, std::string url);
  static HttpRequest get(std::string url) { return make("GET", std::move(url)); }
  static HttpRequest post(std::string url) { return make("POST", std::move(url)); }

  // Adds a header (a request may repeat a name).
  HttpRequest& header(std::string name, std::string value) &;
  HttpRequest&& header(std::string name, std::string value) && { return std::move(header(std::move(name), std::move(value))); }
  // A header whose value is a credential (see HttpHeader::sensitive).
  HttpRequest& sensitive_header(std::string name, std::string value) &;
  HttpRequest&& sensitive_header(std::string name, std::string value) && {
    return std::move(sensitive_header(std::move(name), std::move(value)));
  }
  // `Authorization: Bearer <token>`, marked sensitive.
  HttpRequest& bearer_auth(std::string_view token) &;
  HttpRequest&& bearer_auth(std::string_view token) && { return std::move(bearer_auth(token)); }
  // `Authorization: Basic <base64 of user:password>`, marked sensitive.
  HttpRequest& basic_auth(std::string_view user, std::string_view password) &;
  HttpRequest&& basic_auth(std::string_view user, std::string_view password) && {
    return std::move(basic_auth(user, password));
  }
  // Appends one query parameter, both parts percent-encoded.
  HttpRequest& query(std::string_view name, std::string_view value) &;
  HttpRequest&& query(std::string_view name, std::string_view value) && { return std::move(query(name, value)); }
  // Compact JSON body with `Content-Type: application/json`.
  HttpRequest& json(const json::Value& v) &;
  HttpRequest&& json(const json::Value& v) && { return std::move(json(v)); }
  // Raw body with its content type.
  HttpRequest& bytes(std::string body, std::string_view content_type) &;
  HttpRequest&& bytes(std::string b, std::string_view content_type) && { return std::move(bytes(std::move(b), content_type)); }
  // A body streamed from a file of `length` bytes.
  HttpRequest& file(std::filesystem::path path, std::uint64_t length, std::string_view content_type) &;
  HttpRequest&& file(std::filesystem::path path, std::uint64_t length, std::string_view content_type) && {
    return std::move(file(std::move(path), length, content_type));
  }
  HttpRequest& multipart(const HttpMultipart& form) &;
  HttpRequest&& multipart(const HttpMultipart& form) && { return std::move(multipart(form)); }
  HttpRequest& with_timeout(runtime::Duration d) &;
  HttpRequest&& with_timeout(runtime::Duration d) && { return std::move(with_timeout(d)); }
  // Declares that the request has no effect beyond its answer (see HttpEffect).
  HttpRequest& answer_only() &;
  HttpRequest&& answer_only() && { return std::move(answer_only()); }

  // The first value of a header (names compared without case).
  std::optional<std::string_view> header_value(std::string_view name) const;
};

// What a header or a request shows when printed: "Name: value", a sensitive
// value as kHttpHiddenValue; a request as its method, its address without
// the query (keys travel there for some services), its headers and the
// size of its body.
inline constexpr std::string_view kHttpHiddenValue = "[hidden]";
std::string http_header_text(const HttpHeader& header);
std::string http_request_text(const HttpRequest& request);
std::ostream& operator<<(std::ostream& out, const HttpHeader& header);
std::ostream& operator<<(std::ostream& out, const HttpRequest& request);

// One read of a streamed body.
struct BodyChunk {
  enum class Kind {
    data,    // `bytes` holds the next piece (never empty)
    end,     // the body is complete
    silent,  // the caller's silence limit passed first (the body is then abandoned)
  };
  Kind kind = Kind::end;
  std::string bytes;
};

namespace http_detail {
struct Exchange;
struct Pool;
}  // namespace http_detail

// The answer to one request: status and headers, with the body not yet
// read. Reading the body to its end hands a kept-alive connection back to
// the pool; dropping the response earlier closes the connection.
class HttpResponse {
 public:
  HttpResponse();
  explicit HttpResponse(std::unique_ptr<http_detail::Exchange> ex);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  bool valid() const { return ex_ != nullptr; }
  std::uint16_t status() const;
  bool success() const { return status() >= 200 && status() <= 299; }
  const std::vector<HttpHeader>& headers() const;
  // The first value of a header (names compared without case).
  std::optional<std::string_view> header(std::string_view name) const;

  // The next piece of the body as soon as any bytes of it arrive. With a
  // silence limit, `silent` when no byte arrives within it.
  boost::asio::awaitable<HttpResult<BodyChunk>> next_chunk(std::optional<runtime::Duration> silence = std::nullopt);
  // The whole body; longer than `limit` is a body failure.
  boost::asio::awaitable<HttpResult<std::string>> read_all(std::size_t limit = kHttpBodyLimit);
  // The body, or its first `limit` bytes when longer (the rest is not read).
  boost::asio::awaitable<HttpResult<std::string>> read_prefix(std::size_t limit);

  // The clock the client measures limits on, and the I/O context the
  // response was received on (stream tasks are spawned there).
  runtime::Clock& clock() const;
  boost::asio::io_context& io() const;

 private:
  std::unique_ptr<http_detail::Exchange> ex_;
};

struct HttpClientOptions {
  runtime::Duration connect_timeout = std::chrono::seconds(10);
  runtime::Duration idle_timeout = std::chrono::seconds(90);
  // How long the head of an answer may take when the request sets no limit.
  runtime::Duration head_timeout = std::chrono::seconds(60);
  // The longest a kept-alive connection may have been idle to carry a
  // request that acts, when its server announced no `Keep-Alive: timeout`
  // (common servers close idle connections after about 5 s).
  runtime::Duration acting_idle = std::chrono::seconds(2);
  std::string user_agent = std::string(kProviderUserAgent);
  // The clock of every limit; nullptr: the system clock. Must outlive the client.
  runtime::Clock* clock = nullptr;
  // Trust anchors added to the system's roots (PEM text). Only tests set it.
  std::string extra_ca_pem;
  // Host name -> address to connect to instead of resolving it. Only tests set it.
  std::map<std::string, std::string, std::less<>> resolve;
};

class HttpClient {
 public:
  // The provider client's settings (HttpClientOptions' defaults).
  HttpClient();
  explicit HttpClient(HttpClientOptions options);

  // Sends the request and waits for the head of the answer, whatever its
  // status. Runs on the calling task; abandoning it closes the connection.
  boost::asio::awaitable<HttpResult<HttpResponse>> send(HttpRequest request) const;

  const HttpClientOptions& options() const;
  runtime::Clock& clock() const;
  // Connections kept for reuse right now.
  std::size_t idle_connections() const;

 private:
  std::shared_ptr<http_detail::Pool> pool_;
};

// The one client of the application: connect limit 10 s, idle connections
// kept 90 s, `User-Agent: Corvane/1.0.0`, no overall limit.
HttpClient provider_http_client_new();

}  // namespace corvane

template <>
struct fmt::formatter<corvane::HttpHeader> : fmt::formatter<std::string_view> {
  auto format(const corvane::HttpHeader& h, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(corvane::http_header_text(h), ctx);
  }
};
template <>
struct fmt::formatter<corvane::HttpRequest> : fmt::formatter<std::string_view> {
  auto format(const corvane::HttpRequest& r, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(corvane::http_request_text(r), ctx);
  }
};
