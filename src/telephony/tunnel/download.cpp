/*
 * Reads a release's metadata over HTTP, takes the asset's address and expected digest from it, and
 * streams the asset to disk while hashing it. The address in the plan from release_plan_fetch is
 * meant for asset_download, which checks it, and each redirect after it, against an AssetUrlPolicy
 * before sending a request. DownloadFile feeds the same bytes to the disk and the hash, so the
 * finished file needn't be read again. For a program already in place, program_present computes
 * the hash from the file instead.
 */
#include "telephony/tunnel/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "db/bundle_helpers.hpp"
#include "json/record.hpp"
#include "models/local_models/server_records.hpp"
#include "models/results/command_lists.hpp"
#include "models/results/text_helpers.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::telephony {

namespace texts {
CORVANE_TEXT(kChecksumMismatch, "telephony.tunnel.checksum",
             "Fișierul cloudflared descărcat nu corespunde sumei SHA-256 publicate. Încearcă din nou.",
             "The downloaded cloudflared file doesn't match the published SHA-256 checksum. Try again.",
             "Il file cloudflared scaricato non corrisponde al checksum SHA-256 pubblicato. Riprova.",
             "El archivo cloudflared descargado no coincide con el checksum SHA-256 publicado. Vuelve a intentarlo.");
CORVANE_TEXT(kDownloadFailed, "telephony.tunnel.download_failed", "Descărcarea cloudflared a eșuat: {}",
             "Downloading cloudflared failed: {}", "Download di cloudflared non riuscito: {}",
             "La descarga de cloudflared ha fallado: {}");
CORVANE_TEXT(kDownloadInterrupted, "telephony.tunnel.download_interrupted", "Descărcarea cloudflared s-a întrerupt: {}",
             "The cloudflared download was interrupted: {}", "Il download di cloudflared si è interrotto: {}",
             "La descarga de cloudflared se ha interrumpido: {}");
// The 60 is written out in each language and has to agree with kSilenceLimit.
CORVANE_TEXT(kNoByteFor60s, "telephony.tunnel.silent", "nu a mai sosit niciun octet de 60 de secunde.",
             "no byte arrived for 60 seconds.", "nessun byte ricevuto da 60 secondi.",
             "no ha llegado ningún byte en 60 segundos.");
CORVANE_TEXT(kAddressRefused, "telephony.tunnel.address_refused",
             "adresa {} nu este o descărcare din versiunile cloudflared de pe GitHub.",
             "the address {} isn't a download from cloudflared's GitHub releases.",
             "l'indirizzo {} non è un download dalle release di cloudflared su GitHub.",
             "la dirección {} no es una descarga de las versiones de cloudflared en GitHub.");
CORVANE_TEXT(kTooManyRedirects, "telephony.tunnel.redirects", "prea multe redirecționări.", "too many redirects.",
             "troppi reindirizzamenti.", "demasiadas redirecciones.");
}  // namespace texts

