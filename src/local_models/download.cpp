/*
 * Brings the items of a plan to their destinations. `download_model_files` checks what is already
 * on disk, then starts `fetch_file` for one item at a time. That streams the body through
 * `get_following` into a shared `PartialFile`, and `finish_model_file` checks and renames the
 * result. `PartialFile` outlives the fetching task, so after a cancel the outer function can still
 * flush what had arrived. The order within a file matters: settle the batch in flight, write the
 * rest, close, verify, rename.
 */
#include "local_models/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "base/private_files.hpp"
#include "i18n/text.hpp"
#include "local_models/jobs.hpp"
#include "providers/errors.hpp"
#include "util/download.hpp"

namespace corvane::local_models {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace urls = boost::urls;

namespace texts {
// The four strings are Romanian, English, Italian and Spanish, in that order; a new text must keep
// it.
CORVANE_TEXT(kModelFileGone, "local_models.download.not_found", "Fișierul modelului nu mai există la sursă (404).",
             "The model file no longer exists at the source (404).",
             "Il file del modello non esiste più all'origine (404).",
             "El archivo del modelo ya no existe en el origen (404).");
// The placeholder takes the HTTP status. Redirects that may not be followed also end here, so the
// number shown can be a 3xx.
CORVANE_TEXT(kModelServerStatus, "local_models.download.status",
             "Serverul de modele a răspuns cu eroarea {}. Reîncearcă mai târziu.",
             "The model server responded with error {}. Try again later.",
             "Il server dei modelli ha risposto con l'errore {}. Riprova più tardi.",
             "El servidor de modelos ha respondido con el error {}. Inténtalo de nuevo más tarde.");
// The "60 s" is written out in each language and must be changed together with
// `kChunkSilenceLimit`.
CORVANE_TEXT(kDownloadStalled, "local_models.download.stalled",
             "Descărcarea s-a blocat (niciun octet în 60 s). Reîncearcă; se va relua de unde a rămas.",
             "The download stalled (no bytes in 60 s). Try again; it will resume where it left off.",
             "Il download si è bloccato (nessun byte in 60 s). Riprova; riprenderà da dove si era fermato.",
             "La descarga se ha bloqueado (ningún byte en 60 s). Inténtalo de nuevo; se reanudará desde donde se "
             "quedó.");
CORVANE_TEXT(kDownloadTooLarge, "local_models.download.too_large",
             "Fișierul primit este mai mare decât cel așteptat; l-am șters. Reîncearcă.",
             "The file received is larger than expected; it was deleted. Try again.",
             "Il file ricevuto è più grande del previsto; è stato eliminato. Riprova.",
             "El archivo recibido es más grande de lo esperado; se ha eliminado. Inténtalo de nuevo.");
// The placeholders are filled by position: bytes written first, then the expected size. A
// translation has to keep that order.
CORVANE_TEXT(kDownloadCutShort, "local_models.download.cut_short",
             "Descărcarea s-a întrerupt ({} din {} octeți). Reîncearcă; se va relua de unde a rămas.",
             "The download was interrupted ({} of {} bytes). Try again; it will resume where it left off.",
             "Il download si è interrotto ({} di {} byte). Riprova; riprenderà da dove si era fermato.",
             "La descarga se ha interrumpido ({} de {} bytes). Inténtalo de nuevo; se reanudará desde donde se "
             "quedó.");
CORVANE_TEXT(kDigestMismatch, "local_models.download.digest",
             "Fișierul descărcat nu trece verificarea de integritate (SHA-256 diferit) și a fost șters. Reîncearcă "
             "descărcarea.",
             "The downloaded file failed the integrity check (SHA-256 mismatch) and was deleted. Try the download "
             "again.",
             "Il file scaricato non ha superato il controllo di integrità (SHA-256 diverso) ed è stato eliminato. "
             "Riprova il download.",
             "El archivo descargado no ha superado la comprobación de integridad (SHA-256 distinto) y se ha "
             "eliminado. Vuelve a intentar la descarga.");
CORVANE_TEXT(kModelServerLabel, "local_models.download.label", "serverul de modele", "the model server",
             "il server dei modelli", "el servidor de modelos");
}  // namespace texts

namespace {

// Bytes gathered from the body before one blocking write (and digest step).
// One batch is written while the next one is received.
constexpr std::size_t kWriteBatch = 4u << 20;

// Takes the number rather than reading `errno` itself, so callers must pass it straight after the
// failed call, before anything else can overwrite it.
AppError errno_error(int err) { return app_error_from_io(std::error_code(err, std::generic_category())); }
AppError status_error(unsigned status) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kModelServerStatus, status));
}
AppError transport_error(const HttpError& e) {
  return provider_error_from_transport(i18n::tr(texts::kModelServerLabel), e);
}

