/*
 * Waits on a local listener for the browser's redirect that ends a ChatGPT sign-in, and returns
 * its parameters or an error. The server starts an accept task, which starts one task per
 * connection; each reads a request head, judges it, answers with a page and only then reports
 * through a shared channel. Requests that aren't the redirect, or never complete, report nothing,
 * so waiting goes on. The first report ends the server, which stops the accept task and its
 * connections and returns once the listener is closed.
 */
#include "providers/chatgpt/callback.hpp"

#include <deque>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "providers/chatgpt/pages.hpp"
#include "runtime/accept_backoff.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"
#include "util/close_on_exec.hpp"
#include "util/percent.hpp"
#include "util/text.hpp"

namespace corvane::chatgpt {

namespace texts {
CORVANE_TEXT(kPageDoneTitle, "providers.chatgpt.page.done", "Gata", "Done", "Fatto", "Listo");
CORVANE_TEXT(kPageNotMadeTitle, "providers.chatgpt.page.not_made", "Conectarea nu s-a făcut", "Connection not made",
             "Collegamento non riuscito", "Conexión no realizada");
CORVANE_TEXT(kPageAccessRefused, "providers.chatgpt.page.access_refused",
             "Nu ai permis accesul. Conectarea nu s-a făcut; o poți relua oricând din Corvane.",
             "You didn't allow access. The connection wasn't made; you can try again any time from Corvane.",
             "Non hai consentito l'accesso. Il collegamento non è stato fatto; puoi riprovare quando vuoi da Corvane.",
             "No has permitido el acceso. La conexión no se ha realizado; puedes volver a intentarlo cuando quieras desde Corvane.");
// The placeholder takes the value of the redirect's "error" parameter.
CORVANE_TEXT(kPageReturnedError, "providers.chatgpt.page.returned_error",
             "OpenAI a întors eroarea „{}”. Revino în Corvane pentru detalii.",
             "OpenAI returned the error “{}”. Go back to Corvane for details.",
             "OpenAI ha restituito l'errore «{}». Torna in Corvane per i dettagli.",
             "OpenAI ha devuelto el error «{}». Vuelve a Corvane para ver los detalles.");
CORVANE_TEXT(kPageIncompleteTitle, "providers.chatgpt.page.incomplete", "Conectare incompletă",
             "Connection incomplete", "Collegamento incompleto", "Conexión incompleta");
CORVANE_TEXT(kPageIncomplete, "providers.chatgpt.page.incomplete_text",
             "Lipsește codul de autorizare. Revino în Corvane și încearcă din nou.",
             "The authorization code is missing. Go back to Corvane and try again.",
             "Manca il codice di autorizzazione. Torna in Corvane e riprova.",
             "Falta el código de autorización. Vuelve a Corvane e inténtalo de nuevo.");
CORVANE_TEXT(kPageRejectedTitle, "providers.chatgpt.page.rejected", "Conectare respinsă", "Connection rejected",
             "Collegamento rifiutato", "Conexión rechazada");
CORVANE_TEXT(kPageRejected, "providers.chatgpt.page.rejected_text",
             "Răspunsul nu corespunde încercării de conectare pornite din Corvane (parametrul state diferă). Pornește din nou conectarea din aplicație.",
             "The response doesn't match the connection attempt started from Corvane (the state parameter differs). Start connecting again from the app.",
             "La risposta non corrisponde al tentativo di collegamento avviato da Corvane (il parametro state è diverso). Avvia di nuovo il collegamento dall'app.",
             "La respuesta no corresponde al intento de conexión iniciado desde Corvane (el parámetro state es distinto). Vuelve a iniciar la conexión desde la app.");
CORVANE_TEXT(kPageNotFoundTitle, "providers.chatgpt.page.not_found", "Pagină inexistentă", "Page not found",
             "Pagina inesistente", "Página inexistente");
CORVANE_TEXT(kPageNotFound, "providers.chatgpt.page.not_found_text",
             "Adresa nu aparține conectării la ChatGPT.",
             "This address isn't part of the ChatGPT connection.",
             "Questo indirizzo non fa parte del collegamento a ChatGPT.",
             "Esta dirección no forma parte de la conexión con ChatGPT.");
// This text and the next go back to the app inside an error, while the page texts above are shown
// in the browser.
CORVANE_TEXT(kStateMismatch, "providers.chatgpt.callback.state_mismatch",
             "Răspunsul primit de la browser nu corespunde încercării de conectare (state diferit). Din motive de siguranță, conectarea s-a oprit; încearcă din nou.",
             "The response from the browser doesn't match the connection attempt (different state). For security, the connection was stopped; try again.",
             "La risposta ricevuta dal browser non corrisponde al tentativo di collegamento (state diverso). Per sicurezza, il collegamento è stato interrotto; riprova.",
             "La respuesta recibida del navegador no corresponde al intento de conexión (state distinto). Por seguridad, la conexión se ha detenido; vuelve a intentarlo.");
CORVANE_TEXT(kCallbackMissingCode, "providers.chatgpt.callback.missing_code",
             "OpenAI nu a trimis codul de autorizare. Încearcă din nou conectarea.",
             "OpenAI didn't send the authorization code. Try connecting again.",
             "OpenAI non ha inviato il codice di autorizzazione. Riprova il collegamento.",
             "OpenAI no ha enviado el código de autorización. Vuelve a intentar la conexión.");
}  // namespace texts

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One limit for the whole head, not for each read, so a client sending a byte at a time can't
// extend it.
constexpr auto kHeadDeadline = std::chrono::seconds(20);
constexpr std::size_t kReadPiece = 2048;
// Tested after a piece is appended, so the buffer can grow to 32768 + 2048 = 34816 bytes before
// the read gives up.
constexpr std::size_t kHeadLimit = 32768;

// Content-Length counts bytes, which is what size() gives for UTF-8 text. "Connection: close"
// matches the writer below, which closes the socket after one answer.
std::string wire_answer(std::string_view status, const std::string& page) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{}",
      status, page.size(), page);
}

