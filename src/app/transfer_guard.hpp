#pragma once
// One export, inspection or import at a time in the whole process: a single
// permit, taken without waiting, given back when its holder is dropped.
#include <atomic>
#include <optional>

namespace corvane {

class TransferGuard {
 public:
  class Permit {
   public:
    Permit(Permit&& o) noexcept : guard_(o.guard_) { o.guard_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() {
      if (guard_) guard_->held_.store(false, std::memory_order_release);
    }

   private:
    friend class TransferGuard;
    explicit Permit(TransferGuard* g) : guard_(g) {}
    TransferGuard* guard_;
  };

  // The permit, or none at once when another holder has it.
  std::optional<Permit> try_acquire() {
    bool expected = false;
    if (!held_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
    return Permit(this);
  }
  bool held() const { return held_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace corvane