namespace {

namespace urls = boost::urls;

constexpr std::string_view kReleasePath = "/repos/cloudflare/cloudflared/releases/latest";
// The closing slash matters: without it, a path that merely begins with
// "/cloudflare/cloudflared/releases/download" and continues with other letters would match too.
constexpr std::string_view kDownloadPrefix = "/cloudflare/cloudflared/releases/download/";
constexpr std::string_view kGithubHost = "github.com";
// Compared as whole host names, so a subdomain of one of these doesn't match. Their paths aren't
// checked, unlike those on github.com.
constexpr std::string_view kAssetHosts[] = {"objects.githubusercontent.com", "release-assets.githubusercontent.com",
                                            "github-releases.githubusercontent.com"};
constexpr int kRedirectLimit = 5;
constexpr auto kReleaseTimeout = std::chrono::seconds(20);
constexpr auto kSilenceLimit = std::chrono::seconds(60);
// 1 MiB: the amount gathered before a write to disk, and also the size of the read buffer in
// file_sha256_hex.
constexpr std::size_t kWriteBatch = 1u << 20;

// Every failure of release_plan_fetch ends in this one error, so an unreachable server and a
// release without a digest read the same to the user.
AppError checksum_error() { return db::network_error(i18n::tr(texts::kChecksumMismatch)); }

// Host and port are taken as written, with no default port filled in: an address with ":443" and
// the same address without it have different origins here.
std::string origin_of(const urls::url_view& u) {
  return std::string(u.scheme()) + "://" + std::string(u.encoded_host_and_port());
}

// Upper-case digits are refused, so the text has to be lowered first, as download_plan_read does.
bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Takes the error number as an argument so that callers can save errno before a close() changes
// it.
AppError io_error(int err) { return app_error_from_io(std::error_code(err, std::generic_category())); }

// Lets a base with a closing slash equal kGithubReleasesApi, and keeps a double slash out of the
// address when kReleasePath is appended.
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Decided when compiling, not when running: every target other than aarch64 takes the amd64 asset.
std::string_view tunnel_asset_name() {
#if defined(__aarch64__)
  return "cloudflared-linux-arm64";
#else
  return "cloudflared-linux-amd64";
#endif
}

// A policy without an origin means the GitHub rules. An override keeps only its scheme, host and
// port: with "/api" at the end of the base, that path is dropped and plays no part in the
// comparison.
AssetUrlPolicy asset_url_policy(std::string_view release_base) {
  AssetUrlPolicy policy;
  if (without_trailing_slashes(std::string(release_base)) == kGithubReleasesApi) return policy;
  auto parsed = urls::parse_absolute_uri(release_base);
  // An unreadable override allows nothing: its origin matches no address.
  policy.origin = parsed ? origin_of(*parsed) : std::string("\n");
  return policy;
}

// The release path is demanded under an override too, not just on GitHub. User information is
// refused outright, since origin_of leaves it out and the comparison wouldn't notice it.
bool AssetUrlPolicy::asset_allowed(std::string_view url) const {
  auto parsed = urls::parse_absolute_uri(url);
  if (!parsed || parsed->has_userinfo()) return false;
  if (!std::string_view(parsed->encoded_path()).starts_with(kDownloadPrefix)) return false;
  if (origin) return origin_of(*parsed) == *origin;
  // Any written port is refused, even ":443".
  return parsed->scheme_id() == urls::scheme::https && parsed->encoded_host() == kGithubHost && !parsed->has_port();
}

// Looser about paths than asset_allowed, since the asset hosts serve files under paths of their
// own. Under an override the origin alone decides, so a redirect can't lead to another host or
// port.
bool AssetUrlPolicy::redirect_allowed(std::string_view url) const {
  auto parsed = urls::parse_absolute_uri(url);
  if (!parsed || parsed->has_userinfo()) return false;
  if (origin) return origin_of(*parsed) == *origin;
  if (parsed->scheme_id() != urls::scheme::https || parsed->has_port()) return false;
  const std::string_view host = parsed->encoded_host();
  if (host == kGithubHost) return std::string_view(parsed->encoded_path()).starts_with(kDownloadPrefix);
  for (auto h : kAssetHosts) {
    if (host == h) return true;
  }
  return false;
}

std::optional<DownloadPlan> download_plan_read(std::string_view release_json, std::string_view asset) {
  auto release = json::read_text<local_models::Release>(release_json);
  if (!release) return std::nullopt;
  auto found = release_asset_find(release->assets, asset);
  if (!found || !found->digest) return std::nullopt;
  const std::string& digest = *found->digest;
  if (!digest.starts_with("sha256:")) return std::nullopt;
  // The 7 skips "sha256:". The prefix was compared before lowering, so "SHA256:" is refused while
  // upper-case hex digits are accepted. Lowering matters because digests are later compared as
  // plain text.
  std::string hex = util::ascii_lower(std::string_view(digest).substr(7));
  if (!hex64(hex)) return std::nullopt;
  return DownloadPlan{found->browser_download_url, std::move(hex)};
}

// `base` is copied into the coroutine, but `http` and the text behind `asset` are only referred to
// and must outlive it.
boost::asio::awaitable<Result<DownloadPlan>> release_plan_fetch(const HttpClient& http, std::string base,
                                                                std::string_view asset) {
  auto request = HttpRequest::get(without_trailing_slashes(std::move(base)) + std::string(kReleasePath))
                     .header("accept", "application/vnd.github+json")
                     .with_timeout(kReleaseTimeout);
  auto sent = co_await http.send(std::move(request));
  if (!sent || !sent->success()) co_return checksum_error();
  auto body = co_await sent->read_all();
  if (!body) co_return checksum_error();
  auto plan = download_plan_read(*body, asset);
  if (!plan) co_return checksum_error();
  co_return std::move(*plan);
}

// Takes ownership of an open descriptor; from here on this object closes it.
DownloadFile::DownloadFile(int fd) : fd_(fd), sha_(std::make_unique<transfer::RunningSha256>()) {}

// The source is left with descriptor -1, so its destructor closes nothing. It has also lost its
// hash and must not be written to or finished.
DownloadFile::DownloadFile(DownloadFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), written_(o.written_), sha_(std::move(o.sha_)) {}

// Covers the paths that never reach finish(), such as an interrupted download. An error from this
// close is dropped; finish() reports its own.
DownloadFile::~DownloadFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& path) {
  // The mode applies only when the file is created. An existing file is emptied but keeps the mode
  // it had.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return io_error(errno);
  return DownloadFile(fd);
}

