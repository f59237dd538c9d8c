#include "providers/chatgpt/signin.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>

#include "base/log.hpp"
#include "models/transfer/bundle_hashing.hpp"
#include "providers/chatgpt/callback.hpp"
#include "providers/chatgpt/exchange.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"
#include "util/base64.hpp"
#include "util/close_on_exec.hpp"
#include "util/percent.hpp"
#include "util/random.hpp"

namespace corvane::chatgpt {

namespace texts {
CORVANE_TEXT(kRandomFailed, "providers.chatgpt.random_failed",
             "generatorul de numere aleatoare a eșuat",
             "the random number generator failed",
             "il generatore di numeri casuali non ha funzionato",
             "el generador de números aleatorios ha fallado");
CORVANE_TEXT(kListenerFailed, "providers.chatgpt.listener_failed",
             "Nu pot porni serverul local pentru conectarea la ChatGPT: {}",
             "Can't start the local server for connecting to ChatGPT: {}",
             "Impossibile avviare il server locale per il collegamento a ChatGPT: {}",
             "No se puede iniciar el servidor local para la conexión con ChatGPT: {}");
CORVANE_TEXT(kSigninTimeout, "providers.chatgpt.signin_timeout",
             "Timpul pentru conectarea la ChatGPT a expirat. Pornește din nou conectarea.",
             "The time to connect to ChatGPT ran out. Start connecting again.",
             "Il tempo per collegarsi a ChatGPT è scaduto. Avvia di nuovo il collegamento.",
             "El tiempo para conectarse a ChatGPT se ha agotado. Vuelve a iniciar la conexión.");
}  // namespace texts

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kLog = "providers/chatgpt";
constexpr std::string_view kScope = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";

// What the start hands to the waiting task.
struct Attempt {
  std::shared_ptr<tcp::acceptor> listener;
  std::string state;
  ExchangeInputs inputs;
  std::uint64_t id = 0;
  runtime::CancelToken cancel;
  ChatGptAuthConfig config;
  std::shared_ptr<ChatGptAuthState> st;
  runtime::Clock* clock = nullptr;
};

// How the race of an attempt ended.
struct WaitEnd {
  enum class Kind { attempt, cancelled, timeout } kind = Kind::attempt;
  Status result;
};

Async<void> attempt_run(Attempt a, runtime::Sender<WaitEnd> tx) {
  auto served = co_await chatgpt_callback_server(a.listener, a.state, *a.clock);
  Status result;
  if (auto* error = std::get_if<AppError>(&served)) {
    result = std::move(*error);
  } else {
    auto exchange = chatgpt_code_exchange(*a.st, a.config, a.inputs, std::get<CallbackParams>(std::move(served)));
    result = co_await std::move(exchange);
  }
  tx.try_send(WaitEnd{WaitEnd::Kind::attempt, std::move(result)});
}

[[gnu::noinline]] AppError timeout_error() {
  return app_error_with_message(codes::timeout, i18n::tr(texts::kSigninTimeout));
}

// The end of an attempt that was still current: the message and one notification.
[[gnu::noinline]] void attempt_report(ChatGptAuthState& st, std::uint64_t id, const Status& result) {
  bool current = false;
  {
    // The message changes while the attempt is taken out, under its lock:
    // a status read in between would show an ended attempt without its message.
    auto lock = st.pending_mu.lock();
    if (lock && st.pending && st.pending->attempt == id) {
      st.pending.reset();
      current = true;
      chatgpt_message_set(st, result ? std::nullopt : std::optional<std::string>(result.error().message));
    }
  }
  if (!current) return;
  if (!result) log::warn(kLog, "chatgpt: conectare eșuată ({})", result.error().code);
  chatgpt_status_notify(st);
}

struct TimerState {
  asio::cancellation_signal cancel;
};

Async<void> chatgpt_login_wait_task(Attempt a) {
  auto& io = static_cast<asio::io_context&>(a.listener->get_executor().context());
  auto [tx, rx] = runtime::unbounded_channel<WaitEnd>();
  // C: the limit, a wait on the clock whose slot is emitted when the race ends.
  auto timer = std::make_shared<TimerState>();
  runtime::async_wait_until(*a.clock, a.clock->now() + kSigninLimit,
                            asio::bind_cancellation_slot(
                                timer->cancel.slot(), asio::bind_executor(io.get_executor(), [timer, tx](auto ec) mutable {
                                  if (!ec) tx.try_send(WaitEnd{WaitEnd::Kind::timeout, Status{}});
                                })));
  // B: the attempt's token.
  const auto on_cancel = a.cancel.on_cancel([tx]() mutable { tx.try_send(WaitEnd{WaitEnd::Kind::cancelled, Status{}}); });
  // A: the callback server and the exchange, as a task of its own, dropped
  // (and so stopped) when the race ends.
  auto attempt = runtime::spawn(io, attempt_run(a, tx));
  tx.close();
  auto end = co_await rx.recv();
  attempt.abort();
  timer->cancel.emit(asio::cancellation_type::terminal);
  a.cancel.remove(on_cancel);
  if (!end || end->kind == WaitEnd::Kind::cancelled) co_return;
  Status result = end->kind == WaitEnd::Kind::timeout ? Status(timeout_error()) : std::move(end->result);
  (void)co_await chatgpt_vault_run(a.config, [&] {
    attempt_report(*a.st, a.id, result);
    return true;
  });
}

}  // namespace

