#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <boost/asio/steady_timer.hpp>

#include "base/log.hpp"
#include "runtime/connection_home.hpp"
#include "runtime/task_registry.hpp"

namespace corvane::runtime {

namespace {
// How long shutdown waits for cancelled tasks to unwind. Only a task that
// ignores its cancellation (or waits on a blocking job that takes this long)
// reaches it.
constexpr std::chrono::seconds kShutdownGrace{10};

unsigned blocking_pool_size(const RuntimeOptions& o) {
  if (o.blocking_threads) return o.blocking_threads;
  return std::max(4u, std::thread::hardware_concurrency());
}

unsigned realtime_pool_size(const RuntimeOptions& o) {
  if (o.realtime_threads) return o.realtime_threads;
  return std::max(2u, std::thread::hardware_concurrency() / 2);
}

// Destroys what is still queued on `io` (handlers, operations and the
// coroutine frames they own) while its services and every other context's
// are still there. asio keeps this step to the context's destructor.
struct ContextShutdown : asio::execution_context {
  static void run(asio::execution_context& c) { (c.*&ContextShutdown::shutdown)(); }
};

// Runs `io` until it is stopped. A handler that throws must not take the
// thread (and the process) down.
void run_guarded(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::error("runtime", "Excepție neprinsă pe un fir de rețea: {}", e.what());
    } catch (...) {
      log::error("runtime", "Excepție neprinsă pe un fir de rețea");
    }
  }
}
// Makes the context's event reactor (an eventfd, an epoll and a timerfd)
// now, while descriptors are plenty. asio makes it at the context's first
// socket or timer: a listener that hands a new connection to a loop without
// one would need three more descriptors right then, and out of them the
// reactor throws from the accept, which ends the listener's loop for good.
void reactor_make(asio::io_context& io) { asio::steady_timer made(io); }
}  // namespace

const RuntimeThreadRoles& runtime_thread_roles() {
  // All at the process's own priority. Measured at 75 and 100 calls at
  // once: a lower blocking pool (nice 10, batch) or real-time pool (nice 5)
  // gave no steady gain, and lower network threads more late ticks: a call
  // loop that hands work to a network thread can wait until that thread
  // runs.
  static const RuntimeThreadRoles roles{{.name = "net"}, {.name = "call"}, {.name = "rt"}, {.name = "blk"}};
  return roles;
}

RuntimeOptions runtime_options_for_calls() {
  const unsigned n = std::max(2u, std::thread::hardware_concurrency() / 2);
  return RuntimeOptions{.network_threads = n, .call_loops = n};
}

Runtime::Runtime(RuntimeOptions opts)
    : clock_(opts.clock ? opts.clock : &system_clock()),
      blocking_count_(blocking_pool_size(opts)),
      realtime_count_(realtime_pool_size(opts)),
      io_(1),
      blocking_(blocking_count_, runtime_thread_roles().blocking),
      realtime_(realtime_count_, runtime_thread_roles().realtime) {
  // A context whose descriptors cannot be had throws: the threads started
  // before it are stopped and joined before the error goes on.
  try {
    start_loops(opts);
  } catch (...) {
    shutdown();
    throw;
  }
}

void Runtime::start_loops(const RuntimeOptions& opts) {
  const RuntimeThreadRoles& roles = runtime_thread_roles();
  // Every network thread runs its own io_context, so tasks on it need no
  // strand; their idle connections are still one pool.
  mark_one_thread(io_);
  reactor_make(io_);
  set_connection_home(io_, this);
  work_.emplace(io_.get_executor());
  unsigned n = std::max(1u, opts.network_threads);
  for (unsigned i = 1; i < n; ++i) {
    auto net = std::make_unique<NetworkLoop>();
    mark_one_thread(net->io);
    reactor_make(net->io);
    set_connection_home(net->io, this);
    net->work.emplace(net->io.get_executor());
    other_networks_.push_back(std::move(net));
  }
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    ThreadRole role = roles.network;
    role.name = thread_role_name(role.name, i);
    asio::io_context* io = i == 0 ? &io_ : &other_networks_[i - 1]->io;
    threads_.emplace_back([io, role = std::move(role)] {
      this_thread_take_role(role);
      run_guarded(*io);
    });
  }
  call_loops_.reserve(opts.call_loops);
  for (unsigned i = 0; i < opts.call_loops; ++i) {
    auto loop = std::make_unique<CallLoop>();
    mark_one_thread(loop->io);
    reactor_make(loop->io);
    loop->work.emplace(loop->io.get_executor());
    ThreadRole role = roles.call_loop;
    role.name = thread_role_name(role.name, i);
    loop->thread = std::thread([io = &loop->io, role = std::move(role)] {
      this_thread_take_role(role);
      run_guarded(*io);
    });
    call_loops_.push_back(std::move(loop));
  }
}

asio::io_context& Runtime::network_io() {
  const unsigned k =
      next_network_.fetch_add(1, std::memory_order_relaxed) % unsigned(other_networks_.size() + 1);
  return k == 0 ? io_ : other_networks_[k - 1]->io;
}

asio::io_context& Runtime::call_io() {
  if (call_loops_.empty()) return network_io();
  return call_loops_[next_call_loop_.fetch_add(1, std::memory_order_relaxed) % call_loops_.size()]->io;
}

Runtime::~Runtime() {
  shutdown();
  // What a loop still holds may own an object of another loop (an accept of
  // a network loop holds a socket of a call loop; a task never started, a
  // pool of connections of another network loop): each context's queue is
  // destroyed before any context is, which the members' own order cannot do.
  ContextShutdown::run(io_);
  for (auto& net : other_networks_) ContextShutdown::run(net->io);
  for (auto& loop : call_loops_) ContextShutdown::run(loop->io);
}

void Runtime::shutdown() {
  // Every task still running is cancelled, and the network threads (and
  // the blocking pool, for jobs already running) keep going until each has
  // unwound: its locals and frames are destroyed here, on the runtime's own
  // threads, and leave nothing behind in channels, mutexes or clocks that
  // outlive the runtime.
  std::vector<asio::io_context*> contexts{&io_};
  for (auto& net : other_networks_) contexts.push_back(&net->io);
  for (auto& loop : call_loops_) contexts.push_back(&loop->io);
  std::vector<std::shared_ptr<detail::TaskRegistry>> registries;
  for (auto* io : contexts) registries.push_back(detail::task_registry(*io));
  for (auto& tasks : registries) tasks->close();
  if (!threads_.empty()) {
    const auto end = std::chrono::steady_clock::now() + kShutdownGrace;
    for (auto& tasks : registries) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (!tasks->wait_empty(std::max(left, std::chrono::milliseconds(0)))) {
        log::error("runtime", "La oprirea runtime-ului, {} sarcini nu s-au încheiat după anulare", tasks->live());
      }
    }
  }
  work_.reset();
  for (auto& net : other_networks_) net->work.reset();
  for (auto& loop : call_loops_) loop->work.reset();
  for (auto* io : contexts) io->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  for (auto& loop : call_loops_)
    if (loop->thread.joinable()) loop->thread.join();
  blocking_.stop_and_join();
  realtime_.stop_and_join();
  // Waits parked on an outside clock would otherwise outlive the io_context
  // their handlers point into.
  for (auto* io : contexts) clock_->forget(*io);
}

}  // namespace corvane::runtime