// Independent of the locale and fine with negative char values, unlike std::isspace.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Equal byte for byte, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  // The loop indexes both texts by the length of the first, so the lengths must agree beforehand.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Every differing bit stays set in diff: 'a' against 'b' leaves 3, and later equal bytes can't
  // clear it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Treats an empty value like a missing one, so "code=" counts as no code.
std::optional<std::string> non_empty(const std::map<std::string, std::string>& q, const char* key) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// What the connection holds after its head was read: the close, or an answer.
struct HeadState {
  asio::cancellation_signal cancel;  // cancels the deadline's wait
  std::shared_ptr<tcp::socket> socket;
  // Set only when the deadline really passed; it tells a timeout apart from a connection the
  // browser closed.
  bool expired = false;
  // Until the deadline's handler runs. Once it has, its timer may be gone
  // and the signal's slot must not be emitted into.
  bool waiting = true;
};

// `incomplete` covers a closed connection, a read error and a head over the limit.
enum class HeadRead { complete, incomplete, timed_out };

// Appends to the caller's buffer by reference, so the caller must keep it alive until this
// finishes. On `complete` the buffer may hold bytes past the blank line.
Async<HeadRead> callback_request_read(std::shared_ptr<tcp::socket> socket, std::string& buf,
                                      runtime::TimePoint deadline, runtime::Clock& clock) {
  auto ex = co_await asio::this_coro::executor;
  // Shared with the deadline's handler, which can still run after this coroutine has ended.
  auto st = std::make_shared<HeadState>();
  st->socket = socket;
  // At the deadline the socket is closed on this task's strand, which ends
  // the read it waits in.
  runtime::async_wait_until(clock, deadline,
                            asio::bind_cancellation_slot(st->cancel.slot(), asio::bind_executor(ex, [st](auto ec) {
                                                           // Cleared first, on cancellation too, because the
                                                           // signal must not be used once the handler has
                                                           // started.
                                                           st->waiting = false;
                                                           // An error here means the wait was cancelled, so the
                                                           // socket must stay open for the answer.
                                                           if (ec) return;
                                                           st->expired = true;
                                                           boost::system::error_code ignored;
                                                           st->socket->close(ignored);
                                                         })));
  // Cancels the deadline on every way out, including the coroutine being destroyed in mid-read.
  // Without it, the timer could later close the socket while the answer is being written.
  struct Disarm {
    std::shared_ptr<HeadState> st;
    ~Disarm() {
      if (st->waiting) st->cancel.emit(asio::cancellation_type::terminal);
    }
  } disarm{st};
  char piece[kReadPiece];
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
    // Must come before the error test: closing the socket at the deadline also makes the read
    // fail, and would otherwise look like `incomplete`.
    if (st->expired) co_return HeadRead::timed_out;
    if (ec || n == 0) co_return HeadRead::incomplete;
    buf.append(piece, n);
    // The whole buffer is searched each time because the blank line can be split, for instance
    // "\r\n\r" in one read and "\n" in the next.
    if (buf.find("\r\n\r\n") != std::string::npos) co_return HeadRead::complete;
    if (buf.size() > kHeadLimit) co_return HeadRead::incomplete;
  }
}

// Takes the bytes by value: the write only refers to them, so they must live in this coroutine's
// frame. A failed write is ignored, since the outcome is already decided and doesn't depend on the
// page arriving.
Async<void> callback_response_write(std::shared_ptr<tcp::socket> socket, std::string wire) {
  (void)co_await asio::async_write(*socket, asio::buffer(wire), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
}

}  // namespace