Result<std::string> random_base64(std::size_t n) {
  auto bytes = random_bytes(n);
  if (!bytes) return app_error_with_message(codes::internal, i18n::tr(texts::kRandomFailed));
  return util::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<std::pair<std::string, std::string>> pkce_pair_new() {
  CV_TRY(verifier, random_base64(48));
  transfer::RunningSha256 sha;
  sha.update(verifier.data(), verifier.size());
  const auto digest = sha.digest();
  std::string challenge =
      util::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return std::pair<std::string, std::string>{std::move(verifier), std::move(challenge)};
}

Result<ChatGptStatus> chatgpt_login_start(std::shared_ptr<ChatGptAuthState> st, const ChatGptAuthConfig& config,
                                          ChatGptLoginMode mode, const SigninHost& host) {
  // 2: a second start always ends the first one.
  (void)chatgpt_pending_cancel(*st);
  // 3-4: the host id and the registration.
  CV_TRY(host_id, chatgpt_host_id(config.vault));
  CV_TRY(stored, chatgpt_registration_load(config.vault));
  std::optional<Registration> effective;
  if (mode != ChatGptLoginMode::new_account && stored && !stored->client_id.empty()) effective = stored;
  // 5: the random values.
  CV_TRY(pkce, pkce_pair_new());
  CV_TRY(state, random_base64(32));
  CV_TRY(nonce, random_base64(32));
  // 6-8: the listener and the redirect address.
  auto listener = std::make_shared<tcp::acceptor>(*host.io);
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener->open(loopback.protocol(), ec);
  if (!ec) util::close_on_exec(listener->native_handle());
  if (!ec) listener->bind(loopback, ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return app_error_with_message(codes::network, i18n::tr(texts::kListenerFailed, ec.message()));
  const auto local = listener->local_endpoint(ec);
  if (ec) return app_error_with_message(codes::internal, ec.message());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(local.port()) + "/auth/callback";
  // 9: the authorize address.
  const std::string authorize_base = config.auth_base + "/api/accounts/authorize";
  auto parsed = boost::urls::parse_uri(authorize_base);
  if (!parsed) return app_error_with_message(codes::internal, parsed.error().message());
  std::vector<std::pair<std::string, std::string>> query = {
      {"client_id", effective ? effective->client_id : std::string(kFallbackClientId)},
      {"response_type", "code"},
      {"redirect_uri", redirect_uri},
      {"scope", std::string(kScope)},
      {"resource", std::string(kChatgptResource)},
      {"state", state},
      {"nonce", nonce},
      {"code_challenge", pkce.second},
      {"code_challenge_method", "S256"},
      {"ext_agent_host_id", host_id},
  };
  if (!effective) query.emplace_back("agent_name_hint", "Corvane");
  if (effective && effective->email) query.emplace_back("login_hint", *effective->email);
  if (mode == ChatGptLoginMode::enable_plan) query.emplace_back("prompt", "consent");
  const std::string authorize_url = authorize_base + "?" + util::form_body(query);
  // 10-12: the attempt and its pending record.
  const std::uint64_t id = st->attempts.fetch_add(1) + 1;
  runtime::CancelToken token;
  // 13-15: a clean message (with the record, so no status shows the new
  // attempt with the last one's message), the detached waiting task, a notification.
  {
    auto lock = st->pending_mu.lock();
    if (lock) {
      st->pending = PendingSignIn{authorize_url, token, id};
      chatgpt_message_set(*st, std::nullopt);
    }
  }
  Attempt attempt{listener,
                  state,
                  ExchangeInputs{nonce, pkce.first, redirect_uri, mode, effective,
                                 stored ? stored->sub : std::nullopt},
                  id,
                  token,
                  config,
                  st,
                  host.clock};
  runtime::spawn(*host.io, chatgpt_login_wait_task(std::move(attempt))).detach();
  chatgpt_status_notify(*st);
  // 16: the browser; the address stays in the status when it can't open.
  auto opened = host.open_url ? host.open_url(authorize_url) : Status(app_error_with_message(codes::internal, ""));
  if (!opened) {
    log::warn(kLog, "chatgpt: browserul nu s-a deschis: {}", opened.error().message);
    chatgpt_browser_failed_text(*st);
  }
  return chatgpt_status_snapshot(*st, config.vault);
}

ChatGptStatus chatgpt_login_cancel(ChatGptAuthState& st, const SecretVault& vault) {
  (void)chatgpt_pending_cancel(st);
  return chatgpt_status_snapshot(st, vault);
}

}  // namespace corvane::chatgpt
