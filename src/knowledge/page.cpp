/*
 * Fetches a web page over HTTP and returns its bytes with the document kind and charset read from
 * its Content-Type. Redirects are followed in a loop here, one request at a time, under one
 * deadline, and each target's scheme and host are checked before it is requested. On a 2xx answer
 * the type is judged first, then the body is collected piece by piece up to a size limit. Failures
 * come back as errors with a translated text.
 */
#include "knowledge/page.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "i18n/text.hpp"
#include "knowledge/service.hpp"
#include "local_models/runtime.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {

namespace texts {
CORVANE_TEXT(kPageTimeout, "knowledge.page_timeout", "Pagina nu a răspuns în 30 de secunde.",
             "The page didn't respond within 30 seconds.", "La pagina non ha risposto entro 30 secondi.",
             "La página no ha respondido en 30 segundos.");
CORVANE_TEXT(kPageUnreachable, "knowledge.page_unreachable",
             "Pagina nu a putut fi descărcată. Verifică adresa și conexiunea la internet.",
             "The page couldn't be downloaded. Check the address and your internet connection.",
             "Impossibile scaricare la pagina. Controlla l'indirizzo e la connessione a internet.",
             "No se ha podido descargar la página. Comprueba la dirección y la conexión a internet.");
CORVANE_TEXT(kPageStatus, "knowledge.page_status", "Pagina a răspuns cu eroarea {}.", "The page responded with error {}.",
             "La pagina ha risposto con l'errore {}.", "La página ha respondido con el error {}.");
CORVANE_TEXT(kPageType, "knowledge.page_type", "Linkul duce la un fișier de tip „{}”, care nu poate fi indexat.",
             "The link points to a “{}” file, which can't be indexed.",
             "Il link porta a un file di tipo «{}», che non può essere indicizzato.",
             "El enlace lleva a un archivo de tipo «{}», que no se puede indexar.");
CORVANE_TEXT(kPageInterrupted, "knowledge.page_interrupted", "Descărcarea paginii s-a întrerupt.",
             "The page download was interrupted.", "Il download della pagina si è interrotto.",
             "La descarga de la página se ha interrumpido.");
CORVANE_TEXT(kPageTooLarge, "knowledge.page_too_large", "Pagina este prea mare (peste 15 MB).",
             "The page is too large (over 15 MB).", "La pagina è troppo grande (oltre 15 MB).",
             "La página es demasiado grande (más de 15 MB).");
}  // namespace texts

namespace {

// Spans the whole chain of redirects, not one request. The kPageTimeout text names 30 seconds in
// each language and has to change with this value.
constexpr auto kPageLimit = std::chrono::seconds(30);

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// Also serves redirects that aren't followed, so the status shown can be one such as 302.
AppError status_error(unsigned status) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kPageStatus, status));
}

bool ipv4_local(const std::array<unsigned char, 4>& a) {
  // The masks pick ranges of the second byte: after 172 it is 16 to 31 (31 & 0xf0 is 16, 32 & 0xf0
  // is 32), after 100 it is 64 to 127 (127 & 0xc0 is 64, 128 & 0xc0 is 128).
  return a[0] == 127 || a[0] == 10 || a[0] == 0 || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
         (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254) || (a[0] == 100 && (a[1] & 0xc0) == 64);
}

}  // namespace

