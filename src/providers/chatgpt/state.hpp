#pragma once
// The one in-memory state of the ChatGPT account per process, shared by the
// hub and every context: the status message, the status listener, the one
// pending sign-in, the attempt counter, the credential cache, the model-list
// cache, and the lock that serialises token refreshes and sign-out. Each
// field has its own lock; no two are ever held together, and only
// `refresh_lock` is held across a wait.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/enums.hpp"
#include "models/results/model_lists.hpp"
#include "models/results/provider_results.hpp"
#include "providers/chatgpt/records.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/poison_mutex.hpp"

namespace corvane {

namespace runtime {
class Runtime;
}  // namespace runtime

// The account's model list as last fetched, for one client id.
struct ChatGptModelCache {
  std::string client_id;
  std::int64_t fetched_at_ms = 0;
  std::vector<ChatGptModel> models;
};

// The sign-in that waits for the browser.
struct PendingSignIn {
  std::string authorize_url;
  runtime::CancelToken cancel;
  std::uint64_t attempt = 0;
};

// The credentials as last read or written: unknown until the first load or
// write, then known absent or known present.
struct CredsCache {
  bool known = false;
  std::optional<chatgpt::Creds> creds;
};

class ChatGptAccount {
 public:
  // The state of the last status snapshot (signed out until one is taken),
  // for the readers that cannot reach the vault.
  ChatGptLoginState state() const { return state_.load(); }
  void set_state(ChatGptLoginState state) { state_.store(state); }
  // The model-list cache (under its lock; a broken lock reads as none and
  // skips the write).
  std::optional<ChatGptModelCache> model_cache() const;
  void set_model_cache(std::optional<ChatGptModelCache> cache);

  mutable PoisonMutex message_mu;
  std::optional<std::string> message;

  mutable PoisonMutex listener_mu;
  std::shared_ptr<const std::function<void()>> listener;

  mutable PoisonMutex pending_mu;
  std::optional<PendingSignIn> pending;

  std::atomic<std::uint64_t> attempts{0};

  mutable PoisonMutex creds_mu;
  CredsCache creds;

  mutable PoisonMutex models_mu;
  std::optional<ChatGptModelCache> models;

  runtime::AsyncMutex refresh_lock;

  // The runtime whose blocking pool runs the vault work of tasks on network
  // threads (sign-in, refresh, sign-out), set when the program installs the
  // status listener; none: that work runs where the task is.
  std::atomic<runtime::Runtime*> blocking{nullptr};

 private:
  std::atomic<ChatGptLoginState> state_{ChatGptLoginState::signed_out};
};

using ChatGptAuthState = ChatGptAccount;

namespace chatgpt {

// Replaces the status message; a broken lock drops the new value. Does not notify.
void chatgpt_message_set(ChatGptAuthState& st, std::optional<std::string> message);
// Calls the installed listener (outside every lock); nothing when none.
void chatgpt_status_notify(ChatGptAuthState& st);
// Puts the status listener in place of any earlier one.
void chatgpt_listener_set(ChatGptAuthState& st, std::function<void()> listener);
// Takes the pending sign-in out, cancels it, sets "Connection cancelled."
// and notifies; false (nothing changed) when none was pending.
bool chatgpt_pending_cancel(ChatGptAuthState& st);
// Sets the browser failure text and notifies.
void chatgpt_browser_failed_text(ChatGptAuthState& st);

}  // namespace chatgpt

}  // namespace corvane
