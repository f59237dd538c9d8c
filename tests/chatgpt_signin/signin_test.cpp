// Sign-in start, cancel and wait, and the loopback callback server spoken
// to over raw sockets: the authorize address, the pending record, the pages,
// the 20-second head limit (once on the real clock), the connection limit,
// the 600-second limit, a whole sign-in through the fake authorization
// server, and the account's vault work kept off the network threads.
#include "providers/chatgpt/signin.hpp"

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "chatgpt_signin/world.hpp"
#include "common/wait_until.hpp"
#include "providers/chatgpt/callback.hpp"
#include "providers/chatgpt/pages.hpp"
#include "providers/chatgpt/refresh.hpp"
#include "providers/chatgpt/signout.hpp"
#include "runtime/clock.hpp"

namespace corvane::chatgpt_test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A sign-in world: the account, a manual clock for the sign-in's limits, a
// recording opener, and a listener that counts notifications.
struct Signin {
  // The listener takes `mu` and then reads the status, which needs the state's own lock, so code
  // holding that lock must not wait for `mu`. It reads `account.vault` at each call, so a test
  // that swaps the vault changes what later notifications read.
  explicit Signin(njson fake_settings = njson::object())
      : fake(auth_fake(std::move(fake_settings))), account(&clock, {}, &system) {
    chatgpt::chatgpt_listener_set(*st, [this] {
      std::lock_guard lock(mu);
      statuses.push_back(chatgpt::chatgpt_status_snapshot(*st, account.vault));
    });
  }
  // The runtime ends before the members the listener writes to go: a
  // cancelled sign-in's task may still report its last status.
  ~Signin() {
    (void)chatgpt::chatgpt_pending_cancel(*st);
    // `st`, `mu` and `statuses` are declared after `account` and so are destroyed before it.
    // Leaving the shutdown to the account's own destructor would let a running task call the
    // listener on members already gone.
    account.rt.shutdown();
  }

  // The opener keeps the address before it looks at `opener_fails`, so a failed opening is still
  // recorded in `opened`. It holds `this`, so the world must outlive the sign-ins it starts.
  chatgpt::SigninHost host() {
    return chatgpt::SigninHost{&account.rt.io(), &clock, [this](std::string_view url) -> Status {
                                 std::lock_guard lock(mu);
                                 opened.emplace_back(url);
                                 if (opener_fails) return app_error_with_message(codes::internal, "no browser");
                                 return Status{};
                               }};
  }
  // The account is configured with the fake server's base address, so the authorize address and
  // the token exchange both lead to the fake. The state is passed as a shared pointer, the other
  // calls here take it by reference.
  Result<ChatGptStatus> start(ChatGptLoginMode mode = ChatGptLoginMode::default_) {
    return chatgpt::chatgpt_login_start(st, account.config(fake.base()), mode, host());
  }
  // Reads the state directly, without the listener, so it can be ahead of the last entry in
  // `statuses`.
  ChatGptStatus status() { return chatgpt::chatgpt_status_snapshot(*st, account.vault); }
  std::size_t notifications() {
    std::lock_guard lock(mu);
    return statuses.size();
  }
  // The status the listener saw last once it is no longer `pending` (waits
  // for that notification, at most 10 s of real time).
  ChatGptStatus settled() {
    // The last entry alone is judged: a start reports `pending`, so the end of an earlier attempt
    // further back in the list doesn't count. If the 10 s pass without such a notification, the
    // current status is returned and the caller's expectations decide.
    std::optional<ChatGptStatus> seen;
    testing::wait_until([&] {
      std::lock_guard lock(mu);
      if (!statuses.empty() && statuses.back().state != ChatGptLoginState::pending) seen = statuses.back();
      return seen.has_value();
    }, std::chrono::seconds(10));
    return seen ? *seen : status();
  }

  // Both clocks and the fake come before `account`, which is built with the addresses of the
  // clocks. Members are destroyed in reverse, so the clocks outlive the runtime that uses them.
  runtime::SystemClock system;
  runtime::ManualClock clock;
  testing::FakeProvider fake;
  Account account;
  std::shared_ptr<ChatGptAuthState> st = std::make_shared<ChatGptAuthState>();
  std::mutex mu;
  std::vector<ChatGptStatus> statuses;
  std::vector<std::string> opened;
  // Set this before `start()`, since the opener reads it during the sign-in.
  bool opener_fails = false;
};