Status DownloadFile::write(std::string_view bytes) {
  // The whole piece is hashed before it is written. After a failed write the hash is ahead of the
  // file, so no digest should be taken from this object then.
  sha_->update(bytes.data(), bytes.size());
  while (!bytes.empty()) {
    // The system may take fewer bytes than offered. If it takes 4,096 of 1,048,576, the next turn
    // offers the remaining 1,044,480.
    const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    bytes.remove_prefix(std::size_t(w));
    written_ += std::uint64_t(w);
  }
  return {};
}

Result<std::string> DownloadFile::finish() {
  // The descriptor is cleared before the result of close() is known, so the destructor doesn't
  // close it a second time even after an error. A close can report a write failure that earlier
  // calls didn't, hence the check.
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) return io_error(errno);
  const auto digest = sha_->digest();
  return format_byte_run(std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  transfer::RunningSha256 sha;
  // Reading in pieces keeps memory use at 1 MiB whatever the size of the file.
  std::vector<char> buf(kWriteBatch);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return io_error(err);
    }
    sha.update(buf.data(), std::size_t(n));
  }
  ::close(fd);
  const auto digest = sha.digest();
  return format_byte_run(std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

// The cheap tests come first, so a missing record or a small file costs no hashing. A file of
// exactly 1,000,000 bytes is still too small, and one that can't be read counts as absent rather
// than as an error.
bool program_present(const std::filesystem::path& program, const std::optional<std::string>& stored) {
  if (!stored) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(program, ec);
  if (ec || size <= kProgramMinBytes) return false;
  auto hash = file_sha256_hex(program);
  return hash && *hash == *stored;
}

// `rt`, `http` and `policy` are references and must outlive the coroutine. Redirects are followed
// here, one at a time, which relies on http.send handing back 3xx answers instead of following
// them itself.
boost::asio::awaitable<Result<std::string>> asset_download(runtime::Runtime& rt, const HttpClient& http,
                                                           std::string url, const AssetUrlPolicy& policy,
                                                           std::filesystem::path part,
                                                           std::function<void(float)> progress) {
  auto failed = [](std::string detail) { return db::network_error(i18n::tr(texts::kDownloadFailed, detail)); };
  if (!policy.asset_allowed(url)) co_return failed(i18n::tr(texts::kAddressRefused, url));
  HttpResponse response;
  for (int hops = 0;; ++hops) {
    auto sent = co_await http.send(HttpRequest::get(url));
    if (!sent) co_return failed(sent.error().description_without_url());
    const std::uint16_t status = sent->status();
    // A 3xx answer without a location isn't followed; it goes on to the status check below.
    if (status >= 300 && status <= 399 && sent->header("location")) {
      // `hops` counts the redirects already followed: at 0 to 4 another is accepted, and the sixth
      // redirect arrives at 5 and fails.
      if (hops == kRedirectLimit) co_return failed(i18n::tr(texts::kTooManyRedirects));
      // A location may be relative, so it is resolved against the address just requested. The
      // policy then judges the full result, before anything is sent to it.
      auto base = urls::parse_absolute_uri(url);
      auto ref = urls::parse_uri_reference(*sent->header("location"));
      urls::url next;
      if (!base || !ref || !urls::resolve(*base, *ref, next)) co_return failed(i18n::tr(texts::kTooManyRedirects));
      url = std::string(next.buffer());
      if (!policy.redirect_allowed(url)) co_return failed(i18n::tr(texts::kAddressRefused, url));
      continue;
    }
    if (auto bad = db::tunnel_download_status_error(status)) co_return *bad;
    response = std::move(sent).value();
    break;
  }
  // The length serves the progress reports alone. When the header is absent, empty or holds
  // anything but digits, such as "12a", the download goes on without them.
  std::optional<std::uint64_t> length;
  if (auto text = response.header("content-length")) {
    std::uint64_t n = 0;
    bool digits = !text->empty();
    for (char c : *text) {
      if (c < '0' || c > '9') digits = false;
      else n = n * 10 + std::uint64_t(c - '0');
    }
    if (digits) length = n;
  }
  // The blocking calls here capture by reference, so the coroutine must stay suspended until each
  // one has ended.
  auto created = co_await rt.spawn_blocking([&] { return DownloadFile::create(part); });
  if (!created) co_return created.error();
  DownloadFile file = std::move(created).value();
  std::string batch;
  batch.reserve(kWriteBatch);
  std::uint64_t received = 0;
  float reported = 0.0f;
  for (;;) {
    // The limit applies to each wait for a chunk, not to the whole download, so a slow transfer
    // may run on as long as bytes keep coming.
    auto chunk = co_await response.next_chunk(kSilenceLimit);
    if (!chunk) co_return db::network_error(i18n::tr(texts::kDownloadInterrupted, chunk.error().description_without_url()));
    if (chunk->kind == BodyChunk::Kind::silent) {
      co_return db::network_error(i18n::tr(texts::kDownloadInterrupted, i18n::tr(texts::kNoByteFor60s)));
    }
    const bool end = chunk->kind == BodyChunk::Kind::end;
    if (!end) {
      received += chunk->bytes.size();
      batch += chunk->bytes;
    }
    // Chunks are gathered so that the blocking pool is used once per batch and not once per chunk.
    // A batch can exceed 1 MiB by part of its last chunk, and the end of the body writes whatever
    // is left.
    if (batch.size() >= kWriteBatch || (end && !batch.empty())) {
      auto wrote = co_await rt.spawn_blocking([&] { return file.write(batch); });
      if (!wrote) co_return wrote.error();
      batch.clear();
    }
    if (end) break;
    if (length && *length > 0 && progress) {
      // Capped at 1 in case more bytes arrive than were announced. After a report at 0.250, 0.255
      // stays silent and 0.261 is reported. The last report can therefore stay below 1, so
      // completion is told by the coroutine's result and not by the progress.
      const float fraction = std::min(float(double(received) / double(*length)), 1.0f);
      if (fraction - reported >= 0.01f) {
        reported = fraction;
        progress(fraction);
      }
    }
  }
  // Comparing this digest with DownloadPlan::sha256 is left to the caller.
  co_return co_await rt.spawn_blocking([&] { return file.finish(); });
}

}  // namespace corvane::telephony
