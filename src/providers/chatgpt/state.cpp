/*
 * Changes the shared account state and tells the status listener about it. Values are copied or
 * moved under their lock, while the listener and the cancel token are called after the locks are
 * released, so the code they run may use this state again. Setting a message does not notify, so a
 * caller changes the state first and calls chatgpt_status_notify last.
 */
#include "providers/chatgpt/state.hpp"

#include "i18n/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kChatgptCancelled, "providers.chatgpt.cancelled",
             "Conectarea a fost anulată.",
             "Connection cancelled.",
             "Collegamento annullato.",
             "Conexión cancelada.");
CORVANE_TEXT(kChatgptBrowserFailed, "providers.chatgpt.browser_failed",
             "Browserul nu s-a putut deschide automat. Copiază linkul de mai jos și deschide-l în browser.",
             "The browser couldn't open automatically. Copy the link below and open it in your browser.",
             "Non è stato possibile aprire il browser automaticamente. Copia il link qui sotto e aprilo nel browser.",
             "No se ha podido abrir el navegador automáticamente. Copia el enlace de abajo y ábrelo en el navegador.");
}  // namespace texts

std::optional<ChatGptModelCache> ChatGptAccount::model_cache() const {
  auto lock = models_mu.lock();
  if (!lock) return std::nullopt;
  return models;
}

void ChatGptAccount::set_model_cache(std::optional<ChatGptModelCache> cache) {
  auto lock = models_mu.lock();
  if (lock) models = std::move(cache);
}

namespace chatgpt {

void chatgpt_message_set(ChatGptAuthState& st, std::optional<std::string> message) {
  auto lock = st.message_mu.lock();
  if (lock) st.message = std::move(message);
}

void chatgpt_status_notify(ChatGptAuthState& st) {
  // The shared pointer keeps this function alive during the call even if chatgpt_listener_set
  // replaces it meanwhile.
  std::shared_ptr<const std::function<void()>> listener;
  {
    auto lock = st.listener_mu.lock();
    if (!lock) return;
    listener = st.listener;
  }
  if (listener && *listener) (*listener)();
}

void chatgpt_listener_set(ChatGptAuthState& st, std::function<void()> listener) {
  auto fresh = std::make_shared<const std::function<void()>>(std::move(listener));
  auto lock = st.listener_mu.lock();
  if (lock) st.listener = std::move(fresh);
}

// Swapping the attempt out under the lock means that of two simultaneous callers only one gets it,
// cancels it and returns true.
bool chatgpt_pending_cancel(ChatGptAuthState& st) {
  std::optional<PendingSignIn> taken;
  {
    // The message is in place before a status can see the attempt gone.
    auto lock = st.pending_mu.lock();
    if (!lock) return false;
    taken.swap(st.pending);
    // Takes message_mu inside pending_mu, the same order as in chatgpt_status_snapshot; the
    // opposite order elsewhere could deadlock.
    if (taken) chatgpt_message_set(st, i18n::tr(texts::kChatgptCancelled));
  }
  if (!taken) return false;
  taken->cancel.cancel();
  chatgpt_status_notify(st);
  return true;
}

void chatgpt_browser_failed_text(ChatGptAuthState& st) {
  chatgpt_message_set(st, i18n::tr(texts::kChatgptBrowserFailed));
  chatgpt_status_notify(st);
}

}  // namespace chatgpt

}  // namespace corvane