std::uint16_t port_of(const std::string& authorize_url) {
  // The port follows the last colon: from an address ending in `:49152/auth/callback` the
  // substring is `49152/auth/callback`, and `stoi` stops at the slash and gives 49152. `at` throws
  // if the address has no `redirect_uri`.
  const std::string redirect = query_of(authorize_url).at("redirect_uri");
  return std::uint16_t(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
}

// A raw connection to the callback port.
struct Raw {
  // The connect is synchronous and throws when the port refuses, which fails the test that needed
  // it. Once it returns, the connection exists for the system, though the server may not have
  // accepted it yet.
  explicit Raw(std::uint16_t port) : socket(io) { socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port)); }
  void send(std::string_view text) { asio::write(socket, asio::buffer(text)); }
  // Everything until the peer closes.
  std::string answer() {
    // The error is dropped on purpose: end of stream is the normal way out of this read. An empty
    // result therefore means the peer closed without sending a byte. There is no time limit, so a
    // server that never closes the connection would hang the test here.
    std::string out;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return out;
  }
  // Declared before `socket`, which is built on it. It is never run, because the calls on the
  // socket are all synchronous.
  asio::io_context io;
  tcp::socket socket;
};

// The smallest complete request: the blank line ends the head, so the server can answer at once
// and its 20-second head limit doesn't come into play.
std::string request(std::string_view method, std::string_view target) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// When the connect succeeds, the probe closes its connection on return without sending anything.
// The server sees that as one more short-lived connection.
bool refuses(std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return bool(ec);
}

// A cancel or a rejected callback returns before the runtime has closed the listener, so the
// refusal is polled for. A single `refuses` right after the cancel would be a race.
bool refused_soon(std::uint16_t port) {
  return testing::wait_until([&] { return refuses(port); }, std::chrono::seconds(10));
}

