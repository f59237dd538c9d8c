#pragma once
// The download of a web page document at every indexing pass: one GET with
// the pages' Accept header, 30 s for the whole exchange (redirects and body
// included), at most 15 MiB of body, and the kind of text the server's
// content type says it is. The client follows no redirect by itself, so the
// download follows at most 5 (http and https only, each `Location` resolved
// against its request), never from a public address to a loopback or
// private one; a refused redirect answers with its status like any other.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "models/enums.hpp"
#include "providers/transport_types.hpp"

namespace corvane::knowledge {

class KnowledgeService;

inline constexpr std::size_t kPageBodyLimit = 15u << 20;
inline constexpr unsigned kPageRedirectLimit = 5;
inline constexpr std::string_view kPageAccept = "text/html,application/xhtml+xml,text/plain,application/pdf;q=0.9,*/*;q=0.5";

struct PageDownload {
  std::string bytes;
  DocKind kind = DocKind::url;  // pdf, txt or url
  std::optional<std::string> charset;
};

// The kind and charset of a content type, or the unsupported-type refusal
// naming its media type. None or an invalid header reads as "text/html".
Result<PageDownload> page_content_kind(std::optional<std::string_view> content_type);

// True for loopback, private, link-local and unspecified addresses and for
// "localhost" names.
bool page_host_is_local(std::string_view host);

boost::asio::awaitable<Result<PageDownload>> page_download(ProviderHttp http, std::string url);
// With the service's shared client.
boost::asio::awaitable<Result<PageDownload>> knowledge_page_download(KnowledgeService& svc, std::string url);

}  // namespace corvane::knowledge