// The answer and the outcome of a complete request head (pure: the pages
// are built in the interface language of the moment).
[[gnu::noinline]] std::pair<std::string, CallbackOutcome> callback_answer(std::string_view head,
                                                                          std::string_view expected_state) {
  // Owns the characters that `line` and `words` point into, so it must stay unchanged while they
  // are used.
  const std::string text = util::utf8_lossy(head);
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  // Together with the cut at "\n" this accepts lines ending in "\r\n" and in "\n" alone.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> words;
  // "GET /auth/callback?code=a&state=b HTTP/1.1" gives three words; only the first two are used,
  // and the version is not checked.
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && ascii_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !ascii_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  // Missing words become empty views, which fail the GET test below and lead to the 404 page.
  const std::string_view method = words.size() > 0 ? words[0] : std::string_view();
  const std::string_view target = words.size() > 1 ? words[1] : std::string_view();
  // The view points into this text: it lives as long as the view is read.
  const std::string absolute = std::string("http://127.0.0.1") + std::string(target);
  auto url = boost::urls::parse_uri(absolute);
  // The path must match exactly, in its encoded form. Anything else, such as a browser asking for
  // "/favicon.ico", gets a 404 and is ignored, so it doesn't end the sign-in.
  if (!url || method != "GET" || url->encoded_path() != "/auth/callback") {
    return {wire_answer("404 Not Found",
                        signin_result_page(i18n::tr(texts::kPageNotFoundTitle), i18n::tr(texts::kPageNotFound))),
            CallbackIgnored{}};
  }
  std::map<std::string, std::string> query;
  // A query that can't be decoded leaves the map empty and is then rejected for its missing state.
  if (auto pairs = util::form_decode(std::string_view(url->encoded_query()))) {
    // For a repeated name the last value wins: "state=a&state=b" gives "b".
    for (auto& [k, v] : *pairs) query[k] = v;
  }
  const auto state = non_empty(query, "state");
  // Comes before code and error are looked at, so neither is taken from a request that doesn't
  // carry the expected state. An empty expected_state can't match, as an empty state counts as
  // missing. Rejection is an error outcome and ends the wait.
  if (!state || !same_secret(*state, expected_state)) {
    return {wire_answer("400 Bad Request",
                        signin_result_page(i18n::tr(texts::kPageRejectedTitle), i18n::tr(texts::kPageRejected))),
            app_error_with_message(codes::unauthorized, i18n::tr(texts::kStateMismatch))};
  }
  CallbackParams params{non_empty(query, "code"), non_empty(query, "client_id"), non_empty(query, "scope"),
                        non_empty(query, "error"), non_empty(query, "error_description")};
  // An error wins over a code if both are present. It is returned as parameters and not as an
  // AppError, so the caller must check `error` before using `code`.
  if (params.error) {
    // Built before `params` is moved into the result, as it reads the error from there.
    const std::string body = *params.error == "access_denied" ? i18n::tr(texts::kPageAccessRefused)
                                                              : i18n::tr(texts::kPageReturnedError, *params.error);
    return {wire_answer("200 OK", signin_result_page(i18n::tr(texts::kPageNotMadeTitle), body)), std::move(params)};
  }
  // The state matched but there is neither error nor code, so the attempt can't continue and ends
  // with an error.
  if (!params.code) {
    return {wire_answer("400 Bad Request",
                        signin_result_page(i18n::tr(texts::kPageIncompleteTitle), i18n::tr(texts::kPageIncomplete))),
            app_error_with_message(codes::provider, i18n::tr(texts::kCallbackMissingCode))};
  }
  return {wire_answer("200 OK", signin_result_page(i18n::tr(texts::kPageDoneTitle), signin_done_text())),
          std::move(params)};
}

Async<CallbackOutcome> chatgpt_callback_handle(std::shared_ptr<tcp::socket> socket, std::string expected_state,
                                               runtime::Clock& clock) {
  // Fixed before the first read, so the time covers everything until the head is complete.
  const auto deadline = clock.now() + kHeadDeadline;
  std::string buf;
  buf.reserve(kReadPiece);
  const HeadRead head = co_await callback_request_read(socket, buf, deadline, clock);
  // Closed without an answer. After a timeout the socket is already closed, and the ignored error
  // code makes the second close harmless.
  if (head != HeadRead::complete) {
    boost::system::error_code ignored;
    socket->close(ignored);
    co_return CallbackIgnored{};
  }
  auto [wire, outcome] = callback_answer(buf, expected_state);
  // Awaited before the outcome is returned: reporting it leads the server to abort its
  // connections, which could cut off the page.
  co_await callback_response_write(socket, std::move(wire));
  co_return std::move(outcome);
}