TEST(ChatgptPkce, FreshBase64urlValues) {
  auto a = chatgpt::pkce_pair_new().value();
  auto b = chatgpt::pkce_pair_new().value();
  // 32 bytes are 256 bits, and 256 / 6 rounded up gives 43 base64url characters without padding,
  // the length of the second value and of `random_base64(32)`. The 64 characters of the first lie
  // within the 43 to 128 that PKCE allows for a verifier.
  EXPECT_EQ(a.first.size(), 64u);
  EXPECT_EQ(a.second.size(), 43u);
  EXPECT_NE(a.first, b.first);
  EXPECT_EQ(a.first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(chatgpt::random_base64(32).value().size(), 43u);
  // Zero bytes is a valid request with an empty result, not an error.
  EXPECT_EQ(chatgpt::random_base64(0).value(), "");
}

TEST(ChatgptSignin, AuthorizeAddressPerMode) {
  struct Case {
    const char* name;
    const char* registration;
    ChatGptLoginMode mode;
    std::vector<std::string> tail;  // the keys after ext_agent_host_id
    std::string client;
  };
  const char* const stored = R"({"client_id":"app_7","sub":"u","email":"ana@example.com","plan_usage":true})";
  // A stored client is reused in the default and enable-plan modes, and `new_account` ignores it.
  // An empty `client_id` counts as no registration at all, so its e-mail isn't used as a hint
  // either. Without an e-mail the stored client is still used, but `login_hint` is left out rather
  // than sent empty.
  const std::vector<Case> cases = {
      {"nothing stored", nullptr, ChatGptLoginMode::default_, {"agent_name_hint"}, "dynamic_agent_client"},
      {"stored", stored, ChatGptLoginMode::default_, {"login_hint"}, "app_7"},
      {"enable plan", stored, ChatGptLoginMode::enable_plan, {"login_hint", "prompt"}, "app_7"},
      {"new account", stored, ChatGptLoginMode::new_account, {"agent_name_hint"}, "dynamic_agent_client"},
      {"empty client", R"({"client_id":"","email":"e"})", ChatGptLoginMode::default_, {"agent_name_hint"},
       "dynamic_agent_client"},
      {"no e-mail", R"({"client_id":"app_7"})", ChatGptLoginMode::enable_plan, {"prompt"}, "app_7"},
  };
  // Collects the `state` of each case, so that a value repeated between two attempts fails the
  // insert at the end of the loop.
  std::set<std::string> states;
  for (const auto& c : cases) {
    // A new world for each case: a host id or registration stored by one case would otherwise
    // carry over to the next.
    Signin s;
    if (c.registration) s.account.put("chatgpt:registration", c.registration);
    auto started = s.start(c.mode);
    ASSERT_TRUE(started.ok()) << c.name;
    EXPECT_EQ(started->state, ChatGptLoginState::pending);
    const std::string url = *started->login_url;
    // The opener must be called exactly once, with the same address the status shows for copying
    // by hand.
    ASSERT_EQ(s.opened, std::vector<std::string>{url});
    const auto q = url.substr(url.find('?') + 1);
    std::vector<std::string> keys;
    // The decoded pairs keep the order of the query, which the map from `query_of` isn't relied on
    // for. The comparison below therefore fixes the order of the keys as well as their presence.
    const auto pairs = util::form_decode(q).value();
    for (auto& [k, v] : pairs) keys.push_back(k);
    std::vector<std::string> expected = {"client_id", "response_type", "redirect_uri", "scope", "resource", "state",
                                         "nonce", "code_challenge", "code_challenge_method", "ext_agent_host_id"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(keys, expected) << c.name;
    auto m = query_of(url);
    EXPECT_EQ(m["client_id"], c.client) << c.name;
    // Checked on the raw address, because decoding would hide how the spaces are written: they
    // must be `+`. The `&` at both ends shows that the scope list holds nothing more.
    EXPECT_NE(url.find("&scope=openid+profile+email+offline_access+resource.invoke+chatgpt.tokens.use.direct&"),
              std::string::npos);
    EXPECT_EQ(m["resource"], "https://chatgpt.com/backend-api/codex");
    EXPECT_EQ(m["state"].size(), 43u);
    EXPECT_EQ(m["nonce"].size(), 43u);
    EXPECT_EQ(m["code_challenge"].size(), 43u);
    // No case stores a host id, so the start itself must have made one and saved it in the vault
    // before building the address.
    EXPECT_EQ(m["ext_agent_host_id"], *s.account.secret("chatgpt:host_id"));
    if (m.count("login_hint")) EXPECT_EQ(m["login_hint"], "ana@example.com");
    if (m.count("prompt")) EXPECT_EQ(m["prompt"], "consent");
    EXPECT_TRUE(url.starts_with(s.fake.base() + "/api/accounts/authorize?")) << url;
    // `insert` reports false for a value already in the set, so this fails if two attempts share a
    // state.
    EXPECT_TRUE(states.insert(m["state"]).second);
  }
}

TEST(ChatgptSignin, FailingOpenerLeavesTheAddressAndTheBrowserText) {
  // The expected texts below are the English ones, so the language is fixed for the length of the
  // test.
  LanguageScope en(UiLanguage::En);
  Signin s;
  s.opener_fails = true;
  auto started = s.start();
  ASSERT_TRUE(started.ok());
  // A browser that won't open doesn't end the attempt: the user can still follow the link, so the
  // status stays `pending` and keeps its address.
  EXPECT_EQ(started->state, ChatGptLoginState::pending);
  EXPECT_TRUE(started->login_url);
  EXPECT_EQ(started->message,
            "The browser couldn't open automatically. Copy the link below and open it in your browser.");
  // One notification for the pending start and one for the message about the browser. A start
  // whose browser opens sends just the first.
  EXPECT_EQ(s.notifications(), 2u);
}

TEST(ChatgptSignin, CancelEndsTheAttemptAndClosesItsPort) {
  LanguageScope en(UiLanguage::En);
  Signin s;
  auto started = s.start();
  const auto port = port_of(*started->login_url);
  // No waiting here: the port must already accept connections when `start()` returns, since the
  // browser may come back at once.
  EXPECT_FALSE(refuses(port));
  auto cancelled = chatgpt::chatgpt_login_cancel(*s.st, s.account.vault);
  EXPECT_EQ(cancelled.state, ChatGptLoginState::signed_out);
  EXPECT_EQ(cancelled.message, "Connection cancelled.");
  EXPECT_TRUE(refused_soon(port));
  // Counted after the first cancel has reported, so the comparison below isolates the second one.
  const auto seen = s.notifications();
  // Nothing pending: the status again, no event.
  EXPECT_EQ(chatgpt::chatgpt_login_cancel(*s.st, s.account.vault).message, "Connection cancelled.");
  EXPECT_EQ(s.notifications(), seen);
}

// Two attempts never wait side by side. The second start cancels the first, whose port closes a
// little later, while the new port must be open immediately.
TEST(ChatgptSignin, ASecondStartEndsTheFirst) {
  Signin s;
  auto first = s.start();
  auto second = s.start();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(refused_soon(port_of(*first->login_url)));
  EXPECT_FALSE(refuses(port_of(*second->login_url)));
  EXPECT_EQ(s.status().login_url, second->login_url);
  EXPECT_FALSE(s.status().message);  // the start cleared "Connection cancelled."
}

TEST(ChatgptCallback, StrayRequestsGet404AndTheSignInWaits) {
  LanguageScope en(UiLanguage::En);
  Signin s;
  const auto port = port_of(*s.start()->login_url);
  // One near miss per part of the match: another path, the right path with the wrong method, the
  // method in lower case, and the right path with something after it. The POST even carries a
  // wrong `state`, which would end the attempt if it were taken for a callback.
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/favicon.ico"}, {"POST", "/auth/callback?state=x&code=c"}, {"get", "/auth/callback"},
           {"GET", "/auth/callback/more"}}) {
    // A fresh connection for each request, since the server closes one after its answer.
    // `answer()` relies on that close to return.
    Raw raw(port);
    raw.send(request(method, target));
    const auto answer = raw.answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << method << " " << target;
    EXPECT_NE(answer.find("This address isn't part of the ChatGPT connection."), std::string::npos);
  }
  EXPECT_EQ(s.status().state, ChatGptLoginState::pending);
}

