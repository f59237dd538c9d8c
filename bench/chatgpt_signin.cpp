// The ChatGPT sign-in's hot spots: the identity-token check (RSA 2048 and
// 4096 keys, tokens signed by the fake authorization server), one request
// served by the loopback callback server over a real connection, and the
// status snapshot with the credentials cached.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/fake_provider.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/chatgpt/id_token.hpp"
#include "providers/chatgpt/signin.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace corvane;
using njson = nlohmann::json;
namespace asio = boost::asio;

// A token with the key set that verifies it. The two belong together: both come from one answer of
// the fake server.
struct Signed {
  std::string token;
  json::Value keys;
};

// Has the fake server sign a token with a key of the given size. Server, runtime and client are
// gone when it returns, so the check that is timed later has only the token and keys to work on.
Signed sign_with(int bits) {
  testing::FakeProviderOptions o;
  o.providers = {"chatgpt_auth"};
  testing::FakeProvider fake(o);
  runtime::Runtime rt;
  HttpClient http;
  // Issuer, audience and nonce must equal the values BM_IdTokenVerify passes, or the check fails.
  // The expiry, in seconds, falls in the year 2096.
  njson body = {{"bits", bits},
                {"kid", "k"},
                {"claims",
                 {{"iss", "https://issuer.test"}, {"aud", "client"}, {"sub", "user"}, {"nonce", "n"},
                  {"exp", 4'000'000'000}, {"email", "ana@example.com"}}}};
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine's frame and live as long as it does.
  auto text = rt.block_on([](HttpClient http, std::string url, std::string body) -> Async<std::string> {
    auto sent = co_await http.send(HttpRequest::post(url).bytes(body, "application/json"));
    auto read = co_await sent->read_all();
    co_return read.value();
  }(http, fake.base() + "/_fake/sign", body.dump()));
  auto answer = njson::parse(text);
  // The key set goes through text to get from nlohmann's JSON type to the project's own.
  return {answer["token"], json::parse(answer["jwks"].dump()).value()};
}

void BM_IdTokenVerify(benchmark::State& state) {
  const Signed s = sign_with(int(state.range(0)));
  for (auto _ : state) {
    auto r = chatgpt::chatgpt_id_token_verify(s.token, s.keys, "https://issuer.test", "client", "n", 1'000'000);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_IdTokenVerify)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_CallbackServe(benchmark::State& state) {
  runtime::Runtime rt;
  auto st = std::make_shared<ChatGptAuthState>();
  chatgpt::ChatGptAuthConfig config{secret_vault_with_store(std::make_shared<MemorySecretStore>()), HttpClient(),
                                    "http://127.0.0.1:9", "http://127.0.0.1:9"};
  // The callback ignores its text and returns a default Status, so starting the login opens
  // nothing on the machine.
  chatgpt::SigninHost host{&rt.io(), &rt.clock(), [](std::string_view) { return Status{}; }};
  auto started = chatgpt::chatgpt_login_start(st, config, ChatGptLoginMode::default_, host);
  const std::string url = *started->login_url;
  // The login URL carries the callback address percent-encoded, with %3A for the colon. The
  // searched text is 12 characters long, so at points to the port, and stoi stops at the first
  // character that is no digit: "1455%2F" gives 1455.
  const auto at = url.find("127.0.0.1%3A") + 12;
  const auto port = std::uint16_t(std::stoi(url.substr(at)));
  // The path carries no sign-in result, so the login stays pending and the server can take the
  // same request in every pass.
  const std::string request = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Never run: the calls below are synchronous and need it only to create sockets.
  asio::io_context io;
  for (auto _ : state) {
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    // Reads until the server closes the connection, so the time covers connecting, the answer and
    // the close. The end of the stream arrives in ec, where the overload without it would throw.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    benchmark::DoNotOptimize(answer);
  }
  (void)chatgpt::chatgpt_pending_cancel(*st);
}
BENCHMARK(BM_CallbackServe)->Unit(benchmark::kMicrosecond);

void BM_StatusSnapshot(benchmark::State& state) {
  SecretVault vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
  (void)secret_set(vault, "chatgpt:registration",
                   R"({"client_id":"c","sub":"s","email":"ana@example.com","plan":"plus","plan_usage":true})");
  (void)secret_set(vault, "provider:chatgpt",
                   R"({"access_token":"a","refresh_token":"r","expires_at":5,"scopes":["x"],"issued_at":1})");
  // Kept outside the loop, so credentials cached by the first pass serve the later ones.
  ChatGptAuthState st;
  for (auto _ : state) benchmark::DoNotOptimize(chatgpt::chatgpt_status_snapshot(st, vault));
}
BENCHMARK(BM_StatusSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
