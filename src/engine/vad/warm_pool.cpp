/*
 * Keeps idle detectors in one process-wide store guarded by a single mutex. Callers take and give
 * detectors by key, while vad_pool_keep records how many a key should have and starts the maker
 * thread on first use. The maker fills shortages one at a time, releasing the mutex while it
 * creates or destroys a detector so that callers don't wait for it.
 */
#include "engine/vad/warm_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/vad/model.hpp"

namespace corvane::engine::vad {
namespace {

// The threshold is compared exactly, so callers have to pass the same float each time to find
// their detectors.
struct Key {
  const SherpaApi* api;
  std::string path;
  float threshold;
  bool operator==(const Key& o) const { return api == o.api && threshold == o.threshold && path == o.path; }
};

// The pool owns the detector while it is listed here; a take hands it to the caller.
struct Ready {
  Key key;
  const SherpaOnnxVoiceActivityDetector* detector;
};

struct Kept {
  Key key;
  std::size_t count;
};

struct Pool {
  std::mutex mu;
  std::condition_variable wake;
  std::vector<Ready> ready;
  std::vector<Kept> kept;
  std::thread* maker = nullptr;
  pid_t maker_pid = 0;  // a forked child has no maker to stop
  bool stopping = false;
};

Pool& pool() {
  static auto* p = new Pool();
  return *p;
}

std::size_t ready_of(const Pool& p, const Key& key) {
  return std::size_t(std::count_if(p.ready.begin(), p.ready.end(), [&](const Ready& r) { return r.key == key; }));
}

std::size_t kept_count(const Pool& p, const Key& key) {
  for (const auto& k : p.kept)
    if (k.key == key) return k.count;
  return 0;
}

// The first kept key short of its count.
const Kept* short_of(const Pool& p) {
  for (const auto& k : p.kept)
    if (ready_of(p, k.key) < k.count) return &k;
  return nullptr;
}

// The oldest ready detector beyond what its key keeps (given back by ended
// calls), the first to go when a kept key needs the room.
std::optional<std::size_t> surplus(const Pool& p) {
  // A key that was never kept counts as 0, so each of its detectors is surplus. With 2 kept and 3
  // ready, the first of the three is chosen.
  for (std::size_t i = 0; i < p.ready.size(); ++i)
    if (ready_of(p, p.ready[i].key) > kept_count(p, p.ready[i].key)) return i;
  return std::nullopt;
}

void maker_loop() {
  // Below the calls' threads: a detector made ahead may wait, a tick not.
  (void)::setpriority(PRIO_PROCESS, ::gettid(), 10);
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  for (;;) {
    if (p.stopping) return;
    const Kept* k = short_of(p);
    if (k && p.ready.size() >= kVadIdleDetectors) {
      if (auto i = surplus(p)) {
        Ready gone = std::move(p.ready[*i]);
        p.ready.erase(p.ready.begin() + std::ptrdiff_t(*i));
        lock.unlock();
        gone.key.api->DestroyVoiceActivityDetector(gone.detector);
        lock.lock();
        // The mutex was released, so the counts may have changed; start over instead of going on
        // with `k`.
        continue;
      }
      // Full, and nothing is surplus: wait until a take makes room or a keep changes the counts.
      k = nullptr;
    }
    if (!k) {
      p.wake.wait(lock);
      continue;
    }
    // Copied before unlocking, because vad_pool_keep may change `kept` meanwhile.
    Key key = k->key;
    lock.unlock();
    SherpaOnnxVadModelConfig config = vad_model_config(key.path, key.threshold);
    const auto* d = key.api->CreateVoiceActivityDetector(&config, 30.0f);
    lock.lock();
    if (!d) {
      // Without this, short_of would return the same key again and the loop would retry without
      // end.
      std::erase_if(p.kept, [&](const Kept& x) { return x.key == key; });
      continue;
    }
    // Detectors given back during the creation may have filled the pool; the new one is then
    // destroyed.
    if (p.ready.size() < kVadIdleDetectors) {
      p.ready.push_back(Ready{std::move(key), d});
    } else {
      lock.unlock();
      key.api->DestroyVoiceActivityDetector(d);
      lock.lock();
    }
  }
}

// Runs before the libraries' own exit-time destructors (registered after
// they were loaded): the maker is not left inside one of them.
void maker_stop() {
  Pool& p = pool();
  std::thread* t = nullptr;
  {
    std::lock_guard lock(p.mu);
    // Set under the mutex, so the maker can't miss it between its check and its wait. The join
    // lasts until a detector in the making is done.
    p.stopping = true;
    if (p.maker_pid == ::getpid()) t = p.maker;
  }
  p.wake.notify_all();
  if (t && t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
}

}  // namespace

const SherpaOnnxVoiceActivityDetector* vad_pool_take(const SherpaApi* api, const std::string& path, float threshold) {
  Pool& p = pool();
  const SherpaOnnxVoiceActivityDetector* d = nullptr;
  {
    std::lock_guard lock(p.mu);
    Key key{api, path, threshold};
    // Searches from the newest, while surplus removes from the oldest.
    for (auto it = p.ready.rbegin(); it != p.ready.rend(); ++it) {
      if (it->key == key) {
        d = it->detector;
        // A reverse iterator's base is one element further on, hence the step before it. The erase
        // invalidates `it`, so the loop must end here.
        p.ready.erase(std::next(it).base());
        break;
      }
    }
  }
  // A maker waiting on a full pool, or with nothing short, may now have work.
  p.wake.notify_one();
  return d;
}

bool vad_pool_give(const SherpaApi* api, const std::string& path, float threshold,
                   const SherpaOnnxVoiceActivityDetector* detector) {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  // No wake-up is needed here: one more ready detector never leaves a key short.
  if (p.ready.size() >= kVadIdleDetectors) return false;
  p.ready.push_back(Ready{Key{api, path, threshold}, detector});
  return true;
}

void vad_pool_keep(const SherpaApi* api, const std::string& path, float threshold, std::size_t count) {
  // A library without a reset never reuses detectors: nothing to keep.
  if (!api || !api->VoiceActivityDetectorReset) return;
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    if (p.stopping) return;
    Key key{api, path, threshold};
    count = std::min(count, kVadIdleDetectors);
    auto it = std::find_if(p.kept.begin(), p.kept.end(), [&](const Kept& k) { return k.key == key; });
    if (it != p.kept.end()) {
      // A lower count destroys nothing by itself; the extra detectors become surplus and go when
      // another key needs room.
      it->count = count;
    } else {
      p.kept.push_back(Kept{std::move(key), count});
    }
    // `maker` is never reset, so the thread is started and the exit handler registered once.
    if (!p.maker) {
      p.maker = new std::thread(maker_loop);
      p.maker_pid = ::getpid();
      std::atexit(maker_stop);
    }
  }
  p.wake.notify_one();
}

std::size_t vad_pool_count_for(unsigned call_loops) {
  // The cap is applied last, so it wins over the minimum: 2 loops ask for 4 and 6 ask for 6, each
  // within kVadIdleDetectors.
  return std::min<std::size_t>(std::max(4u, call_loops), kVadIdleDetectors);
}

std::size_t vad_pool_ready(const SherpaApi* api, const std::string& path, float threshold) {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  return ready_of(p, Key{api, path, threshold});
}

std::size_t vad_idle_detectors() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  return p.ready.size();
}

}  // namespace corvane::engine::vad