TEST(ChatgptCallback, WrongStateEndsTheAttemptAsUnauthorized) {
  LanguageScope en(UiLanguage::En);
  Signin s;
  const auto port = port_of(*s.start()->login_url);
  // The code in this request looks usable, so the rejection can come from the `state` alone.
  Raw raw(port);
  raw.send(request("GET", "/auth/callback?state=wrong&code=abc"));
  const auto answer = raw.answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(answer.find("<h1>Connection rejected</h1>"), std::string::npos);
  const auto status = s.settled();
  EXPECT_EQ(status.state, ChatGptLoginState::signed_out);
  EXPECT_EQ(status.message,
            "The response from the browser doesn't match the connection attempt (different state). For security, the "
            "connection was stopped; try again.");
  EXPECT_TRUE(refused_soon(port));
  // The code that came with the wrong state must never be sent on: no token request may reach the
  // fake.
  EXPECT_TRUE(requests_to(s.fake, "/api/accounts/oauth/token").empty());
}

// A reader of the status (the page, corvane-dev) that finds the attempt gone
// finds its message with it, however the two interleave: attempts ended by a
// wrong state or a cancel in turn, for a while, each watched by a reader polling.
TEST(ChatgptCallback, AnEndedAttemptIsNeverSeenWithoutItsMessage) {
  LanguageScope en(UiLanguage::En);
  Signin s;
  const std::string rejected =
      "The response from the browser doesn't match the connection attempt (different state). For security, the "
      "connection was stopped; try again.";
  // The window between the attempt's end and its message would be very short, so one round proves
  // little. Rounds are repeated for half a second of real time to give many chances to hit it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto started = s.start();
    ASSERT_TRUE(started);
    // Written by the reader thread and read after `join()`, which orders the two, so no lock is
    // needed.
    std::optional<ChatGptStatus> first_ended;
    std::thread reader([&] {
      // The reader has its own limit, so `join()` returns even if the attempt never ends.
      // `first_ended` then stays empty and the assertion after it fails with the round's number.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Polls without sleeping, because a pause could step over the very moment being looked for.
      while (std::chrono::steady_clock::now() < limit) {
        auto status = s.status();
        if (status.state != ChatGptLoginState::pending) {
          first_ended = std::move(status);
          return;
        }
      }
    });
    // Even rounds end by a wrong state and odd ones by a cancel. Since the two alternate, a
    // message left over from the round before would be the wrong text and would be noticed.
    const bool cancel = rounds % 2 == 1;
    if (cancel) {
      (void)chatgpt::chatgpt_login_cancel(*s.st, s.account.vault);
    } else {
      Raw raw(port_of(*started->login_url));
      raw.send(request("GET", "/auth/callback?state=wrong&code=abc"));
      (void)raw.answer();
    }
    reader.join();
    ASSERT_TRUE(first_ended) << "round " << rounds;
    // The first status that isn't pending must already carry this round's message. A later
    // snapshot would prove nothing, as the message could have arrived in between.
    ASSERT_EQ(first_ended->message, cancel ? "Connection cancelled." : rejected) << "round " << rounds;
    ++rounds;
  }
}

