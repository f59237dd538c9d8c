// Bodies the shared client sends from a file and answers it reads without a
// body (HEAD), and a fast body handed back in large pieces whatever the
// reads, against the fake provider server.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "provider_transport/test_util.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using njson = nlohmann::json;
using testing::FakeProvider;
using namespace transport_test;

// Sends requests through the shared HTTP client and gathers the answers in a Sent: an error if one
// occurred, the status, and the body pieces as they were handed out. Most tests go through
// exchange, which reads until the body ends or fails, and then compare the result with what the
// fake server recorded. The last test has its own read loop because it must pause between the head
// of the answer and the first read.
struct Sent {
  std::optional<HttpError> error;
  std::uint16_t status = 0;
  std::vector<std::string> pieces;
};

// Takes the client and request by value, so the coroutine's frame owns them and doesn't depend on
// the caller's temporaries while it is suspended.
asio::awaitable<Sent> exchange(HttpClient client, HttpRequest req) {
  Sent out;
  auto send = client.send(std::move(req));
  auto r = co_await std::move(send);
  if (!r) {
    // No head arrived, so the status stays 0 and there are no pieces.
    out.error = r.error();
    co_return out;
  }
  out.status = r->status();
  for (;;) {
    auto read = r->next_chunk();
    auto chunk = co_await std::move(read);
    if (!chunk) {
      // A failure in mid-body keeps the status and the pieces read so far beside the error.
      out.error = chunk.error();
      co_return out;
    }
    if (chunk->kind != BodyChunk::Kind::data) break;
    out.pieces.push_back(chunk->bytes);
  }
  co_return out;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

TEST(HttpBodies, AHeadAnswerEndsWithoutABodyAndKeepsTheConnection) {
  FakeProvider fake({.routes = {route("HEAD", "/blob", {{"status", 200}})}});
  runtime::Runtime rt;
  HttpClient client;
  Sent s = run(rt, exchange(client, HttpRequest::make("HEAD", fake.base() + "/blob")));
  ASSERT_FALSE(s.error) << s.error->description;
  EXPECT_EQ(s.status, 200);
  EXPECT_TRUE(s.pieces.empty());
  // exchange worked on a copy of the client, yet the original counts the idle connection, so
  // copies share one pool. A client still waiting for a body would not have given the connection
  // back.
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST(HttpBodies, AFileBodyIsStreamedWithItsLength) {
  FakeProvider fake({.routes = {route("POST", "/up", {{"status", 201}})}});
  testing::TempFolder dir;
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += char('a' + i % 26);
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the request opens it. It holds 10004 bytes, of which 10000 are declared.
  std::ofstream(dir.path / "f.bin", std::ios::binary) << bytes << "TAIL";  // bytes past the length stay
  runtime::Runtime rt;
  HttpClient client;
  HttpRequest req = HttpRequest::post(fake.base() + "/up").file(dir.path / "f.bin", bytes.size(), "application/octet-stream");
  Sent s = run(rt, exchange(client, std::move(req)));
  ASSERT_FALSE(s.error) << s.error->description;
  EXPECT_EQ(s.status, 201);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["headers"]["content-length"], std::to_string(bytes.size()));
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ(reqs[0]["body"], bytes);
}

TEST(HttpBodies, AFileBodyThatCantBeSentFailsTheRequest) {
  FakeProvider fake({.routes = {route("POST", "/up", {{"status", 201}})}});
  testing::TempFolder dir;
  std::ofstream(dir.path / "short.bin", std::ios::binary) << "abc";
  runtime::Runtime rt;
  HttpClient client;
  // The first file has 3 bytes where 10 are promised, and the second doesn't exist. Both count as
  // failures of the request itself, not of the connection or the answer.
  for (const auto& [name, length] : {std::pair{"short.bin", 10}, {"missing.bin", 3}}) {
    Sent s = run(rt, exchange(client, HttpRequest::post(fake.base() + "/up").file(dir.path / name, length, "x/y")));
    ASSERT_TRUE(s.error) << name;
    EXPECT_EQ(s.error->kind, HttpError::Kind::request) << name;
  }
}

// A body that arrives faster than it is read comes back in pieces far
// larger than one socket read, in order and whole.
TEST(HttpBodies, AFastBodyComesBackInLargePieces) {
  std::string body;
  // 262144 rounds of 16 bytes make 4 MiB.
  for (int i = 0; i < (4 << 20) / 16; ++i) body += "0123456789abcdef";
  FakeProvider fake({.routes = {route("GET", "/big", {{"text", body}})}});
  runtime::Runtime rt;
  HttpClient client;
  // Let the whole answer reach the socket before the first read.
  auto send = rt.spawn([](HttpClient c, std::string url) -> asio::awaitable<Sent> {
    Sent out;
    auto op = c.send(HttpRequest::get(url));
    auto r = co_await std::move(op);
    if (!r) {
      out.error = r.error();
      co_return out;
    }
    // Blocks the thread instead of suspending, so this coroutine asks for nothing while the data
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (;;) {
      auto read = r->next_chunk();
      auto chunk = co_await std::move(read);
      // An error ends the loop unrecorded; the comparison with the full body below then fails on
      // the missing bytes.
      if (!chunk || chunk->kind != BodyChunk::Kind::data) break;
      out.pieces.push_back(chunk->bytes);
    }
    co_return out;
  }(client, fake.base() + "/big"));
  Sent s = send.wait();
  ASSERT_FALSE(s.error);
  EXPECT_EQ(joined(s.pieces), body);
  std::size_t largest = 0;
  for (const auto& p : s.pieces) largest = std::max(largest, p.size());
  // One piece above 65536 bytes is enough; the others may be smaller, since piece sizes depend on
  // timing.
  EXPECT_GT(largest, std::size_t(64 << 10));
}

}  // namespace
}  // namespace corvane