// Drops the error code because removal is only a tidy-up here. After a 416, for instance, a
// partial file that could not be removed is still emptied by `O_TRUNC` on the next attempt.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// ------------------------------------------------------------ redirects

bool private_or_loopback(const urls::url_view& u) {
  switch (u.host_type()) {
    case urls::host_type::ipv4: {
      const auto b = u.host_ipv4_address().to_bytes();
      // The mask keeps the high four bits of the second byte, so after 172 the values 16 to 31
      // match: 20 & 0xF0 is 16, while 32 & 0xF0 is 32. A first byte of 0 is counted as local too.
      return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
             (b[0] == 169 && b[1] == 254) || b[0] == 0;
    }
    case urls::host_type::ipv6: {
      const auto a = u.host_ipv6_address();
      const auto b = a.to_bytes();
      // Besides loopback and the unspecified address this covers unique local addresses (first
      // byte 0xFC or 0xFD, as 0xFD & 0xFE is 0xFC) and link-local ones (0xFE, then 0x80 to 0xBF).
      return a.is_loopback() || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) ||
             a.is_unspecified();
    }
    case urls::host_type::name: {
      std::string host = u.encoded_host().decode();
      std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      return host == "localhost" || host == "localhost." || host.ends_with(".localhost");
    }
    default:
      return false;
  }
}

// Narrower than `private_or_loopback`: it decides where plain http is accepted, so private ranges
// and names ending in ".localhost" do not qualify.
bool loopback(const urls::url_view& u) {
  switch (u.host_type()) {
    case urls::host_type::ipv4:
      return u.host_ipv4_address().is_loopback();
    case urls::host_type::ipv6:
      return u.host_ipv6_address().is_loopback();
    case urls::host_type::name: {
      std::string host = u.encoded_host().decode();
      std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      return host == "localhost" || host == "localhost.";
    }
    default:
      return false;
  }
}