// Sets the kind and charset only; page_download adds the bytes. A missing header, or one with
// characters that visible_ascii rejects, is read as "text/html".
Result<PageDownload> page_content_kind(std::optional<std::string_view> content_type) {
  std::string type = content_type && visible_ascii(*content_type) ? std::string(*content_type) : "text/html";
  type = util::ascii_lower(type);
  PageDownload out;
  std::string_view rest = type;
  while (true) {
    const auto semi = rest.find(';');
    // The piece is examined before the loop may end, because no ";" follows the last parameter.
    // The header was lowercased as a whole, so charset="UTF-8" gives utf-8.
    const std::string_view piece = util::trim(rest.substr(0, semi));
    if (piece.starts_with("charset=")) {
      std::string_view value = piece.substr(8);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      out.charset = std::string(value);
      break;
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  // The order matters: "text/html" also begins with "text/" and would become plain text if that
  // test came first.
  if (type.find("pdf") != std::string::npos) {
    out.kind = DocKind::pdf;
  } else if (type.find("html") != std::string::npos || type.find("xml") != std::string::npos) {
    out.kind = DocKind::url;
  } else if (type.starts_with("text/")) {
    out.kind = DocKind::txt;
  } else {
    const std::string media(util::trim(std::string_view(type).substr(0, type.find(';'))));
    return app_error_with_message(codes::invalid_input, i18n::tr(texts::kPageType, media));
  }
  return out;
}

bool page_host_is_local(std::string_view host) {
  std::string h = util::ascii_lower(host);
  // A URL writes an IPv6 host in brackets, which inet_pton doesn't accept. Trailing dots go as
  // well, so "localhost." is matched like "localhost".
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  while (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  std::array<unsigned char, 4> v4{};
  if (::inet_pton(AF_INET, h.c_str(), v4.data()) == 1) return ipv4_local(v4);
  std::array<unsigned char, 16> v6{};
  if (::inet_pton(AF_INET6, h.c_str(), v6.data()) == 1) {
    static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::array<unsigned char, 16> kAny{};
    if (v6 == kLoopback || v6 == kAny) return true;
    if ((v6[0] & 0xfe) == 0xfc) return true;                   // unique local
    if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return true;  // link-local
    // An IPv4 address carried inside IPv6 is judged by its last four bytes, with the same ranges
    // as a plain one.
    const bool mapped = std::all_of(v6.begin(), v6.begin() + 10, [](unsigned char c) { return c == 0; }) &&
                        v6[10] == 0xff && v6[11] == 0xff;
    if (mapped) return ipv4_local({v6[12], v6[13], v6[14], v6[15]});
  }
  return false;
}

boost::asio::awaitable<Result<PageDownload>> page_download(ProviderHttp http, std::string url) {
  runtime::Clock& clock = http.clock();
  const runtime::TimePoint deadline = clock.now() + kPageLimit;
  for (unsigned hop = 0;; ++hop) {
    // If the first request takes 12 seconds, the next gets 18; with nothing left, no request is
    // sent.
    const runtime::Duration left = deadline - clock.now();
    if (left <= runtime::Duration::zero()) co_return app_error_with_message(codes::timeout, i18n::tr(texts::kPageTimeout));
    auto request = HttpRequest::get(url).header("Accept", std::string(kPageAccept)).with_timeout(left);
    auto sent = co_await http.send(std::move(request));
    if (!sent) {
      if (sent.error().kind == HttpError::Kind::timeout)
        co_return app_error_with_message(codes::timeout, i18n::tr(texts::kPageTimeout));
      co_return app_error_with_message(codes::network, i18n::tr(texts::kPageUnreachable));
    }
    HttpResponse response = std::move(sent).value();
    const unsigned status = response.status();
    // 304 names no new place to go, so it falls through to the 2xx test below and ends as an
    // error.
    if (status >= 300 && status <= 399 && status != 304) {
      const auto location = response.header("Location");
      // hop counts the redirects already followed, so kPageRedirectLimit of them are allowed and
      // the next one ends with its own status.
      if (!location || hop >= kPageRedirectLimit) co_return status_error(status);
      auto base = boost::urls::parse_uri(url);
      auto ref = boost::urls::parse_uri_reference(*location);
      if (!base || !ref) co_return status_error(status);
      boost::urls::url next;
      // A relative Location is resolved against the page that sent it: "../y" from "/docs/x" leads
      // to "/y".
      if (!boost::urls::resolve(*base, *ref, next)) co_return status_error(status);
      const std::string scheme = util::ascii_lower(next.scheme());
      if (scheme != "http" && scheme != "https") co_return status_error(status);
      // A redirect from a host judged not local to one judged local is refused; between local
      // hosts it is followed.
      if (!page_host_is_local(base->host()) && page_host_is_local(next.host())) co_return status_error(status);
      // base is a view into url, so url can be replaced only once base is no longer needed; next
      // holds its own buffer.
      url = std::string(next.buffer());
      continue;
    }
    if (status < 200 || status > 299) co_return status_error(status);
    auto kind = page_content_kind(response.header("Content-Type"));
    if (!kind) co_return kind.error();
    PageDownload out = std::move(kind).value();
    while (true) {
      auto piece = co_await response.next_chunk();
      if (!piece) co_return app_error_with_message(codes::network, i18n::tr(texts::kPageInterrupted));
      if (piece->kind != BodyChunk::Kind::data) break;
      out.bytes += piece->bytes;
      // Tested after each piece, so the collected bytes pass the limit by at most one piece before
      // the download is given up.
      if (out.bytes.size() > kPageBodyLimit)
        co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kPageTooLarge));
    }
    co_return out;
  }
}

boost::asio::awaitable<Result<PageDownload>> knowledge_page_download(KnowledgeService& svc, std::string url) {
  // svc is used only on this line, before the download begins to wait; without a local source a
  // default ProviderHttp is used.
  ProviderHttp http = svc.sources.local ? svc.sources.local->http() : ProviderHttp{};
  co_return co_await page_download(std::move(http), std::move(url));
}

}  // namespace corvane::knowledge
