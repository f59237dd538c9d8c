/*
 * Runs a call's posted jobs in order on the blocking pool. `post` puts a job in an unbounded
 * channel, and one detached loop takes them out in batches, waiting for each batch before it
 * collects the next, so no two jobs of a call overlap.
 */
#include "engine/session/writer.hpp"

#include <exception>
#include <vector>

#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {

namespace {

constexpr std::size_t kJobsPerTrip = 64;

boost::asio::awaitable<void> writer_loop(runtime::Runtime& rt, runtime::Receiver<std::function<void()>> rx) {
  std::vector<std::function<void()>> jobs;
  while (auto first = co_await rx.recv()) {
    // Whatever queued meanwhile goes in the same trip to the blocking pool,
    // still in order: a hand-over per job costs more than most jobs.
    jobs.push_back(std::move(*first));
    // With 100 jobs waiting, the first trip takes 64 and the second 36.
    while (jobs.size() < kJobsPerTrip) {
      auto more = rx.try_recv();
      if (more.status != runtime::RecvStatus::item) break;
      jobs.push_back(std::move(*more.item));
    }
    auto trip = rt.spawn_blocking([&jobs]() {
      for (auto& job : jobs) {
        // Caught per job, so one failed write doesn't keep the rest of the batch from running.
        try {
          job();
        } catch (const std::exception& e) {
          log::error("engine/session", "motor: scrierea apelului a eșuat: {}", e.what());
        }
      }
    });
    co_await std::move(trip);
    jobs.clear();
  }
}

}  // namespace

std::shared_ptr<CallWriter> CallWriter::start(runtime::Runtime& rt) {
  auto [tx, rx] = runtime::unbounded_channel<std::function<void()>>();
  rt.spawn(writer_loop(rt, std::move(rx))).detach();
  return std::shared_ptr<CallWriter>(new CallWriter(std::move(tx)));
}

CallWriter::~CallWriter() = default;

bool CallWriter::post(std::function<void()> job) { return tx_.try_send(std::move(job)); }

boost::asio::awaitable<void> CallWriter::drain() {
  // A marker job is queued behind the earlier ones, and its signal shows that they have run. The
  // sender is shared because `std::function` needs a copyable closure.
  auto [done_tx, done_rx] = runtime::oneshot<bool>();
  auto shared_tx = std::make_shared<runtime::OneshotSender<bool>>(std::move(done_tx));
  if (!post([shared_tx] { shared_tx->send(true); })) co_return;
  shared_tx.reset();
  co_await done_rx.recv();
}

}  // namespace corvane::engine