// Other 3xx answers, such as 300 or 304, are returned to `fetch_file` as they are and become a
// status error there.
bool redirect_status(unsigned s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The next address of a redirect, or none when it may not be followed:
// https, or http on a loopback host; never from a public host to a
// loopback or private one; no credentials in it.
std::optional<std::string> redirect_target(const std::string& from, std::string_view location) {
  auto base = urls::parse_uri(from);
  auto ref = urls::parse_uri_reference(location);
  if (!base || !ref) return std::nullopt;
  urls::url next;
  // A relative `Location` takes its missing parts from the address that sent it: "/b/file" keeps
  // the scheme and host of `from`. The checks below therefore have to run on the resolved address,
  // not on the header's text.
  if (!urls::resolve(*base, *ref, next)) return std::nullopt;
  next.remove_fragment();
  if (next.encoded_host().empty() || next.has_userinfo()) return std::nullopt;
  const bool scheme_ok = next.scheme_id() == urls::scheme::https ||
                         (next.scheme_id() == urls::scheme::http && loopback(next));
  if (!scheme_ok) return std::nullopt;
  // Compares with the hop just left. A source that is itself on a private host may still redirect
  // to another private one.
  if (!private_or_loopback(*base) && private_or_loopback(next)) return std::nullopt;
  return std::string(next.buffer());
}

// GET `url`, following up to five redirects with the same `Range`.
asio::awaitable<Result<HttpResponse>> get_following(const HttpClient& http, std::string url,
                                                    std::optional<std::uint64_t> from) {
  // `hop` counts redirects already followed, so with a limit of 5 at most six requests are sent; a
  // redirect in answer to the sixth ends as a status error.
  for (int hop = 0;; ++hop) {
    HttpRequest request = HttpRequest::get(url);
    // The range is open-ended and counts from zero: with 1000 bytes on disk, "bytes=1000-" asks
    // for the 1001st byte onwards. It is set again on each hop because each hop builds a new
    // request.
    if (from) request.header("Range", fmt::format("bytes={}-", *from));
    auto send = http.send(std::move(request));
    auto response = co_await std::move(send);
    if (!response) co_return transport_error(response.error());
    const unsigned status = response->status();
    if (!redirect_status(status)) co_return std::move(response).value();
    auto location = response->header("Location");
    if (hop == kMaxRedirects || !location) co_return status_error(status);
    auto next = redirect_target(url, *location);
    if (!next) co_return status_error(status);
    // The next `Location` is resolved and judged against this address, not against the one the
    // download started from.
    url = std::move(*next);
  }
}

// ------------------------------------------------------------ one file

// The partial file while it is written: bytes received but not yet handed
// to disk wait in `pending`; at most one batch is being written meanwhile
// (`writing`, a task of its own, so that it ends even when the receiving
// task is aborted, and is waited for before any other write).
struct PartialFile {
  fs::path path;
  // -1 while no file is open. `close_fd` and the final close both restore -1, so the destructor
  // cannot close a descriptor number that the system has since given to something else.
  int fd = -1;
  std::string pending;
  // Set only when the item has an expected digest. It must have taken in every byte before the
  // current write position, including those left by an earlier run.
  std::unique_ptr<transfer::RunningSha256> sha;
  // Runs ahead of the file's real length while bytes are pending or being written. A later run
  // therefore resumes from the length on disk, not from this count.
  std::uint64_t written = 0;  // bytes received into the file, pending ones included
  std::optional<runtime::JoinHandle<Status>> writing;

  ~PartialFile() { close_fd(); }
  void close_fd() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Writes `bytes` and feeds them to the digest. Blocking.
  Status write_blocking(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      // `write` may take only part of the buffer, hence the loop. An interrupted call wrote
      // nothing and is simply repeated.
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error(errno);
      }
      off += std::size_t(n);
    }
    // Updated only after the whole buffer is written, so the digest never covers bytes that failed
    // to reach the file. Batches must go through here one at a time and in order, or the digest
    // would not match the file.
    if (sha) sha->update(bytes.data(), bytes.size());
    return {};
  }
};

// Holds its own reference to the file, so the descriptor and digest stay alive until the write
// ends, even if the receiving task is gone by then.
asio::awaitable<Status> write_batch(runtime::Runtime& rt, std::shared_ptr<PartialFile> file, std::string bytes) {
  auto op = run_blocking(rt, [file, bytes = std::move(bytes)] { return file->write_blocking(bytes); });
  co_return co_await std::move(op);
}

// Waits for the batch being written, if any.
asio::awaitable<Status> write_settle(const std::shared_ptr<PartialFile>& file) {
  if (!file->writing) co_return Status{};
  Status done;
  {
    auto join = file->writing->join();
    done = co_await std::move(join);
  }
  file->writing.reset();
  co_return done;
}

// Starts writing the pending bytes once the batch before them is written.
asio::awaitable<Status> write_pending_behind(runtime::Runtime& rt, const std::shared_ptr<PartialFile>& file) {
  // Waiting here is what bounds memory: when the disk is slower than the network, the caller stops
  // reading the body until the earlier batch is done. It is also where an error of that earlier
  // batch comes to light, one batch late.
  auto settle = write_settle(file);
  if (Status done = co_await std::move(settle); !done) co_return done;
  std::string bytes;
  bytes.swap(file->pending);
  file->writing.emplace(rt.spawn(write_batch(rt, file, std::move(bytes)), {runtime::current_language_override()}));
  co_return Status{};
}

