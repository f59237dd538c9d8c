/*
 * Pairs each increment of the listener's shared count with one decrement: `counted` remembers that
 * this socket was added, so a failed keep, end and release can all call uncount and only the first
 * gives the place back.
 */
#include "server/upgrade_seat.hpp"

namespace corvane::server {

namespace {

void uncount(UpgradeSeat::State& st) {
  if (st.counted && st.share) st.share->kept.fetch_sub(1, std::memory_order_acq_rel);
  st.counted = false;
}

}  // namespace

bool UpgradeSeat::keep(bool proven) {
  if (!st_ || !st_->progress) return true;
  if (!st_->counted && st_->share) {
    // Adds first, then tests: with max 2 and kept 2, an unproven socket sees 2 and takes its own
    // count back.
    const std::size_t before = st_->share->kept.fetch_add(1, std::memory_order_acq_rel);
    if (before >= st_->share->max && !proven) {
      st_->share->kept.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
    st_->counted = true;
  }
  if (st_->progress->keep()) return true;
  uncount(*st_);  // taken for room meanwhile
  return false;
}

void UpgradeSeat::end() {
  if (!st_ || !st_->progress) return;
  uncount(*st_);
  st_->progress->end();
}

void UpgradeSeat::on_room_close(std::function<void()> close) {
  if (st_) st_->room_close = std::move(close);
}

void UpgradeSeat::room_close(State& state) {
  // Moved to a local first, so a close that leads to release does not destroy the function while
  // it runs.
  if (auto close = std::move(state.room_close)) close();
}

void UpgradeSeat::release(State& state) {
  uncount(state);
  state.progress = nullptr;
  state.room_close = nullptr;
}

}  // namespace corvane::server
