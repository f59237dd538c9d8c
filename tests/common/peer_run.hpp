#pragma once
// A peer script of tests/peers run once, started at once; `result` waits
// for it to end and reads the one JSON document it prints.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"

namespace corvane::testing {

class PeerRun {
 public:
  // `args` go through the shell as written (quote what needs it).
  PeerRun(const std::string& script, const std::string& args) {
    const std::string cmd = "/usr/bin/python3 " + tests_folder() + "/peers/" + script + " " + args;
    pipe_ = popen(cmd.c_str(), "r");
  }
  ~PeerRun() {
    if (pipe_) pclose(pipe_);
  }
  PeerRun(const PeerRun&) = delete;
  PeerRun& operator=(const PeerRun&) = delete;

  nlohmann::json result() {
    std::string out;
    char buf[65536];
    for (std::size_t n; pipe_ && (n = fread(buf, 1, sizeof buf, pipe_)) > 0;) out.append(buf, n);
    if (pipe_) pclose(std::exchange(pipe_, nullptr));
    auto j = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << out;
    return j;
  }

 private:
  FILE* pipe_ = nullptr;
};

// Waits (real time, bounded) until `ready` holds.
template <typename F>
bool wait_until(F ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

}  // namespace corvane::testing