// Everything received is on disk.
asio::awaitable<Status> flush_pending(runtime::Runtime& rt, const std::shared_ptr<PartialFile>& file) {
  auto settle = write_settle(file);
  if (Status done = co_await std::move(settle); !done) co_return done;
  // The descriptor may be missing when a cancel arrives before the file was opened or after it was
  // closed; there is then nothing to write.
  if (file->pending.empty() || file->fd < 0) co_return Status{};
  std::string bytes;
  bytes.swap(file->pending);
  auto op = write_batch(rt, file, std::move(bytes));
  co_return co_await std::move(op);
}

// What the file's task owns (copies: the task may outlive its starter's
// frame for a moment after an abort).
struct FileJob {
  runtime::Runtime& rt;
  HttpClient http;
  DownloadItem item;
  // Bytes of the plan's earlier items, added to each progress report so that the figure runs on
  // across files.
  std::uint64_t done_before = 0;
  std::optional<std::uint64_t> total;
  DownloadProgressFn progress;
  // Length of the partial file when the job starts. Above zero it makes the request a resume; it
  // is set back to zero when the server rejects the range.
  std::uint64_t existing = 0;
};

// The attempts of one file; runs as a task of its own so that a cancel
// aborts whatever it waits on. Ends with the written count.
asio::awaitable<Result<std::uint64_t>> fetch_file(FileJob job, std::shared_ptr<PartialFile> file) {
  const DownloadItem& item = job.item;
  // The second attempt exists only for a rejected range (416). Every other outcome returns from
  // within the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::optional<std::uint64_t> range =
        job.existing > 0 ? std::optional<std::uint64_t>(job.existing) : std::nullopt;
    auto get = get_following(job.http, item.url, range);
    auto got = co_await std::move(get);
    if (!got) co_return got.error();
    HttpResponse response = std::move(got).value();
    const unsigned status = response.status();

    bool append = false;
    // 206 means the server honoured the range, so the body continues the partial file. A plain 200
    // carries the whole file even though a range was asked for; appending it would duplicate the
    // start, so that branch begins again from zero.
    if (status == 206 && job.existing > 0) {
      append = true;
    } else if (status >= 200 && status <= 299) {
      append = false;
    } else if (status == 404) {
      co_return app_error_with_message(codes::provider, i18n::tr(texts::kModelFileGone));
    } else if (status == 416 && job.existing > 0 && attempt == 0) {
      // A partial file that is already complete leads here: with 1000 of 1000 bytes present,
      // "bytes=1000-" lies past the end and the server answers 416. Nothing needs fetching. The
      // digest is passed as null, so `finish_model_file` reads it from the file.
      if (item.size && *item.size == job.existing) {
        auto finish = finish_model_file(job.rt, item, file->path, nullptr, job.existing, job.done_before,
                                        job.total, job.progress);
        co_return co_await std::move(finish);
      }
      remove_quietly(file->path);
      job.existing = 0;
      continue;
    } else {
      co_return status_error(status);
    }

    if (append) {
      file->written = job.existing;
      // SHA-256 covers the file from its first byte, so the bytes already on disk are hashed
      // before new ones are added. This must precede the first write, or those bytes would be
      // counted twice.
      if (item.sha256) {
        auto state = file_sha256_state(job.rt, file->path);
        auto sha = co_await std::move(state);
        if (!sha) co_return sha.error();
        file->sha = std::move(sha).value();
      }
    } else {
      file->written = 0;
      if (item.sha256) file->sha = std::make_unique<transfer::RunningSha256>();
    }
    auto open = run_blocking(job.rt, [path = file->path, append]() -> Result<int> {
      const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
      const int fd = ::open(path.c_str(), flags, 0600);
      if (fd < 0) return errno_error(errno);
      return fd;
    });
    auto fd = co_await std::move(open);
    if (!fd) co_return fd.error();
    file->fd = *fd;

    runtime::Clock& clock = response.clock();
    job.progress(false, job.done_before + file->written, job.total);
    runtime::TimePoint last_report = clock.now();
    for (;;) {
      // The limit applies to each wait for a piece, not to the whole transfer; a slow download
      // that keeps delivering does not hit it.
      auto read = response.next_chunk(runtime::Duration(kChunkSilenceLimit));
      auto chunk = co_await std::move(read);
      if (!chunk) {
        // What arrived is saved so that the next run can resume from it. The flush result is
        // dropped because the transport error is the one to report.
        auto flush = flush_pending(job.rt, file);
        (void)co_await std::move(flush);
        co_return transport_error(chunk.error());
      }
      if (chunk->kind == BodyChunk::Kind::silent) {
        auto flush = flush_pending(job.rt, file);
        (void)co_await std::move(flush);
        co_return app_error_with_message(codes::timeout, i18n::tr(texts::kDownloadStalled));
      }
      if (chunk->kind == BodyChunk::Kind::end) break;
      file->written += chunk->bytes.size();
      // Checked before the piece joins `pending`, so the excess is never written. With a size of
      // 100 and 98 bytes received, a piece of 5 makes 103 and ends the download. The batch in
      // flight is settled first, since it still uses the descriptor closed below.
      if (item.size && file->written > *item.size) {
        auto settle = write_settle(file);
        (void)co_await std::move(settle);
        file->pending.clear();
        file->close_fd();
        remove_quietly(file->path);
        co_return app_error_with_message(codes::provider, i18n::tr(texts::kDownloadTooLarge));
      }
      file->pending += chunk->bytes;
      if (file->pending.size() >= kWriteBatch) {
        auto flush = write_pending_behind(job.rt, file);
        if (Status written = co_await std::move(flush); !written) co_return written.error();
      }
      if (const auto now = clock.now(); now - last_report >= kProgressInterval) {
        job.progress(false, job.done_before + file->written, job.total);
        last_report = now;
      }
    }
    auto flush = flush_pending(job.rt, file);
    if (Status written = co_await std::move(flush); !written) co_return written.error();
    // Every byte was handed to the system by its write; closing reports a
    // late write failure. No fsync: a file cut short by a crash is resumed.
    auto close = run_blocking(job.rt, [file]() -> Status {
      // `fd` is cleared before the result of `close` is known, so the destructor does not close it
      // again, even after a failure.
      const int fd = std::exchange(file->fd, -1);
      if (::close(fd) != 0) return errno_error(errno);
      return {};
    });
    if (Status closed = co_await std::move(close); !closed) co_return closed.error();
    // The body ended normally but too early. The partial file is kept, unlike in the too-large
    // case, so a retry asks only for the remainder. Without a known size this cannot be noticed
    // here.
    if (item.size && file->written < *item.size) {
      co_return app_error_with_message(codes::network,
                                       i18n::tr(texts::kDownloadCutShort, file->written, *item.size));
    }
    auto finish = finish_model_file(job.rt, item, file->path, std::move(file->sha), file->written, job.done_before,
                                    job.total, job.progress);
    co_return co_await std::move(finish);
  }
  co_return status_error(416);  // not reached: the second attempt sends no range
}