TEST(ChatgptCallback, EmptyCodeIsIncompleteAndErrorsAreEscaped) {
  LanguageScope en(UiLanguage::En);
  {
    Signin s;
    auto url = *s.start()->login_url;
    Raw raw(port_of(url));
    // The state is right and the code is present but empty, which counts as missing: the page
    // answers 400 and the attempt ends with its own message. The state needs no escaping here,
    // being made of base64url characters.
    raw.send(request("GET", "/auth/callback?code=&state=" + query_of(url)["state"]));
    const auto answer = raw.answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_NE(answer.find("The authorization code is missing."), std::string::npos);
    EXPECT_EQ(s.settled().message, "OpenAI didn't send the authorization code. Try connecting again.");
  }
  {
    Signin s;
    auto url = *s.start()->login_url;
    Raw raw(port_of(url));
    // `%3Cb%3E%26` decodes to `<b>&`. The page must show it as `&lt;b&gt;&amp;`, while the status
    // message keeps the decoded characters, because it is plain text and not HTML.
    raw.send(request("GET", "/auth/callback?error=%3Cb%3E%26&code=c&state=" + query_of(url)["state"]));
    const auto answer = raw.answer();
    // An error reported by the authorization server is a valid callback and gets 200. The 400
    // pages are for a wrong state or a missing code.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(answer.find("OpenAI returned the error “&lt;b&gt;&amp;”. Go back to Corvane for details."),
              std::string::npos);
    // The error wins over the code in the exchange.
    EXPECT_EQ(s.settled().message, "OpenAI returned the error “<b>&” while connecting.");
  }
  {
    Signin s;
    auto url = *s.start()->login_url;
    Raw raw(port_of(url));
    raw.send(request("GET", "/auth/callback?error=access_denied&state=" + query_of(url)["state"]));
    const auto answer = raw.answer();
    EXPECT_NE(answer.find("<h1>Connection not made</h1><p>You didn't allow access."), std::string::npos);
    const auto head_end = answer.find("\r\n\r\n");
    // 16 is the length of `Content-Length: ` with its space, so the substring starts at the number
    // and `stoul` stops at the line end.
    const auto length_at = answer.find("Content-Length: ") + 16;
    // The 4 is the blank line that ends the head: with `head_end` at 120 in an answer of 520
    // bytes, the body is 396. The length must count bytes, not characters, as the dot in the page
    // title takes two bytes in UTF-8.
    EXPECT_EQ(std::stoul(answer.substr(length_at)), answer.size() - head_end - 4);
  }
}

// The query's keys in any order: the page follows from what the query holds,
// never from where `state` stands in it.
TEST(ChatgptCallback, TheQueryOrderDoesNotChangeThePage) {
  LanguageScope en(UiLanguage::En);
  struct Case {
    std::string query;  // STATE stands for the attempt's state
    std::string status;
    std::string page;
  };
  // The same access-denied query comes with the state last and first, and the other rows put it in
  // the middle. The row with a code gets `Done` from the callback server, which answers before the
  // code is exchanged, so the page says nothing about how the exchange ends.
  const std::vector<Case> cases = {
      {"error=access_denied&error_description=xy&state=STATE", "200 OK",
       "<h1>Connection not made</h1><p>You didn't allow access."},
      {"state=STATE&error=access_denied&error_description=xy", "200 OK",
       "<h1>Connection not made</h1><p>You didn't allow access."},
      {"error=server_error&state=STATE&error_description=xy", "200 OK",
       "<h1>Connection not made</h1><p>OpenAI returned the error “server_error”."},
      {"code=abc&scope=openid&state=STATE", "200 OK", "<h1>Done</h1>"},
      {"scope=openid&state=STATE&code=", "400 Bad Request", "<h1>Connection incomplete</h1>"},
  };
  for (const auto& c : cases) {
    Signin s;
    auto url = *s.start()->login_url;
    std::string query = c.query;
    // The search is case-sensitive, so it passes over the key `state` and replaces the 5
    // characters of the placeholder.
    query.replace(query.find("STATE"), 5, query_of(url)["state"]);
    Raw raw(port_of(url));
    raw.send(request("GET", "/auth/callback?" + query));
    const auto answer = raw.answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.query << "\n" << answer;
    EXPECT_NE(answer.find(c.page), std::string::npos) << c.query << "\n" << answer;
    // The attempt ends before its listener goes.
    (void)s.settled();
  }
}

