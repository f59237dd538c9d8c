#pragma once
// A loopback port held by another program (a Python socket listening on it)
// for as long as the object lives.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace corvane::testing {

class HeldPort {
 public:
  HeldPort() {
    pipe_ = popen(
        "/usr/bin/python3 -c 'import os,socket,time; s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen(); "
        "print(s.getsockname()[1], os.getpid(), flush=True); time.sleep(300)'",
        "r");
    unsigned port = 0;
    if (!pipe_ || fscanf(pipe_, "%u %d", &port, &pid_) != 2) std::abort();
    port_ = std::uint16_t(port);
  }
  ~HeldPort() {
    ::kill(pid_, SIGTERM);
    pclose(pipe_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
