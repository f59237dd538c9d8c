/*
 * Runs SRV and address lookups through c-ares inside Boost.Asio coroutines. Each lookup opens its
 * own Channel, hands c-ares a query object as callback argument, and waits in Channel::run until
 * the count of pending queries falls to zero. Meanwhile c-ares reports which sockets it wants
 * watched, the Channel waits on them and on the c-ares time-outs, and feeds each event back
 * through ares_process_fd. The callbacks write the result into the query object and count it
 * finished. Query objects must therefore outlive the channel, and a query must be counted before
 * it is issued.
 */
#include "telephony/sip/stack/dns.hpp"

#include <arpa/nameser.h>
#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.hpp"

namespace corvane::sip::stack {

namespace asio = boost::asio;

namespace {

const char* dns_servers_variable() {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy. An
  // empty variable counts as unset.
  const char* servers = std::getenv(std::string(kSipDnsServersVariable).c_str());
  return servers && *servers ? servers : nullptr;
}

SipDnsFailure failure_of(int status) {
  SipDnsFailure f;
  f.text = ares_strerror(status);
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME: f.kind = SipDnsFailure::Kind::not_found; break;
    case ARES_ETIMEOUT:
    // A refused connection or SERVFAIL says nothing about whether the name exists, so both are
    // grouped with the time-out and kept apart from not_found.
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL: f.kind = SipDnsFailure::Kind::no_answer; break;
    default: f.kind = SipDnsFailure::Kind::failed; break;
  }
  return f;
}

// One c-ares channel driven by the executor of the task that made it: the
// task's strand runs every handler here and the task's own resumptions, so
// the channel is never used from two threads at once.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(asio::any_io_executor ex) : ex_(ex), timer_(ex), done_(ex) {}
  ~Channel() {
    // The channel goes first, while watches_ is still alive, because closing its sockets makes
    // c-ares call on_socket_state, which edits that map.
    if (channel_) ares_destroy(channel_);  // pending callbacks see ARES_EDESTRUCTION
    for (auto& [fd, w] : watches_) forget(*w);
  }

  // The failure text when c-ares could not start.
  std::optional<std::string> open() {
    static std::once_flag library;
    // Library initialisation is global to the process, and lookups may start on several threads at
    // once.
    std::call_once(library, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options options{};
    options.sock_state_cb = &Channel::on_socket_state;
    options.sock_state_cb_data = this;
    int status = ares_init_options(&channel_, &options, ARES_OPT_SOCK_STATE_CB);
    if (status != ARES_SUCCESS) {
      // A null channel_ tells the destructor and arm_timer that there is nothing to destroy or to
      // time.
      channel_ = nullptr;
      return std::string(ares_strerror(status));
    }
    if (const char* servers = dns_servers_variable()) {
      // A list c-ares rejects is logged but does not fail the lookup, which goes on with the
      // system's servers.
      status = ares_set_servers_ports_csv(channel_, servers);
      if (status != ARES_SUCCESS) {
        log::warn(log::kSipStackModule, "sip: {} nu poate fi folosit ({}); rămân serverele DNS ale sistemului",
                  kSipDnsServersVariable, ares_strerror(status));
      } else {
        log::warn(log::kSipStackModule, "sip: servere DNS înlocuite din {} (doar pentru teste): {}",
                  kSipDnsServersVariable, servers);
      }
    }
    return std::nullopt;
  }

  ares_channel get() const { return channel_; }

  // Counts a query started; `finish` counts it answered.
  void started() { ++pending_; }
  void finish() {
    // done_ serves as a signal: cancelling it wakes run(). If the last answer came before run()
    // waits, there is nothing to cancel, and run() sees a zero count and returns at once.
    if (--pending_ == 0) done_.cancel();
  }

  // Lets c-ares work until every query started has its answer.
  asio::awaitable<void> run() {
    arm_timer();
    while (pending_ > 0) {
      // Set to the far future so that the wait ends by cancellation, not by time.
      done_.expires_at(asio::steady_timer::time_point::max());
      co_await done_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (pending_ > 0) {
        // Not woken by the last answer: the task is being stopped.
        throw boost::system::system_error(asio::error::operation_aborted);
      }
    }
  }

 private:
  // The wait state of one c-ares socket. The descriptor borrows the fd, which c-ares opens and
  // closes. The want flags hold what c-ares last asked for, while reading and writing say that a
  // wait is already queued, so no direction is waited on twice. Handlers share ownership of the
  // Watch, so it may outlive its entry in watches_.
  struct Watch {
    // Never throws: it is made inside a c-ares callback. A socket the
    // reactor refused is never waited on (its query times out).
    explicit Watch(asio::any_io_executor ex, int fd) : descriptor(ex), fd(fd) {
      boost::system::error_code ec;
      descriptor.assign(fd, ec);
      closed = bool(ec);
    }
    asio::posix::stream_descriptor descriptor;
    int fd;
    bool want_read = false, want_write = false;
    bool reading = false, writing = false;
    bool closed = false;
  };

  static void forget(Watch& w) {
    // Set before the cancel: a handler already queued with success still runs later, and this flag
    // is what stops it from touching the socket.
    w.closed = true;
    boost::system::error_code ec;
    w.descriptor.cancel(ec);
    (void)w.descriptor.release();  // c-ares closes its own sockets
  }

  static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
    auto* self = static_cast<Channel*>(data);
    auto it = self->watches_.find(fd);
    // Neither direction wanted means that c-ares is finished with the socket and will close it.
    // The number may then be reused, so the watch has to go now.
    if (!readable && !writable) {
      if (it != self->watches_.end()) {
        forget(*it->second);
        self->watches_.erase(it);
      }
      return;
    }
    if (it == self->watches_.end()) it = self->watches_.emplace(fd, std::make_shared<Watch>(self->ex_, fd)).first;
    it->second->want_read = readable != 0;
    it->second->want_write = writable != 0;
    self->wait_on(it->second);
  }

