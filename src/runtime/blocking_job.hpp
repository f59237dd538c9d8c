#pragma once
// One job handed from a task to the blocking pool, shared by the two sides.
//
// The job moves through queued -> running -> finished, or from queued to
// dropped when its waiting task is cancelled before a pool thread picks it
// up: then it never runs and the task is told at once. A job already
// running cannot be stopped; the task keeps waiting for it (the function
// may point into the task's frame) and is told operation_aborted when it
// ends, the job's result dropped.
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>

#include "i18n/language.hpp"
#include "runtime/completion.hpp"
#include "runtime/task_executor.hpp"

namespace corvane::runtime::detail {

template <typename F, typename R>
class BlockingJob {
 public:
  using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

  // `lang`: the interface language the job runs with (-1: none).
  BlockingJob(F f, int lang) : fn_(std::move(f)), lang_(lang) {}

  // Called while the waiting task suspends: keeps its completion handler
  // and connects the task's cancellation to the job.
  template <typename H>
  void park(H handler) {
    auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    std::lock_guard lock(mu_);
    waiter_.emplace(Waiter{ex, Handler(std::move(handler))});
    // The type-erased handler chains a cancellation state of its own into
    // the caller's slot; ours goes into that one.
    auto slot = asio::get_associated_cancellation_slot(waiter_->handler);
    if (slot.is_connected()) slot.assign([this](asio::cancellation_type_t) { cancel(); });
  }

  // On a pool thread.
  void run() {
    {
      std::lock_guard lock(mu_);
      if (stage_ != Stage::queued) return;  // dropped before it started
      stage_ = Stage::running;
    }
    {
      LanguageSlotScope scope(lang_);
      try {
        if constexpr (std::is_void_v<R>) {
          (*fn_)();
          result_.emplace();
        } else {
          result_.emplace((*fn_)());
        }
      } catch (...) {
        error_ = std::current_exception();
      }
      // Its captures go while the waiting task still waits.
      fn_.reset();
    }
    std::optional<Waiter> w;
    boost::system::error_code ec;
    {
      std::lock_guard lock(mu_);
      stage_ = Stage::finished;
      if (abandoned_) ec = asio::error::operation_aborted;
      w.swap(waiter_);
    }
    if (ec) {
      result_.reset();
      error_ = nullptr;
    }
    if (w) post_completion(w->ex, std::move(w->handler), ec);
  }

  // After a completion without error: the job's value, or its exception.
  R take() {
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    if constexpr (!std::is_void_v<R>) return std::move(*result_);
  }

 private:
  enum class Stage { queued, running, finished, dropped };
  struct Waiter {
    asio::any_io_executor ex;  // tracks work while the task waits
    Handler handler;
  };

  // On the waiting task's strand, from its cancellation slot.
  void cancel() {
    std::unique_lock lock(mu_);
    if (stage_ == Stage::running) {
      abandoned_ = true;
      return;
    }
    if (stage_ != Stage::queued) return;
    stage_ = Stage::dropped;
    std::optional<Waiter> w;
    w.swap(waiter_);
    std::optional<F> fn(std::move(fn_));
    fn_.reset();
    lock.unlock();
    fn.reset();  // on the task's strand, while its frame is still there
    if (w) post_completion(w->ex, std::move(w->handler), boost::system::error_code(asio::error::operation_aborted));
  }

  std::mutex mu_;
  Stage stage_ = Stage::queued;
  bool abandoned_ = false;
  std::optional<Waiter> waiter_;
  std::optional<F> fn_;
  int lang_;
  std::optional<Slot> result_;
  std::exception_ptr error_;
};

}  // namespace corvane::runtime::detail