TEST(ChatgptCallback, AnIdleConnectionIsClosedAt20SecondsWhileAnotherIsServed) {
  Signin s;
  const auto port = port_of(*s.start()->login_url);
  Raw idle(port);
  // The sign-in's limit and the idle connection's deadline.
  ASSERT_TRUE(s.clock.wait_pending(2));
  Raw other(port);
  // Answered before the clock moves at all, so the idle connection doesn't hold up the one after
  // it.
  other.send(request("GET", "/favicon.ico"));
  EXPECT_TRUE(other.answer().starts_with("HTTP/1.1 404"));
  // 19 + 1 adds up to exactly the 20 seconds of the head limit and stays far below the 600 seconds
  // of the sign-in, which must still be pending at the end.
  s.clock.advance(std::chrono::seconds(19));
  s.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(idle.answer(), "");  // closed without an answer
  EXPECT_EQ(s.status().state, ChatGptLoginState::pending);
}

// The same limit once on the real clock: the idle connection lasts the 20 s
// and is then closed, while the server keeps answering others.
TEST(ChatgptCallback, TheHeadLimitHoldsOnTheRealClock) {
  Account account;
  // Port 0 lets the system choose a free port, which is read back from the listener. The callback
  // server is run here directly, without a sign-in around it, so the state `st-1` is the test's
  // own choice.
  auto listener = std::make_shared<tcp::acceptor>(account.rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = listener->local_endpoint().port();
  auto served =
      account.rt.spawn(chatgpt::chatgpt_callback_server(listener, "st-1", runtime::system_clock()));
  // Taken before the idle connection is made, so the measured time can't come out shorter than the
  // server's own limit.
  const auto start = std::chrono::steady_clock::now();
  Raw idle(port);
  Raw other(port);
  other.send(request("GET", "/favicon.ico"));
  EXPECT_TRUE(other.answer().starts_with("HTTP/1.1 404"));
  EXPECT_EQ(idle.answer(), "");  // closed without an answer
  const auto lasted = std::chrono::steady_clock::now() - start;
  EXPECT_GE(lasted, std::chrono::seconds(20));
  EXPECT_LT(lasted, std::chrono::seconds(60));  // by the limit, not by the end of the test
  // Closing the idle connection must not stop the server: a callback that arrives afterwards is
  // still accepted.
  Raw callback(port);
  callback.send(request("GET", "/auth/callback?state=st-1&code=c-1"));
  EXPECT_TRUE(callback.answer().starts_with("HTTP/1.1 200"));
  // The valid callback ends the server's task, and its outcome carries the code to whoever started
  // it. In a sign-in that is the step that goes on to the token exchange.
  auto outcome = served.wait();
  ASSERT_TRUE(std::holds_alternative<chatgpt::CallbackParams>(outcome));
  EXPECT_EQ(std::get<chatgpt::CallbackParams>(outcome).code, "c-1");
}

TEST(ChatgptCallback, SixtyFourIdleConnectionsDoNotBlockTheCallback) {
  Signin s;
  const auto port = port_of(*s.start()->login_url);
  // Held by pointer because a `Raw` owns its `io_context` and can't be moved when the vector
  // grows.
  std::vector<std::unique_ptr<Raw>> idle;
  for (std::size_t i = 0; i < chatgpt::kCallbackConnectionsMax; ++i) idle.push_back(std::make_unique<Raw>(port));
  // One timer for the sign-in's limit plus one head deadline per idle connection: 65 for 64
  // connections. Waiting for them shows that the server has accepted them all and is full before
  // the next one connects.
  ASSERT_TRUE(s.clock.wait_pending(1 + chatgpt::kCallbackConnectionsMax));
  Raw served(port);
  served.send(request("GET", "/favicon.ico"));
  EXPECT_TRUE(served.answer().starts_with("HTTP/1.1 404"));
  // The oldest idle one made room.
  EXPECT_EQ(idle.front()->answer(), "");
}

TEST(ChatgptSignin, NoCallbackFor600SecondsEndsWithTheTimeoutText) {
  LanguageScope en(UiLanguage::En);
  // The fake holds back its token answer for 30 s, so the attempt is still in the exchange when
  // the clock is moved. The 600 seconds thus cover the exchange too, not just the wait for the
  // browser.
  Signin s({{"token_stall_ms", 30000}});
  auto url = *s.start()->login_url;
  // The browser: consent, then the redirect to the callback.
  auto [status, location] = s.account.get_location(url + "&choice=allow");
  ASSERT_EQ(status, 302) << location;
  // The callback request runs on its own thread, so the test can go on to watch for the token
  // request whatever the callback takes to answer.
  std::thread browser([&] { (void)s.account.get_location(location); });
  // Only when the token request has reached the fake is the attempt known to be inside the
  // exchange. Moving the clock earlier would test a different moment.
  ASSERT_TRUE(s.fake.wait_for([](const njson& l) { return l.value("path", "") == "/api/accounts/oauth/token"; }));
  const auto before = s.notifications();
  s.clock.advance(std::chrono::seconds(600));
  const auto settled = s.settled();
  browser.join();
  EXPECT_EQ(settled.state, ChatGptLoginState::signed_out);
  EXPECT_EQ(settled.message, "The time to connect to ChatGPT ran out. Start connecting again.");
  // The timeout reports once: neither the abandoned exchange nor the closing of the listener may
  // add a notification of its own.
  EXPECT_EQ(s.notifications(), before + 1);
  // An exchange cut off by the limit must leave no credentials in the vault.
  EXPECT_FALSE(s.account.secret("provider:chatgpt"));
}

TEST(ChatgptSignin, AWholeSignInThroughTheFake) {
  // With this setting the fake redirects at once, without the `choice=allow` that the timeout test
  // adds to the address.
  Signin s({{"auto", "allow"}});
  auto url = *s.start()->login_url;
  auto [status, location] = s.account.get_location(url);
  ASSERT_EQ(status, 302) << location;
  // Plays the browser's second step: the redirect leads to the loopback port with the code and the
  // right state.
  auto [done, ignored] = s.account.get_location(location);
  EXPECT_EQ(done, 200);
  const auto settled = s.settled();
  EXPECT_EQ(settled.state, ChatGptLoginState::connected);
  EXPECT_FALSE(settled.message);
  EXPECT_EQ(settled.email, "ana@example.com");
  EXPECT_EQ(settled.plan, "plus");
  EXPECT_TRUE(settled.has_registration);
  // Start and end: two notifications, the last one connected.
  EXPECT_EQ(s.notifications(), 2u);
  EXPECT_EQ(s.statuses.back().state, ChatGptLoginState::connected);
  // The issued client is reused by the next start, with the e-mail as hint.
  auto again = query_of(*s.start()->login_url);
  // The fake issued this id during the first sign-in. Finding it here shows that the registration
  // was saved and is read back by the next start.
  EXPECT_EQ(again["client_id"], "app_client_1");
  EXPECT_EQ(again["login_hint"], "ana@example.com");
  // Nothing secret in what the interface saw.
  const std::string token = json::read_text<chatgpt::Creds>(*s.account.secret("provider:chatgpt"))->access_token;
  for (const auto& seen : s.statuses) EXPECT_EQ(json::to_text(seen).find(token), std::string::npos);
}

// A store that notes every call made on a network thread of the runtime.
class NetworkThreadWatch : public SecretStore {
 public:
  // Each call is noted and then passed on, so the wrapped store behaves as before. The runtime is
  // held by reference and must outlive this object.
  NetworkThreadWatch(std::shared_ptr<MemorySecretStore> inner, runtime::Runtime& rt) : inner_(std::move(inner)), rt_(rt) {}
  Result<std::optional<std::string>> credential_get(std::string_view name) override {
    note(name);
    return inner_->credential_get(name);
  }
  Status credential_set(std::string_view name, std::string_view text) override {
    note(name);
    return inner_->credential_set(name, text);
  }
  Status credential_delete(std::string_view name) override {
    note(name);
    return inner_->credential_delete(name);
  }
  std::vector<std::string> on_network() {
    std::lock_guard lock(mu_);
    return on_network_;
  }
  std::size_t calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // The executor check is true on a thread that is currently running the runtime's `io_context`.
  // The name is kept rather than a count, so a failing test prints which entry was touched there.
  void note(std::string_view name) {
    std::lock_guard lock(mu_);
    ++calls_;
    if (rt_.io().get_executor().running_in_this_thread()) on_network_.emplace_back(name);
  }
  std::shared_ptr<MemorySecretStore> inner_;
  runtime::Runtime& rt_;
  // Calls come from several threads, so the counter and the list are guarded together, and the
  // readers return copies.
  std::mutex mu_;
  std::size_t calls_ = 0;
  std::vector<std::string> on_network_;
};

// The sign-in's exchange and report, a refresh and the sign-out read and
// write the vault only on the blocking pool.
TEST(ChatgptSignin, VaultWorkStaysOffTheNetworkThreads) {
  Signin s({{"auto", "allow"}});
  auto watch = std::make_shared<NetworkThreadWatch>(s.account.store, s.account.rt);
  // Replaced before the start, so that the sign-in, the listener's snapshots, the refresh and the
  // sign-out all go through the watching store. It wraps the account's own store, so the entries
  // stay the same.
  s.account.vault = secret_vault_with_store(watch);
  auto url = *s.start()->login_url;
  auto [status, location] = s.account.get_location(url);
  ASSERT_EQ(status, 302) << location;
  (void)s.account.get_location(location);
  ASSERT_EQ(s.settled().state, ChatGptLoginState::connected);
  const std::string first = json::read_text<chatgpt::Creds>(*s.account.secret("provider:chatgpt"))->access_token;
  // The refresh is given the access token in use, and a different one must come back. That proves
  // a real exchange and a write of new credentials, not a cached answer.
  auto refreshed = s.account.rt.block_on(chatgpt::chatgpt_refresh(s.account.config(s.fake.base()), s.st, first));
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message;
  EXPECT_NE(refreshed->access_token, first);
  auto out = s.account.rt.block_on(chatgpt::chatgpt_logout(s.account.config(s.fake.base()), s.st));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->state, ChatGptLoginState::signed_out);
  // Without this the empty list below would also pass if the watching store had never been used.
  EXPECT_GT(watch->calls(), 0u);
  EXPECT_EQ(watch->on_network(), std::vector<std::string>{});
}