  static bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero time-out makes this a check without waiting. Any event counts, including errors and
    // hang-ups, so that c-ares gets to read the failure.
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
  }

  void wait_on(const std::shared_ptr<Watch>& w) {
    if (w->closed) return;
    // The handlers hold the channel weakly, so a queued wait does not keep a finished lookup
    // alive; once the channel is gone they do nothing.
    std::weak_ptr<Channel> weak = weak_from_this();
    if (w->want_read && !w->reading) {
      w->reading = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [weak, w](boost::system::error_code ec) {
        // Cleared before anything else, so that the wait_on at the end of drain can queue the next
        // wait.
        w->reading = false;
        auto self = weak.lock();
        if (!self || w->closed || ec) return;
        self->drain(w);
      });
      // The reactor reports edges: data that came before the wait was
      // queued raises none, so it is read now.
      if (readable_now(w->fd)) {
        // Posted rather than called, because wait_on also runs from on_socket_state, in the middle
        // of a c-ares call that must not be entered again.
        asio::post(ex_, [weak, w] {
          auto self = weak.lock();
          if (self && !w->closed) self->drain(w);
        });
      }
    }
    if (w->want_write && !w->writing) {
      w->writing = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, [weak, w](boost::system::error_code ec) {
        w->writing = false;
        auto self = weak.lock();
        if (!self || w->closed || ec) return;
        // ARES_SOCKET_BAD in the read place limits this call to writing. c-ares may close the
        // socket during it, hence the test of closed before waiting again.
        ares_process_fd(self->channel_, ARES_SOCKET_BAD, w->fd);
        if (!w->closed) self->wait_on(w);
        self->arm_timer();
      });
    }
  }

  // Reads what the socket holds (c-ares takes one piece of a TCP answer
  // per call), then waits for more.
  void drain(const std::shared_ptr<Watch>& w) {
    // At most 64 reads in one go, so that a busy socket leaves the executor time for other work.
    // closed is tested before readable_now because the call may have closed the fd.
    int rounds = 0;
    do {
      ares_process_fd(channel_, w->fd, ARES_SOCKET_BAD);
    } while (!w->closed && ++rounds < 64 && readable_now(w->fd));
    if (!w->closed) wait_on(w);
    arm_timer();
  }

  // The next of c-ares' own time-outs (resends, giving up on a server).
  void arm_timer() {
    // Without pending queries no timer is left armed by this call.
    if (!channel_ || pending_ == 0) return;
    timeval buffer{};
    timeval* next = ares_timeout(channel_, nullptr, &buffer);
    if (!next) return;
    // Setting a new expiry cancels the earlier wait, whose handler returns on its error code, so
    // one time-out is live at a time. A tv_sec of 1 with a tv_usec of 500000 waits 1.5 s.
    timer_.expires_after(std::chrono::seconds(next->tv_sec) + std::chrono::microseconds(next->tv_usec));
    std::weak_ptr<Channel> weak = weak_from_this();
    timer_.async_wait([weak](boost::system::error_code ec) {
      auto self = weak.lock();
      if (!self || ec) return;
      // With no socket in either place, c-ares handles its expired time-outs only.
      ares_process_fd(self->channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      self->arm_timer();
    });
  }

  asio::any_io_executor ex_;
  ares_channel channel_ = nullptr;
  std::map<ares_socket_t, std::shared_ptr<Watch>> watches_;
  asio::steady_timer timer_;
  asio::steady_timer done_;
  int pending_ = 0;
};

asio::awaitable<std::variant<std::shared_ptr<Channel>, std::string>> open_channel() {
  auto ex = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(ex);
  if (auto err = channel->open()) co_return *err;
  co_return channel;
}

// The argument of on_srv. c-ares keeps its bare address until the callback has run, so it must
// neither move nor die before then.
struct SrvQuery {
  Channel* channel = nullptr;
  SipDnsResult<std::vector<SipSrvRecord>> result{SipDnsFailure{}};
};

