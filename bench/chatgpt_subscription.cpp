// The ChatGPT subscription's hot spots: a fresh access token (no request,
// no refresh lock), a burst of 50 callers meeting a due token (one token
// request), and the time to the first answer event of the account's client
// against the plain Responses client on one in-process server over kept
// connections, with the model cache and the token warm.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/secret_store_memory.hpp"
#include "providers/chatgpt/llm.hpp"
#include "providers/chatgpt/models.hpp"
#include "providers/chatgpt/refresh.hpp"
#include "providers/openai_responses/client.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"

namespace {

using namespace corvane;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A complete answer as server-sent events, each ended by an empty line: created, one text delta,
// then completed with the token usage.
constexpr const char* kAnswer =
    "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"r\"}}\n\n"
    "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"m\","
    "\"output_index\":0,\"content_index\":0,\"delta\":\"salut\"}\n\n"
    "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"output\":[],"
    "\"usage\":{\"input_tokens\":3,\"output_tokens\":1}}}\n\n";

// The authorization service's token endpoint, the account's model list and
// the Responses interface on 127.0.0.1, on a thread of its own, keeping
// connections open.
class Server {
 public:
  Server() {
    // Port 0 lets the system pick a free one. The acceptor is already listening when its
    // constructor returns, so clients can connect as soon as the port is known.
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when the context has no
    // work.
    asio::co_spawn(io_, accept_loop(std::move(acceptor)), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    // The accept loop never ends by itself, so the context is stopped first; without that the join
    // would wait forever.
    io_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Atomic because the server's thread increments it while the benchmarks read it from theirs.
  std::atomic<int> token_requests{0};

 private:
  asio::awaitable<void> accept_loop(tcp::acceptor acceptor) {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      // Without this, small answers could be held back by Nagle's algorithm and distort the
      // measured times.
      s.set_option(tcp::no_delay(true));
      asio::co_spawn(io_, session(std::move(s)), asio::detached);
    }
  }
  asio::awaitable<void> session(tcp::socket s) {
    try {
      // Lives as long as the connection, because a read may take in bytes of the next request and
      // these must be there for the next pass.
      boost::beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> req;
        co_await http::async_read(s, buffer, req, asio::use_awaitable);
        http::response<http::string_body> res(http::status::ok, 11);
        const std::string_view target = req.target();
        // Only the end of the path is compared, so a prefix before it makes no difference. Any
        // target that is neither of the two named gets the event stream.
        if (target.ends_with("/oauth/token")) {
          // The number goes into both tokens, so each refresh hands out a new pair: at-r1 with
          // rt-r1, then at-r2 with rt-r2.
          const int n = ++token_requests;
          res.set(http::field::content_type, "application/json");
          res.body() = "{\"access_token\":\"at-r" + std::to_string(n) + "\",\"refresh_token\":\"rt-r" +
                       std::to_string(n) + "\",\"expires_in\":3600}";
        } else if (target.ends_with("/models")) {
          res.set(http::field::content_type, "application/json");
          res.body() = R"({"models":[{"slug":"gpt-6-terra","display_name":"GPT-6 Terra","visibility":"list",)"
                       R"("supported_reasoning_levels":[{"effort":"low"}]}]})";
        } else {
          res.set(http::field::content_type, "text/event-stream");
          res.body() = kAnswer;
        }
        res.keep_alive(true);
        // Sets Content-Length from the body. The client needs it to find the end of the answer,
        // since the connection stays open.
        res.prepare_payload();
        co_await http::async_write(s, res, asio::use_awaitable);
      }
    } catch (const boost::system::system_error&) {
      // The client went away.
    }
  }

  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Started at first use and shared by the benchmarks in this process. Its request counter is never
// reset, so they note the value at the start and report the difference.
Server& server() {
  static Server s;
  return s;
}

// A signed-in account with its vault, client and auth state. The runtime is declared last and so
// is destroyed first, while the members its work may use still exist.
struct Account {
  Account() : vault(secret_vault_with_store(std::make_shared<MemorySecretStore>())) {
    (void)secret_set(vault, "chatgpt:registration",
                     R"({"client_id":"app_1","email":"ana@example.com","plan_usage":true})");
    store_token(3'600'000);
  }
  // Stores credentials that expire left_ms from now, by the clock of the account's own HTTP
  // client. The constructor gives them 3,600,000 ms, one hour.
  void store_token(std::int64_t left_ms) {
    const std::int64_t now = chatgpt::wall_ms(http.clock());
    chatgpt::Creds c{"at-1", "rt-1", now + left_ms, {"chatgpt.tokens.use.direct"}, now, {}};
    // The credentials held in memory are dropped, or the old ones could be used in place of those
    // written to the vault next.
    st->creds = {};
    (void)secret_set(vault, "provider:chatgpt", json::to_text(c));
  }
  chatgpt::ChatGptAuthConfig config() const {
    return chatgpt::ChatGptAuthConfig{vault, http, server().base(), server().base()};
  }
  SecretVault vault;
  HttpClient http;
  std::shared_ptr<ChatGptAuthState> st = std::make_shared<ChatGptAuthState>();
  runtime::Runtime rt;
};

void BM_AccessTokenFresh(benchmark::State& state) {
  Account a;
  const auto cfg = a.config();
  // One block_on covers 1000 calls, so the cost of entering the runtime is spread thin over them.
  constexpr int kCalls = 1000;
  const int before = server().token_requests;
  for (auto _ : state) {
    const bool ok = a.rt.block_on([](chatgpt::ChatGptAuthConfig cfg, std::shared_ptr<ChatGptAuthState> st) -> Async<bool> {
      bool all = true;
      for (int i = 0; i < kCalls; ++i) {
        auto token = co_await chatgpt::chatgpt_access_token(cfg, st);
        all = all && token.ok();
      }
      co_return all;
    }(cfg, a.st));
    if (!ok) state.SkipWithError("no token");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  // Seconds of real time per call (the calls run on the runtime's threads).
  state.counters["per_call"] = benchmark::Counter(double(state.iterations()) * kCalls,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The total over the run, not per call. It stays 0 as long as the one-hour token needs no
  // refresh.
  state.counters["token_requests"] = server().token_requests - before;
}
// The calls run on other threads, whose work the CPU time of the benchmark's own thread would
// miss.
BENCHMARK(BM_AccessTokenFresh)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RefreshBurst(benchmark::State& state) {
  Account a;
  const auto cfg = a.config();
  constexpr int kCallers = 50;
  const int before = server().token_requests;
  int most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // One second of life left makes the token due for a refresh, and every burst needs it due
    // again because the burst before renewed it.
    a.store_token(1000);
    const int start = server().token_requests;
    state.ResumeTiming();
    std::vector<runtime::JoinHandle<Result<std::string>>> calls;
    // All the callers are spawned before any is waited for, so that they overlap. One after
    // another, the first would refresh and the others would find a fresh token.
    for (int i = 0; i < kCallers; ++i) calls.push_back(a.rt.spawn(chatgpt::chatgpt_access_token(cfg, a.st)));
    // Every caller must finish before the next pass puts new credentials in place.
    for (auto& c : calls) {
      if (!c.wait().ok()) state.SkipWithError("refresh failed");
    }
    // The worst burst is kept beside the average, which can hide it: bursts of 1, 1 and 4 requests
    // average 2, but this shows 4.
    most = std::max(most, server().token_requests - start);
  }
  state.counters["token_requests"] =
      benchmark::Counter(double(server().token_requests - before) / double(state.iterations()));
  state.counters["most_in_a_burst"] = most;
}
BENCHMARK(BM_RefreshBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

ChatRequest question() {
  ChatRequest r;
  // The same name as the slug in the server's model list.
  r.model = "gpt-6-terra";
  r.messages = {{ChatRole::user, "salut", {}, {}, {}}};
  return r;
}

// Time to the first event of each call (the rest is read off the clock,
// so the connection is kept for the next one).
template <typename Start>
void first_event(benchmark::State& state, Account& a, Start start) {
  for (auto _ : state) {
    // Gives the seconds up to the first event, or -1 when the stream did not start or ended
    // without one. A steady clock never yields a negative time, so the mark is unambiguous.
    const double seconds = a.rt.block_on([](Start start) -> Async<double> {
      // Taken before start(), so whatever the client does ahead of its request is part of the
      // time.
      const auto t0 = std::chrono::steady_clock::now();
      auto stream = co_await start();
      if (!stream) co_return -1.0;
      auto first = co_await stream->recv();
      const auto t1 = std::chrono::steady_clock::now();
      if (!first) co_return -1.0;
      while (co_await stream->recv()) {
      }
      co_return std::chrono::duration<double>(t1 - t0).count();
    }(start));
    if (seconds < 0) {
      state.SkipWithError("no answer");
      break;
    }
    // Counts only for benchmarks registered with UseManualTime, as both callers are.
    state.SetIterationTime(seconds);
  }
}

void BM_FirstEventChatgpt(benchmark::State& state) {
  Account a;
  const auto cfg = a.config();
  // Warm: the model list in its cache, a fresh token, a kept connection.
  (void)a.rt.block_on(chatgpt::chatgpt_models_fetch(cfg, a.st));
  // Goes the account's whole way: token and model list are looked up through cfg and st in each
  // call.
  first_event(state, a, [cfg, st = a.st] { return chatgpt::chatgpt_llm_stream(cfg, st, question()); });
}
BENCHMARK(BM_FirstEventChatgpt)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FirstEventResponses(benchmark::State& state) {
  Account a;
  // The token is given directly, so this client has no account state to consult. Question, model
  // and server are those of BM_FirstEventChatgpt, so the difference between the two times is the
  // cost of the account's own steps.
  const ResponsesTarget target{server().base(), std::string("at-1"), a.http};
  first_event(state, a, [target] {
    // The effort is named here; "low" is the one level the server lists for this model.
    return responses_chat_stream(target, kResponsesOpenAi, "gpt-6-terra", question(), std::string("low"));
  });
}
BENCHMARK(BM_FirstEventResponses)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
