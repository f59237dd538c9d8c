#pragma once
// The executor every task runs on, wrapped so that each function it runs
// sees the task's interface language: a strand (one resumption of a task at
// a time) on an io_context that several threads run, and the io_context's
// own executor on one that one thread runs (each of the runtime's network
// threads and call loops), whose handlers run in turn already, so that a
// strand would only add a hand-over to every completion. The thread a
// coroutine resumes on runs other tasks too; installing the
// override around every resumption is what makes it follow the task, and
// restoring the previous value afterwards keeps it from leaking into
// whatever that thread runs next.
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>

#include "i18n/language.hpp"

namespace corvane::runtime {

namespace asio = boost::asio;

// Sets the language slot of the current thread for one scope.
class LanguageSlotScope {
 public:
  explicit LanguageSlotScope(int lang) : previous_(i18n_detail::task_language_slot()) {
    i18n_detail::task_language_slot() = lang;
  }
  ~LanguageSlotScope() { i18n_detail::task_language_slot() = previous_; }
  LanguageSlotScope(const LanguageSlotScope&) = delete;
  LanguageSlotScope& operator=(const LanguageSlotScope&) = delete;

 private:
  int previous_;
};

template <typename Inner>
class LanguageExecutor {
 public:
  // `lang` is a language byte, or -1 for "no override".
  LanguageExecutor(Inner inner, int lang) : inner_(std::move(inner)), lang_(lang) {}

  const Inner& inner() const noexcept { return inner_; }
  int language() const noexcept { return lang_; }

  template <typename F>
  void execute(F&& f) const {
    inner_.execute([lang = lang_, f = std::forward<F>(f)]() mutable {
      LanguageSlotScope scope(lang);
      std::move(f)();
    });
  }

  template <typename Property>
    requires asio::can_query<const Inner&, Property>::value
  decltype(auto) query(const Property& p) const {
    return asio::query(inner_, p);
  }

  template <typename Property>
    requires asio::can_require<const Inner&, Property>::value
  auto require(const Property& p) const {
    using Next = std::decay_t<typename asio::require_result<const Inner&, Property>::type>;
    return LanguageExecutor<Next>(asio::require(inner_, p), lang_);
  }

  template <typename Property>
    requires asio::can_prefer<const Inner&, Property>::value
  auto prefer(const Property& p) const {
    using Next = std::decay_t<typename asio::prefer_result<const Inner&, Property>::type>;
    return LanguageExecutor<Next>(asio::prefer(inner_, p), lang_);
  }

  friend bool operator==(const LanguageExecutor& a, const LanguageExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.lang_ == b.lang_;
  }
  friend bool operator!=(const LanguageExecutor& a, const LanguageExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
  int lang_;
};

using TaskExecutor = asio::any_io_executor;

namespace detail {
// Present on an io_context that only one thread ever runs.
class OneThreadMark : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit OneThreadMark(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

 private:
  void shutdown() override {}
};
}  // namespace detail

// Marks `io` as run by one thread only, for its whole life (a call loop):
// tasks spawned on it from then on get no strand.
inline void mark_one_thread(asio::io_context& io) { asio::use_service<detail::OneThreadMark>(io); }
inline bool runs_on_one_thread(asio::io_context& io) { return asio::has_service<detail::OneThreadMark>(io); }

// The executor for a new task on `io` carrying `lang` (-1: no override).
inline TaskExecutor make_task_executor(asio::io_context& io, int lang) {
  if (runs_on_one_thread(io)) return LanguageExecutor(io.get_executor(), lang);
  return LanguageExecutor(asio::make_strand(io.get_executor()), lang);
}

}  // namespace corvane::runtime