TEST(ChatgptPages, EscapingAndLanguage) {
  // The ampersand of an entity already in the input is escaped again, so `&lt;` becomes `&amp;lt;`
  // and shows as typed. The single quote is left as it is.
  EXPECT_EQ(html_escape(R"(a&b<c>d"e'&lt;)"), "a&amp;b&lt;c&gt;d&quot;e'&amp;lt;");
  // The setter also takes a plain number: 3 gives a Spanish page and 9 a Romanian one.
  ui_language_set(3);
  EXPECT_NE(signin_result_page("T", "M").find("<html lang=\"es\">"), std::string::npos);
  ui_language_set(9);
  EXPECT_NE(signin_result_page("T", "M").find("<html lang=\"ro\">"), std::string::npos);
  ui_language_set(UiLanguage::En);
  // The page is compared byte for byte, so a change to its markup or style must be made here too.
  // The title appears in both `<title>` and `<h1>`, and both must be escaped.
  EXPECT_EQ(signin_result_page("A<", "B&"),
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width\"><title>Corvane · A&lt;</title><style>body{font:16px "
            "-apple-system,system-ui,sans-serif;max-width:520px;margin:15vh auto;padding:0 "
            "16px;color:#1d1d1f}h1{font-size:20px}@media(prefers-color-scheme:dark){body{background:#1c1c1e;color:#"
            "f2f2f7}}</style></head><body><h1>A&lt;</h1><p>B&amp;</p></body></html>");
  EXPECT_EQ(signin_done_text(), "Your ChatGPT connection is back in Corvane. You can close this window and return to the app.");
  // The language is a shared setting that outlasts this test, so it is set to Romanian again for
  // the tests that follow.
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane::chatgpt_test