namespace {

// One connection task and whether it still reads its head.
struct Connection {
  runtime::JoinHandle<void> task;
  // Shared by the connection's task and the accept loop. It is cleared when the handler returns,
  // so it stays true while the answer is being written.
  std::shared_ptr<bool> reading;
};

Async<void> connection_run(std::shared_ptr<tcp::socket> socket, std::string expected_state, runtime::Clock& clock,
                           std::shared_ptr<bool> reading,
                           runtime::Sender<std::variant<CallbackParams, AppError>> outcomes) {
  // Keeps programs started meanwhile from inheriting the socket and holding the connection open.
  util::close_on_exec(socket->native_handle());
  auto outcome = co_await chatgpt_callback_handle(std::move(socket), std::move(expected_state), clock);
  *reading = false;
  // CallbackIgnored matches neither branch, so nothing is sent and the server keeps waiting.
  if (auto* params = std::get_if<CallbackParams>(&outcome)) {
    outcomes.try_send(std::move(*params));
  } else if (auto* error = std::get_if<AppError>(&outcome)) {
    outcomes.try_send(std::move(*error));
  }
}

Async<void> accept_loop(std::shared_ptr<tcp::acceptor> listener, std::string expected_state, runtime::Clock& clock,
                        runtime::Sender<std::variant<CallbackParams, AppError>> outcomes) {
  // The cast requires a listener created on an io_context; another kind of execution context would
  // make it invalid.
  auto& io = static_cast<asio::io_context&>(listener->get_executor().context());
  // The listener is closed here, on this task's strand, however the task
  // ends: after that the redirect address refuses connections.
  struct Close {
    // Held by shared pointer so the acceptor still exists when the destructor closes it.
    std::shared_ptr<tcp::acceptor> listener;
    ~Close() {
      boost::system::error_code ignored;
      listener->close(ignored);
    }
  } close{listener};
  // New connections go to the back, so the front is the oldest. The handles own their tasks: when
  // this loop ends, the connections end with it.
  std::deque<Connection> open;
  runtime::AcceptBackoff backoff("providers/chatgpt", "chatgpt: conectarea", clock);
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io);
    auto [ec] = co_await listener->async_accept(*socket, asio::as_tuple(asio::use_awaitable));
    // A cancelled accept or a closed listener ends the loop; other errors lead to a pause and
    // another try.
    if (ec == asio::error::operation_aborted || !listener->is_open()) co_return;
    if (ec) {
      auto pause = backoff.failed(ec);
      co_await std::move(pause);
      continue;
    }
    backoff.accepted();
    // Finished tasks are removed first so that they don't count towards the limit.
    std::erase_if(open, [](const Connection& c) { return c.task.is_finished(); });
    if (open.size() >= kCallbackConnectionsMax) {
      // At the limit the oldest connection not yet through its handler gives way, so idle
      // connections can't keep the redirect out. Those whose flag is cleared are spared, since
      // their outcome may be about to be sent; if all are, nothing is dropped and the list exceeds
      // the limit.
      auto oldest = std::find_if(open.begin(), open.end(), [](const Connection& c) { return *c.reading; });
      if (oldest != open.end()) open.erase(oldest);  // dropping the handle aborts the task
    }
    auto reading = std::make_shared<bool>(true);
    open.push_back(Connection{runtime::spawn(io, connection_run(std::move(socket), expected_state, clock, reading,
                                                                outcomes)),
                              reading});
  }
}

}  // namespace

Async<std::variant<CallbackParams, AppError>> chatgpt_callback_server(std::shared_ptr<tcp::acceptor> listener,
                                                                      std::string expected_state,
                                                                      runtime::Clock& clock) {
  // The accept task takes the only sender and gives each connection a copy, so the channel ends
  // when all those tasks are gone.
  auto [tx, rx] = runtime::unbounded_channel<std::variant<CallbackParams, AppError>>();
  // Read before the listener is moved into the task below.
  auto& io = static_cast<asio::io_context&>(listener->get_executor().context());
  // Dropping the accept task (when this coroutine is dropped) aborts it and,
  // with it, every connection it holds.
  auto accepting = runtime::spawn(io, accept_loop(listener, std::move(expected_state), clock, std::move(tx)));
  // Only the first outcome is taken; later ones are never read.
  auto outcome = co_await rx.recv();
  // Stopped before returning, so the listener is closed once this returns.
  accepting.abort();
  try {
    // Waits until the accept task has unwound and closed its listener. An aborted task may report
    // itself by throwing, which is expected here and swallowed.
    co_await accepting.join();
  } catch (const boost::system::system_error&) {
  }
  // Empty only if every sender went away without a report, for example when the listener was
  // closed elsewhere.
  if (!outcome) co_return app_error_with_message(codes::internal, "callback server stopped");
  co_return std::move(*outcome);
}

}  // namespace corvane::chatgpt
