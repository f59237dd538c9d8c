#include "telephony/sip/ua/host_resolver.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "i18n/language.hpp"
#include "runtime/channel.hpp"
#include "runtime/task_executor.hpp"
#include "runtime/thread_role.hpp"
#include "util/net_error_text.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

stack::SipDnsAddresses sip_getaddrinfo(const std::string& host) {
  // The resolver object only carries the call: a synchronous resolve runs
  // getaddrinfo on this thread and nothing on the context.
  asio::io_context io;
  asio::ip::udp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, "", ec);
  if (ec) {
    using Kind = stack::SipDnsFailure::Kind;
    Kind kind = Kind::failed;
    if (ec == asio::error::host_not_found || ec == asio::error::no_data) kind = Kind::not_found;
    if (ec == asio::error::host_not_found_try_again) kind = Kind::no_answer;
    return stack::SipDnsFailure{kind, net_error_text(ec)};
  }
  std::vector<asio::ip::address> out;
  for (const auto& r : results) {
    const auto ip = r.endpoint().address();
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  return out;
}

namespace {

struct Job {
  std::string host;
  runtime::Sender<stack::SipDnsAddresses> reply;
  int language = -1;  // the asker's interface language, for the failure's words
};

// No lookup could be made now: what getaddrinfo says when its server does not answer.
stack::SipDnsAddresses no_answer() {
  return stack::SipDnsFailure{stack::SipDnsFailure::Kind::no_answer,
                              net_error_text(asio::error::host_not_found_try_again)};
}

}  // namespace

// Shared by the owner and every thread: a thread still inside a lookup when
// the owner goes keeps it alive, and finds `stopped` when it comes back.
struct SipHostResolver::State {
  explicit State(Lookup l, std::size_t w) : lookup(std::move(l)), waiting(w) {}
  const Lookup lookup;
  const std::size_t waiting;
  std::mutex mu;
  std::condition_variable wake;
  std::deque<Job> queue;
  bool stopped = false;

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return stopped || !queue.empty(); });
      if (stopped) return;
      Job job = std::move(queue.front());
      queue.pop_front();
      // Its asker gave up while it waited: nobody is left to tell.
      if (job.reply.receiver_closed()) continue;
      lock.unlock();
      {
        runtime::LanguageSlotScope scope(job.language);
        job.reply.try_send(lookup(job.host));
      }
      job = Job{};
      lock.lock();
    }
  }
};

SipHostResolver::SipHostResolver(Lookup lookup, unsigned threads, std::size_t waiting)
    : state_(std::make_shared<State>(std::move(lookup), waiting)) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    std::thread([state = state_, i] {
      runtime::this_thread_take_role({.name = runtime::thread_role_name("dns", i)});
      state->work();
    }).detach();
  }
}

SipHostResolver::~SipHostResolver() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  // The dropped jobs' senders go here: their askers see the stream end.
}

asio::awaitable<stack::SipDnsAddresses> SipHostResolver::resolve(std::string host) {
  auto [tx, rx] = runtime::unbounded_channel<stack::SipDnsAddresses>();
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) co_return no_answer();
    // Lookups whose askers left take no place.
    std::erase_if(state_->queue, [](const Job& j) { return j.reply.receiver_closed(); });
    if (state_->queue.size() >= state_->waiting) co_return no_answer();
    state_->queue.push_back(Job{std::move(host), std::move(tx), i18n_detail::task_language_slot()});
  }
  state_->wake.notify_one();
  auto got = co_await rx.recv();
  if (!got) co_return no_answer();
  co_return std::move(*got);
}

SipHostResolver& sip_host_resolver() {
  // Never destroyed: a lookup may still be on its way out at the process's exit.
  static auto* resolver = new SipHostResolver();
  return *resolver;
}

}  // namespace corvane::sip
