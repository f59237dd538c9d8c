#pragma once
// A peer script of tests/peers run once, started at once; `result` waits
// for it to end and reads the one JSON document it prints.
#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "common/wait_until.hpp"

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

}  // namespace corvane::testing
