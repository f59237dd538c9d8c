#pragma once
// What vouches for a connection between two requests: an accepted form
// request (a carrier's webhook whose signature checked) whose signature was
// not seen in the last kVouchFreshFor. A signed request sent again (captured from a
// log or a request inspector) still gets its answer, but it vouches for
// nothing: only the carrier makes a new one. And a listener lets only so
// many connections be vouched for at once (a tunnel pools a few dozen).
//
// One per listener, shared by its connections, used from any thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "runtime/clock.hpp"

namespace corvane::server {

// How long a request is remembered, and how many at most (the oldest go
// first): the carrier's webhooks come a few a second at the most.
inline constexpr std::chrono::minutes kVouchFreshFor{10};
inline constexpr std::size_t kVouchRemembered = 16384;

class VouchShare {
 public:
  // `max`: connections vouched for at once.
  VouchShare(std::size_t max, runtime::Clock& clock) : max_(max), clock_(clock) {}

  // What a signed request is: what its signer signed (FormAnswer), the
  // same for every spelling of its body, order or encoding of its fields.
  static std::uint64_t key_of(std::string_view signed_as);
  // Whether the request `key` is new (not seen within kVouchFreshFor); it
  // is remembered from now either way.
  bool first_seen(std::uint64_t key);
  // One of the vouched places; false when all are held.
  bool take();
  void give_back();
  std::size_t vouched() const { return held_.load(std::memory_order_acquire); }

 private:
  const std::size_t max_;
  runtime::Clock& clock_;
  std::atomic<std::size_t> held_{0};
  std::mutex mu_;
  // Each request once, with the last time it was seen, the longest unseen
  // first: a request sent again and again takes one entry, so a flood of
  // one replay pushes no other request out.
  std::list<std::pair<std::uint64_t, runtime::TimePoint>> order_;
  std::unordered_map<std::uint64_t, std::list<std::pair<std::uint64_t, runtime::TimePoint>>::iterator> seen_;
};

}  // namespace corvane::server