void on_srv(void* arg, int status, int, unsigned char* answer, int length) {
  auto* q = static_cast<SrvQuery*>(arg);
  if (status != ARES_SUCCESS) {
    q->result = failure_of(status);
  } else {
    ares_srv_reply* replies = nullptr;
    status = ares_parse_srv_reply(answer, length, &replies);
    if (status != ARES_SUCCESS) {
      q->result = failure_of(status);
    } else {
      std::vector<SipSrvRecord> out;
      // The strings are copied here, since the reply list is freed right after the loop.
      for (auto* r = replies; r; r = r->next) out.push_back({r->host ? r->host : "", r->port, r->priority, r->weight});
      ares_free_data(replies);
      q->result = std::move(out);
    }
  }
  // On ARES_EDESTRUCTION the Channel is inside its destructor and no task waits for the count, so
  // it is left alone. Any other outcome, a parse failure included, must be counted or run() would
  // never return.
  if (status != ARES_EDESTRUCTION) q->channel->finish();
}

struct AddressQuery {
  Channel* channel = nullptr;
  SipDnsAddresses result{SipDnsFailure{}};
};

void on_addresses(void* arg, int status, int, ares_addrinfo* info) {
  auto* q = static_cast<AddressQuery*>(arg);
  if (status != ARES_SUCCESS) {
    q->result = failure_of(status);
  } else {
    std::vector<asio::ip::address> out;
    for (auto* n = info ? info->nodes : nullptr; n; n = n->ai_next) {
      if (n->ai_family == AF_INET) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
        asio::ip::address_v4::bytes_type b;
        // sin_addr is in network byte order, as is the byte array asio expects, so nothing is
        // swapped.
        std::memcpy(b.data(), &sa->sin_addr, 4);
        out.emplace_back(asio::ip::address_v4(b));
      } else if (n->ai_family == AF_INET6) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &sa->sin6_addr, 16);
        out.emplace_back(asio::ip::address_v6(b, sa->sin6_scope_id));
      }
    }
    // The same address once (a hosts file and DNS may both give it).
    std::vector<asio::ip::address> unique;
    // Keeps the first occurrence and the order c-ares gave. IPv6 addresses that differ only in
    // scope id stay separate.
    for (const auto& a : out) {
      if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
    }
    q->result = std::move(unique);
  }
  if (info) ares_freeaddrinfo(info);
  if (status != ARES_EDESTRUCTION) q->channel->finish();
}

}  // namespace

// The queries are declared before their channel: a stopped task unwinds
// the channel first, whose destruction still calls their callbacks.
asio::awaitable<SipDnsResult<std::vector<SipSrvRecord>>> sip_dns_srv(std::string service_name) {
  auto query = std::make_unique<SrvQuery>();
  auto opened = co_await open_channel();
  if (auto* err = std::get_if<std::string>(&opened)) co_return SipDnsFailure{SipDnsFailure::Kind::failed, *err};
  auto channel = std::get<std::shared_ptr<Channel>>(opened);
  query->channel = channel.get();
  // Counted before the search starts, because c-ares may call on_srv before ares_search returns.
  channel->started();
  ares_search(channel->get(), service_name.c_str(), ns_c_in, ns_t_srv, &on_srv, query.get());
  co_await channel->run();
  auto result = std::move(query->result);
  channel.reset();
  co_return result;
}

asio::awaitable<std::vector<SipDnsAddresses>> sip_dns_addresses(std::vector<std::string> names) {
  std::vector<SipDnsAddresses> out;
  // Held by pointer, so that growth of the vector does not move the objects whose addresses c-ares
  // already has.
  std::vector<std::unique_ptr<AddressQuery>> queries;
  auto opened = co_await open_channel();
  if (auto* err = std::get_if<std::string>(&opened)) {
    // One failure for each name, so that callers can still match results to names by position.
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(SipDnsFailure{SipDnsFailure::Kind::failed, *err});
    co_return out;
  }
  auto channel = std::get<std::shared_ptr<Channel>>(opened);
  for (const auto& name : names) {
    queries.push_back(std::make_unique<AddressQuery>(AddressQuery{channel.get()}));
    ares_addrinfo_hints hints{};
    // Both address families are asked in one request, so each name has one callback and one count.
    hints.ai_family = AF_UNSPEC;
    // Keeps c-ares from reordering the addresses by its own preference rules.
    hints.ai_flags = ARES_AI_NOSORT;
    channel->started();
    ares_getaddrinfo(channel->get(), name.c_str(), nullptr, &hints, &on_addresses, queries.back().get());
  }
  co_await channel->run();
  // Queries were added in the order of names, so the results line up whatever order the answers
  // came in. An empty list gives an empty result without waiting.
  for (auto& q : queries) out.push_back(std::move(q->result));
  channel.reset();
  co_return out;
}

// True for any non-empty value, even one that open() could not use.
bool sip_dns_servers_replaced() { return dns_servers_variable() != nullptr; }

}  // namespace corvane::sip::stack
