#include "engine/session/model_step.hpp"

#include "engine/session/harness.hpp"
#include "runtime/done_flag.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {

// Set once the job has let go of the session, whether it ran or was dropped
// unrun by a stopped pool.
struct ModelStep::Finished {
  runtime::DoneFlag flag;
};

namespace {

struct StepJob {
  vad::VoiceActivityDetector* detector;
  std::span<const std::int16_t> samples;
  runtime::OneshotSender<std::uint64_t> result;
  std::shared_ptr<ModelStep::Finished> finished;

  StepJob(vad::VoiceActivityDetector* d, std::span<const std::int16_t> s, runtime::OneshotSender<std::uint64_t> tx,
          std::shared_ptr<ModelStep::Finished> f)
      : detector(d), samples(s), result(std::move(tx)), finished(std::move(f)) {}
  StepJob(const StepJob&) = delete;
  StepJob& operator=(const StepJob&) = delete;
  ~StepJob() { release(); }

  // Lets go of the session before the loop hears of the result, so the
  // loop, ending the step as soon as it has the result, never waits here.
  void run() {
    const std::uint64_t start = thread_cpu_ns();
    vad::vad_model_step(*detector, samples);
    const std::uint64_t cpu = thread_cpu_ns() - start;
    release();
    result.send(cpu);
  }
  void release() {
    if (auto f = std::move(finished)) f->flag.set();
  }
};

const std::vector<std::int16_t>& audio_samples(const MailboxItem& item) {
  return std::get<transport::Audio>(std::get<TransportMessage>(item)).samples;
}

}  // namespace

bool session_audio_model_step_due(const CallSession& s, const MailboxItem& item) {
  if (!s.voice_input) return false;
  const auto* m = std::get_if<TransportMessage>(&item);
  const auto* audio = m ? std::get_if<transport::Audio>(m) : nullptr;
  return audio && vad::vad_model_step_due(s.voice.detector, audio->samples.size());
}

ModelStep::ModelStep(CallSession& s, MailboxItem item)
    : s_(s), item_(std::move(item)), finished_(std::make_shared<Finished>()) {
  auto [tx, rx] = runtime::oneshot<std::uint64_t>();
  result_ = std::move(rx);
  auto job = std::make_shared<StepJob>(&s.voice.detector, std::span<const std::int16_t>(audio_samples(item_)),
                                       std::move(tx), finished_);
  // Straight from the call's loop to the real-time pool; a job dropped unrun
  // (a runtime shutting down) lets go of the session all the same.
  s.env.rt->post_realtime([job = std::move(job)] { job->run(); });
}

ModelStep::~ModelStep() { finished_->flag.wait(); }

boost::asio::awaitable<bool> ModelStep::wait_until(runtime::TimePoint deadline) {
  if (done_) co_return true;
  auto op = result_.recv_until(s_.clock(), deadline);
  auto got = co_await std::move(op);
  if (got.status == runtime::RecvStatus::timed_out) co_return false;
  // Ended without a value: the pool was stopped before the step ran, and the
  // detector runs the model itself for those frames.
  if (got.item) cpu_ns_ = *got.item;
  done_ = true;
  co_return true;
}

boost::asio::awaitable<void> ModelStep::wait() {
  if (done_) co_return;
  auto op = result_.recv();
  auto got = co_await std::move(op);
  if (got) cpu_ns_ = *got;
  done_ = true;
}

}  // namespace corvane::engine
