/*
 * Decides whether this launch becomes the running instance of a data folder or hands its arguments
 * to the one that is. The file lock makes that decision; the Unix socket only carries the message.
 * The winner listens on its own thread, reads one message per connection, answers "ok" and passes
 * it to the handler, or queues it until a handler is set. Destroying the object wakes and joins
 * that thread before the lock is released.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/private_files.hpp"
#include "base/log.hpp"
#include "runtime/thread_role.hpp"

namespace corvane {

using json::Default;
using json::field;

CORVANE_JSON_FIELDS(SingleInstanceHandOver, "SingleInstanceHandOver",
                    field<&SingleInstanceHandOver::args>("args", Default),
                    field<&SingleInstanceHandOver::cwd>("cwd", Default))

namespace {

constexpr std::string_view kLog = "single_instance";
constexpr std::size_t kMaxMessage = 64 * 1024;
// The listener serves one connection at a time, so a peer that goes silent has to be given up for
// the next one to get its turn.
constexpr int kIoTimeoutMs = 2000;
// How long a second launch keeps trying while the first is between taking
// the lock and listening.
constexpr auto kConnectPatience = std::chrono::milliseconds(1500);

AppError errno_error(std::string_view what) {
  return app_error_from_io(std::string(what) + ": " + std::strerror(errno));
}

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so the same descriptor
// isn't closed twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The path needs room for its closing zero. On Linux sun_path holds 108 bytes, so 107 characters
  // fit and 108 are refused.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

std::string folder_hash(const std::filesystem::path& folder) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const std::string& s = folder.native();
  EVP_Digest(s.data(), s.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Eight bytes of the SHA-256 give 16 hex digits, short enough for a socket address. Both
  // launches compute the same name from the same folder, which is how the later one finds the
  // socket.
  for (unsigned i = 0; i < 8 && i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

// Waits until the descriptor is ready for `events`; false on time-out.
bool wait_ready(int fd, short events, int timeout_ms) {
  // A hang-up or socket error also counts as ready; the send or recv that follows reports it.
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, kIoTimeoutMs)) return false;
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return, where SIGPIPE would by default end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

// Reads until the peer ends its side (at most `cap` bytes); none on error,
// time-out or an oversized message.
std::optional<std::string> read_all(int fd, std::size_t cap) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, kIoTimeoutMs)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The end of the peer's stream marks the end of the message; there is no length field.
    if (n == 0) return out;
    out.append(buf, std::size_t(n));
    if (out.size() > cap) return std::nullopt;
  }
}

Status hand_over(const std::filesystem::path& socket_path, const SingleInstanceHandOver& request) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return app_error_from_io("socket path too long");
  // Tries are 50 ms apart, so about 30 fit into the 1.5 seconds. A missing socket file and a
  // refused connection are tried again; other errors end it at once.
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    // A new socket for each try, since one whose connect failed can't be relied on for another.
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return errno_error("socket");
    if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The other side reads until the stream ends, so sending must be shut down before waiting
      // for the answer. Otherwise both would wait until they time out.
      if (!write_all(sock.fd, json::to_text(request))) return app_error_from_io("the running instance stopped reading");
      ::shutdown(sock.fd, SHUT_WR);
      auto answer = read_all(sock.fd, 16);
      if (!answer || *answer != "ok") return app_error_from_io("the running instance did not confirm");
      return {};
    }
    // The first instance may hold the lock and not listen yet.
    if ((errno != ECONNREFUSED && errno != ENOENT) || std::chrono::steady_clock::now() >= deadline) {
      return errno_error("connect " + socket_path.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

Result<std::filesystem::path> single_instance_socket_path(const std::filesystem::path& data_folder) {
  std::error_code ec;
  // Relative paths and symbolic links are resolved, so different spellings of one folder lead to
  // the same socket. The folder need not exist yet.
  auto folder = std::filesystem::weakly_canonical(data_folder, ec);
  if (ec) folder = std::filesystem::absolute(data_folder, ec);
  auto inside = folder / kSingleInstanceSocketFile;
  sockaddr_un probe;
  if (fill_address(inside, probe)) return inside;
  // A per-user folder only: a socket name in a shared folder could be taken
  // by someone else first.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value is not used.
  if (runtime && runtime[0] == '/') {
    auto outside = std::filesystem::path(runtime) / ("corvane-" + folder_hash(folder) + ".sock");
    if (fill_address(outside, probe)) return outside;
  }
  return app_error_from_io("no place for the single-instance socket of " + data_folder.string());
}

struct SingleInstance::Impl {
  // Declared first and so destroyed last: the lock is let go after the listener is closed.
  Fd lock;
  Fd listener;
  Fd wake_read;
  Fd wake_write;
  std::filesystem::path socket_path;
  std::thread thread;
  std::mutex mu;
  std::mutex deliver_mu;  // one delivery at a time, in arrival order
  Handler handler;
  std::deque<SingleInstanceHandOver> waiting;

  void deliver(SingleInstanceHandOver msg) {
    // deliver_mu is taken before mu, here and in set_handler; keep that order. It stays held while
    // the handler runs, so a handler must not call set_handler.
    std::lock_guard order(deliver_mu);
    Handler h;
    {
      std::lock_guard l(mu);
      if (!handler) {
        waiting.push_back(std::move(msg));
        return;
      }
      // Copied so that mu is free during the call.
      h = handler;
    }
    h(std::move(msg));
  }

  // "ok" is sent once the message has been parsed and before the handler runs. The second launch
  // can end without waiting for the handler, and gets no "ok" for a message that couldn't be read.
  void serve_one(int fd) {
    auto text = read_all(fd, kMaxMessage);
    if (!text) {
      log::warn(kLog, "o a doua pornire a trimis un mesaj necitibil");
      return;
    }
    auto msg = json::read_text<SingleInstanceHandOver>(*text);
    if (!msg) {
      log::warn(kLog, "o a doua pornire a trimis un mesaj greșit: {}", msg.error().message);
      return;
    }
    (void)write_all(fd, "ok");
    log::info(kLog, "o a doua pornire a predat {} argumente", msg.value().args.size());
    deliver(std::move(msg).value());
  }

  void loop() {
    pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wake_read.fd, POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // Anything on the wake pipe ends the loop; the byte itself is not read.
      if (r < 0 || fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.fd < 0) continue;
      serve_one(conn.fd);
    }
  }
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& data_folder,
                                                                 const SingleInstanceHandOver& request) {
  std::error_code ec;
  ec = private_folders_create(data_folder);
  if (ec) return app_error_from_io(ec);
  CV_TRY(socket_path, single_instance_socket_path(data_folder));

  auto impl = std::make_unique<Impl>();
  impl->socket_path = socket_path;
  auto lock_path = data_folder / kSingleInstanceLockFile;
  // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the open
  // file and could keep the lock after this process ends.
  impl->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (impl->lock.fd < 0) return errno_error("open " + lock_path.string());
  // Doesn't wait for the lock. The kernel drops it when its holder dies, so a crash leaves a
  // socket file behind but no lock.
  if (::flock(impl->lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return errno_error("flock " + lock_path.string());
    CV_CHECK(hand_over(socket_path, request));
    return std::unique_ptr<SingleInstance>();
  }

  // We hold the lock: a socket file left by an ended instance is stale.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  // The result needs no check: single_instance_socket_path returns only paths that fit.
  fill_address(socket_path, addr);
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (impl->listener.fd < 0) return errno_error("socket");
  // The mask belongs to the whole process, so it is put back right after bind.
  mode_t old_mask = ::umask(077);  // only this user may connect
  int bound = ::bind(impl->listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0) return errno_error("bind " + socket_path.string());
  if (::listen(impl->listener.fd, 8) != 0) return errno_error("listen");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno_error("pipe");
  impl->wake_read = Fd(pipe_fds[0]);
  impl->wake_write = Fd(pipe_fds[1]);
  // The thread may keep this pointer: moving the unique_ptr doesn't move the Impl, and the
  // destructor joins the thread before the Impl is freed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    runtime::this_thread_take_role({.name = "instance-ipc"});
    raw->loop();
  });
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  char byte = 1;
  (void)!::write(impl_->wake_write.fd, &byte, 1);
  // Waits for a delivery in progress, so the object must not be destroyed from inside its handler.
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->socket_path.c_str());
  // Closing the lock file releases the lock.
}

void SingleInstance::set_handler(Handler handler) {
  // Held until the queue is empty, so a message arriving meanwhile comes after the earlier ones.
  // Those run here, on the caller's thread.
  std::lock_guard order(impl_->deliver_mu);
  std::deque<SingleInstanceHandOver> earlier;
  {
    std::lock_guard l(impl_->mu);
    impl_->handler = handler;
    earlier.swap(impl_->waiting);
  }
  for (auto& msg : earlier) handler(std::move(msg));
}

}  // namespace corvane