// Only `expected` is lower-cased, so `computed` must already be lower-case hex: "AB" matches "ab",
// but not the other way round. The length test keeps the index valid for both.
bool digest_matches(std::string_view expected, std::string_view computed) {
  if (expected.size() != computed.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(expected[i])) != static_cast<unsigned char>(computed[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<transfer::RunningSha256>>> file_sha256_state(runtime::Runtime& rt,
                                                                                   fs::path path) {
  auto op = file_sha256_job(rt, std::move(path));
  co_return co_await std::move(op);
}

// `item` and `progress` are references, so the caller has to keep them alive until this has been
// awaited; `fetch_file` does so by awaiting it in its own frame.
asio::awaitable<Result<std::uint64_t>> finish_model_file(runtime::Runtime& rt, const DownloadItem& item,
                                                        fs::path partial,
                                                        std::unique_ptr<transfer::RunningSha256> sha,
                                                        std::uint64_t written, std::uint64_t done_before,
                                                        std::optional<std::uint64_t> total,
                                                        const DownloadProgressFn& progress) {
  // Reported before hashing, which can take a while when the digest has to be read from a large
  // file. It is sent for items without a digest as well.
  progress(true, done_before + written, total);
  if (item.sha256) {
    if (!sha) {
      auto state = file_sha256_state(rt, partial);
      auto read = co_await std::move(state);
      if (!read) co_return read.error();
      sha = std::move(read).value();
    }
    if (!digest_matches(*item.sha256, sha256_hex(sha->digest()))) {
      // Removed so that the next try starts from zero; resuming after wrong bytes could only fail
      // the check again.
      remove_quietly(partial);
      co_return app_error_with_message(codes::provider, i18n::tr(texts::kDigestMismatch));
    }
  }
  auto rename = run_blocking(rt, [partial, destination = item.destination]() -> Status {
    std::error_code ec;
    fs::rename(partial, destination, ec);
    if (ec) return app_error_from_io(ec);
    return {};
  });
  // A dead worker counts as a failed rename: the file-access error.
  Status renamed = co_await std::move(rename);
  if (!renamed) {
    if (renamed.error().code == codes::internal) co_return app_error_from_io(renamed.error().message);
    co_return renamed.error();
  }
  co_return written;
}

asio::awaitable<Status> download_model_files(runtime::Runtime& rt, const HttpClient& http, const DownloadPlan& plan,
                                             runtime::CancelToken cancel, DownloadProgressFn progress) {
  // Stays known only if every item has a size: 100 and 50 give 150, but a single item without one
  // leaves no total for the whole plan. An empty plan has a total of 0 and succeeds without a
  // progress report.
  std::optional<std::uint64_t> total = std::uint64_t{0};
  for (const DownloadItem& item : plan) {
    if (!item.size) {
      total.reset();
      break;
    }
    *total += *item.size;
  }
  std::uint64_t done = 0;
  for (const DownloadItem& item : plan) {
    // Covers a cancel between two items; one during a transfer is handled by `run_cancellable`.
    // Items already finished keep their files.
    if (cancel.is_cancelled()) co_return download_cancelled_error();
    const fs::path partial = partial_download_path(item.destination);
    // Length checks and the folder on the blocking pool.
    struct Look {
      bool present = false;
      std::uint64_t existing = 0;
    };
    auto look = run_blocking(rt, [&item, &partial]() -> Result<Look> {
      std::error_code ec;
      Look out;
      if (item.size) {
        // A destination of exactly the expected length counts as present and its digest is not
        // read again. An item without a size skips this test and is fetched each time.
        const auto len = fs::file_size(item.destination, ec);
        if (!ec && len == *item.size) {
          out.present = true;
          return out;
        }
      }
      if (item.destination.has_parent_path()) {
        ec = private_folders_create(item.destination.parent_path());
        if (ec) return app_error_from_io(ec);
      }
      const auto len = fs::file_size(partial, ec);
      out.existing = ec ? 0 : len;
      // More bytes than the whole file cannot be a prefix of it, so the download starts over. An
      // equal length is kept: the server's 416 then leads straight to the check and rename.
      if (item.size && out.existing > *item.size) {
        fs::remove(partial, ec);
        out.existing = 0;
      }
      return out;
    });
    auto looked = co_await std::move(look);
    if (!looked) co_return looked.error();
    if (looked->present) {
      done += *item.size;
      progress(false, done, total);
      continue;
    }

    auto file = std::make_shared<PartialFile>();
    file->path = partial;
    FileJob job{rt, http, item, done, total, progress, looked->existing};
    auto fetch = run_cancellable(rt, cancel, fetch_file(job, file));
    // Two levels: an empty optional means the cancel came first, while a `Result` inside carries
    // either the fetch error or the count.
    std::optional<Result<std::uint64_t>> fetched = co_await std::move(fetch);
    if (!fetched) {
      // Aborted by the cancel: what arrived stays in the partial file.
      auto flush = flush_pending(rt, file);
      (void)co_await std::move(flush);
      co_return download_cancelled_error();
    }
    if (!*fetched) co_return fetched->error();
    // The count is the full length of the file, resumed bytes included: 400 found on disk plus 600
    // received adds 1000, so `existing` must not be added again.
    done += **fetched;
  }
  co_return Status{};
}

}  // namespace corvane::local_models
