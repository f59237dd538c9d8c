#include "engine/session/writer.hpp"

#include <exception>

#include "lib/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {

namespace {

boost::asio::awaitable<void> writer_loop(runtime::Runtime& rt, runtime::Receiver<std::function<void()>> rx) {
  while (auto job = co_await rx.recv()) {
    co_await rt.spawn_blocking([&job]() {
      try {
        (*job)();
      } catch (const std::exception& e) {
        log::error("engine/session", "motor: scrierea apelului a eșuat: {}", e.what());
      }
    });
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
  auto [done_tx, done_rx] = runtime::oneshot<bool>();
  auto shared_tx = std::make_shared<runtime::OneshotSender<bool>>(std::move(done_tx));
  if (!post([shared_tx] { shared_tx->send(true); })) co_return;
  shared_tx.reset();
  co_await done_rx.recv();
}

}  // namespace corvane::engine
