#pragma once
// The tests' one wait for a state that no clock or channel reports: bounded
// by real time (generous), never by a count of turns, which a fast machine
// runs through before the state comes.
#include <chrono>
#include <thread>

namespace corvane::testing {

// Polls `ready` until it holds or `limit` of real time has passed; true when
// it held.
template <typename F>
bool wait_until(F&& ready, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::microseconds pause = std::chrono::milliseconds(5)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    if (pause.count() > 0) {
      std::this_thread::sleep_for(pause);
    } else {
      std::this_thread::yield();
    }
  }
  return ready();
}

}  // namespace corvane::testing
