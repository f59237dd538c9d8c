// Agent HTTP tools: the request built from the saved tool and the model's
// arguments, and what the model reads back, against a loopback recorder.
#include <gtest/gtest.h>

#include <thread>

#include "common/fake_provider.hpp"
#include "common/reserved_port.hpp"
#include "engine/tools/http_tool.hpp"
#include "json/record.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {
namespace {

using namespace std::chrono_literals;
using njson = nlohmann::json;
using testing::FakeProvider;

// Checks the HTTP tool at two levels. The build tests call http_tool_request_build directly
// through built and refused, with no network, so a wrong URL, header or refusal shows up without a
// server. The run tests spawn http_tool_run on a real Runtime and HttpClient against a
// FakeProvider, then compare both the ToolCallOutcome the model reads and the requests the peer
// recorded. Within one fixture test the runs share the client and the vault, so a connection kept
// alive or a secret saved by one step is there for the next.
const std::string kMask = "••••";

// The id "tool1" is part of the vault key under which the header tests save their secrets, so a
// change here must be made in those keys too. Headers and timeout stay at their defaults until a
// test sets them.
ToolDef tool(HttpMethod method, std::string url) {
  ToolDef t;
  t.id = "tool1";
  t.name = "orders";
  t.enabled = true;
  t.method = method;
  t.url = std::move(url);
  return t;
}

// Each call makes a new, empty store. A test that saves a secret has to pass that same vault on,
// since the default argument of built and refused would look in another one.
SecretVault memory_vault() { return secret_vault_with_store(std::make_shared<MemorySecretStore>()); }

// A refusal is thrown with its own text, so a test that expects a request fails showing why none
// was built. The default vault is a temporary that lives until the end of the calling expression,
// which is enough because the request is returned by value.
HttpToolRequest built(const ToolDef& t, std::string_view args, std::optional<std::string> agent = std::nullopt,
                      const SecretVault& vault = memory_vault()) {
  auto r = http_tool_request_build(t, args, agent, vault, 0);
  if (auto* text = std::get_if<std::string>(&r)) throw std::runtime_error(*text);
  return std::get<HttpToolRequest>(r);
}

// The opposite of built: a request that was built after all comes back as "(built)", which matches
// no expected refusal and so fails the comparison readably.
std::string refused(const ToolDef& t, std::string_view args, std::uint8_t lang,
                    std::optional<std::string> agent = std::nullopt, const SecretVault& vault = memory_vault()) {
  auto r = http_tool_request_build(t, args, agent, vault, lang);
  if (auto* text = std::get_if<std::string>(&r)) return *text;
  return "(built)";
}

TEST(WebhookValueEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(webhook_value_encode("aZ09-._~"), "aZ09-._~");
  // Encoding works on bytes, not characters: ă is the two UTF-8 bytes C4 83 and becomes two
  // escapes. The slash is escaped as well, so a value can't add a path segment.
  EXPECT_EQ(webhook_value_encode("A 7/ă"), "A%207%2F%C4%83");
  // A literal plus must be escaped, because form-style query decoding reads it as a space and the
  // phone prefix would be lost.
  EXPECT_EQ(webhook_value_encode("+40 7"), "%2B40%207");
  // The explicit length 2 keeps the NUL byte in the string; built from the literal alone, it would
  // end before the first byte.
  EXPECT_EQ(webhook_value_encode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(webhook_value_encode(""), "");
}

TEST(HttpToolBuild, PlaceholdersAreFilledEncodedAndLeaveTheArguments) {
  // The spaces around the saved URL are trimmed. {id} is filled in both places and then leaves the
  // arguments, so only n remains for the query, while {missing} has no argument and stays as
  // written.
  HttpToolRequest r = built(tool(HttpMethod::GET, "  http://h/orders/{id}?x={id}&y={missing} "), R"({"id":"A 7/ă","n":3})");
  EXPECT_EQ(r.url, "http://h/orders/A%207%2F%C4%83?x=A%207%2F%C4%83&y={missing}");
  EXPECT_EQ(r.query, (std::vector<std::pair<std::string, std::string>>{{"n", "3"}}));
  EXPECT_FALSE(r.body);

  // Values that aren't strings: null fills in as nothing, which leaves the double slash after the
  // host, true becomes its word, and arrays and objects become compact JSON that is then encoded,
  // so [1,"x"] gives %5B1%2C%22x%22%5D.
  HttpToolRequest values = built(tool(HttpMethod::GET, "http://h/{a}/{b}/{c}/{d}"),
                                 R"({"a":null,"b":true,"c":[1,"x"],"d":{"k":1.5}})");
  EXPECT_EQ(values.url, "http://h//true/%5B1%2C%22x%22%5D/%7B%22k%22%3A1.5%7D");
}

TEST(HttpToolBuild, GetSendsQueryPairsAndPostSendsTheBody) {
  HttpToolRequest get = built(tool(HttpMethod::GET, "http://h/q"), R"({"oras":"Cluj","n":3})");
  // Pairs come out in key order, n before oras, although the arguments give oras first. The number
  // 3 is sent as the text "3".
  EXPECT_EQ(get.query, (std::vector<std::pair<std::string, std::string>>{{"n", "3"}, {"oras", "Cluj"}}));
  EXPECT_FALSE(get.body);
  for (HttpMethod m : {HttpMethod::POST, HttpMethod::PUT, HttpMethod::PATCH}) {
    HttpToolRequest post = built(tool(m, "http://h/q"), R"({"oras":"Cluj","n":3})");
    EXPECT_TRUE(post.query.empty());
    ASSERT_TRUE(post.body);
    EXPECT_EQ(json::dump(*post.body), R"({"n":3,"oras":"Cluj"})");
  }
  // Blank argument text counts as an empty object instead of invalid JSON, and a POST still
  // carries a body, {}.
  HttpToolRequest empty = built(tool(HttpMethod::POST, "http://h/q"), "  ");
  ASSERT_TRUE(empty.body);
  EXPECT_EQ(json::dump(*empty.body), "{}");
  EXPECT_TRUE(built(tool(HttpMethod::DELETE, "http://h/q"), "").query.empty());
}

TEST(HttpToolBuild, BadArgumentsInTheCallLanguage) {
  const ToolDef t = tool(HttpMethod::GET, "http://h/q");
  // Two different refusals: null and [1] parse but aren't objects, while the text cut off after
  // the colon doesn't parse at all. Languages 0 to 3 are Romanian, English, Italian and Spanish.
  EXPECT_EQ(refused(t, "null", 0), "Argumentele instrumentului trebuie să fie un obiect JSON.");
  EXPECT_EQ(refused(t, "[1]", 1), "The tool arguments must be a JSON object.");
  EXPECT_EQ(refused(t, R"({"a":)", 2), "Gli argomenti dello strumento non sono JSON valido.");
  EXPECT_EQ(refused(t, R"({"a":)", 3), "Los argumentos de la herramienta no son JSON válido.");
}

TEST(HttpToolBuild, Headers) {
  SecretVault vault = memory_vault();
  // The key joins agent, tool and header name, so the secret is found only for "ag1", which the
  // refusals at the end of this test rely on.
  ASSERT_TRUE(secret_set(vault, agent_tool_header_secret_key("ag1", "tool1", "X-Key"), "s3cret").ok());
  ToolDef t = tool(HttpMethod::GET, "http://h/q");
  // One header for each rule: the name is trimmed, a blank name or an empty value drops the
  // header, a secret value that starts with the mask is replaced from the vault (here the mask
  // plus the last four characters of "s3cret"), and a secret value without the mask is sent as it
  // stands.
  t.headers = {{"  X-Plain ", "v", false}, {"   ", "dropped", false}, {"X-Empty", "", false},
               {"X-Key", kMask + "cret", true}, {"X-Literal", "not masked", true}};
  HttpToolRequest r = built(t, "", "ag1", vault);
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"X-Plain", "v"}, {"X-Key", "s3cret"}, {"X-Literal", "not masked"}}));
  // The masked X-Key is what calls for the vault. Without an agent id there is no key to look up,
  // so the answer is no even though the header is still masked.
  EXPECT_TRUE(http_tool_needs_vault(t, std::string("ag1")));
  EXPECT_FALSE(http_tool_needs_vault(t, std::nullopt));

  // With no agent the secret counts as not saved yet; with an agent that has no entry under its
  // key it counts as missing. The two texts tell the user different things, so they are checked
  // apart.
  EXPECT_EQ(refused(t, "", 0, std::nullopt, vault), "Headerul secret „X-Key” nu este salvat încă.");
  EXPECT_EQ(refused(t, "", 1, std::nullopt, vault), "The secret header \"X-Key\" isn't saved yet.");
  EXPECT_EQ(refused(t, "", 0, "other-agent", vault),
            "Lipsește valoarea secretă a headerului „X-Key”. Salvează din nou instrumentul.");
  EXPECT_EQ(refused(t, "", 1, "other-agent", vault), "The secret value of header \"X-Key\" is missing. Save the tool again.");
}

// Out-of-range values are moved to the nearest limit, not refused: 0 waits one second and 100000
// waits 60000 ms, while 2500 passes unchanged.
TEST(HttpToolTimeout, LimitedToOneSecondToOneMinute) {
  EXPECT_EQ(http_tool_timeout_ms(0), 1000u);
  EXPECT_EQ(http_tool_timeout_ms(2500), 2500u);
  EXPECT_EQ(http_tool_timeout_ms(100000), 60000u);
}

// gtest makes a new fixture for each test, so no connection or secret carries over from one test
// to another.
class HttpToolRun : public ::testing::Test {
 protected:
  // Blocks until the spawned task ends, so t, client and vault outlive whatever use the task makes
  // of them.
  ToolCallOutcome run(const ToolDef& t, std::string args, std::optional<std::string> agent = std::nullopt,
                      std::uint8_t lang = 0) {
    return rt.spawn(http_tool_run(rt, client, vault, t, std::move(args), std::move(agent), lang)).wait();
  }
  runtime::Runtime rt;
  HttpClient client;
  SecretVault vault = memory_vault();
};

// The route names no method, so a test using it doesn't depend on how the peer tells methods
// apart.
njson answer(std::string path, int status, std::string text) {
  return njson{{"path", std::move(path)}, {"status", status}, {"text", std::move(text)}};
}

TEST_F(HttpToolRun, SendsEncodedPathQueryAndBody) {
  // The route's path is in decoded form, while raw_path below is compared with the encoded text as
  // sent. The spaces and newline around "found it" are there to show that the answer is trimmed.
  FakeProvider peer({.routes = {answer("/orders/A 7/ă", 200, "  found it \n")}, .program = "recorder.py"});
  ToolDef get = tool(HttpMethod::GET, peer.base() + "/orders/{id}?x={id}");
  EXPECT_EQ(run(get, R"({"id":"A 7/ă","n":3})"), (ToolCallOutcome{"found it", true}));
  ToolDef post = tool(HttpMethod::POST, peer.base() + "/book");
  post.headers = {{"X-Api", "k1", false}};
  // No route is set for /book and the recorder answers 200 with nothing to read, so the model gets
  // the status as text instead of an empty answer.
  EXPECT_EQ(run(post, ""), (ToolCallOutcome{"OK (200)", true}));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  // The URL already has a query, so the leftover argument n is joined to it with &, not with a
  // second question mark.
  EXPECT_EQ(reqs[0]["raw_path"], "/orders/A%207%2F%C4%83?x=A%207%2F%C4%83&n=3");
  EXPECT_EQ(reqs[0]["body"], "");
  EXPECT_EQ(reqs[1]["method"], "POST");
  EXPECT_EQ(reqs[1]["body"], "{}");
  EXPECT_EQ(reqs[1]["headers"]["content-type"], "application/json");
  EXPECT_EQ(reqs[1]["headers"]["x-api"], "k1");
}

TEST_F(HttpToolRun, SecretHeaderFromTheVaultOrNothingSent) {
  FakeProvider peer({.program = "recorder.py"});
  ToolDef t = tool(HttpMethod::GET, peer.base() + "/s");
  t.headers = {{"Authorization", kMask, true}};
  EXPECT_EQ(run(t, "", "ag1"), (ToolCallOutcome{
                                   "Lipsește valoarea secretă a headerului „Authorization”. Salvează din nou instrumentul.",
                                   false}));
  // The refusal comes before anything is sent: the peer must have seen no request, not merely one
  // without the header.
  EXPECT_TRUE(peer.requests().empty());
  // The same tool definition works once the secret is saved, so the vault is read on each run and
  // the mask itself never goes out as the value.
  ASSERT_TRUE(secret_set(vault, agent_tool_header_secret_key("ag1", "tool1", "Authorization"), "Bearer zz").ok());
  EXPECT_EQ(run(t, "", "ag1"), (ToolCallOutcome{"OK (200)", true}));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer zz");
}

TEST_F(HttpToolRun, AnswersByStatus) {
  // Longer than the 4000 characters kept from a successful answer. The 500 route's 1500 exceed the
  // 1000 kept from an error, so both cuts are seen, each with the note in the call's language.
  const std::string long_body(5000, 'a');
  FakeProvider peer({.routes = {answer("/none", 204, ""), answer("/missing", 404, "Not found\n"),
                                answer("/long", 200, long_body), answer("/bad", 500, std::string(1500, 'e')),
                                njson{{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", "/long"}}}}},
                     .program = "recorder.py"});
  EXPECT_EQ(run(tool(HttpMethod::GET, peer.base() + "/none"), ""), (ToolCallOutcome{"OK (204)", true}));
  EXPECT_EQ(run(tool(HttpMethod::GET, peer.base() + "/missing"), "", std::nullopt, 1),
            (ToolCallOutcome{"HTTP error 404: Not found", false}));
  ToolCallOutcome cut = run(tool(HttpMethod::GET, peer.base() + "/long"), "", std::nullopt, 0);
  EXPECT_TRUE(cut.ok);
  EXPECT_EQ(cut.text, std::string(4000, 'a') + "… (trunchiat)");
  ToolCallOutcome failed = run(tool(HttpMethod::GET, peer.base() + "/bad"), "", std::nullopt, 3);
  EXPECT_EQ(failed.text, "Error HTTP 500: " + std::string(1000, 'e') + "… (truncado)");
  // A redirect is reported as an error with its status. The body is empty, so nothing follows the
  // colon.
  EXPECT_EQ(run(tool(HttpMethod::GET, peer.base() + "/moved"), ""), (ToolCallOutcome{"Eroare HTTP 302: ", false}));
  // The run above asked for /long once directly; following the redirect from /moved would make it
  // two.
  std::size_t moved = 0;
  for (auto& r : peer.requests()) moved += r["path"] == "/long";
  EXPECT_EQ(moved, 1u) << "the redirect was followed";
}

// A service that takes the tool's request on a kept-alive connection and
// then drops the connection without answering, 50 ms or 2 s later: a POST,
// which it may have carried out (a booking), goes once and the model is
// told it may have been, so as not to ask for it again unchecked; a GET
// goes once more on a new connection and its answer is what the model
// reads.
TEST_F(HttpToolRun, ARequestDroppedUnansweredOnAKeptConnectionRunsOnceUnlessItIsAGet) {
  const std::string may_have_run_ro =
      "Serviciul nu a răspuns: serverul a închis conexiunea fără să răspundă; este posibil să fi fost executată; nu o "
      "repeta fără să verifici";
  // told is the exact outcome for the model and served is how many /book requests the peer must
  // have received, the dropped one included: 1 for a POST, 2 for a GET that is sent again.
  struct Case {
    HttpMethod method;
    int drop_ms;
    ToolCallOutcome told;
    std::size_t served;
    std::uint8_t lang = 0;
  } cases[] = {
      {HttpMethod::POST, 50, {may_have_run_ro, false}, 1},
      {HttpMethod::POST, 2000, {may_have_run_ro, false}, 1},
      {HttpMethod::POST, 50,
       {"The service didn't answer: the server closed the connection without answering; it may have been carried out; "
        "don't repeat it without checking",
        false},
       1, 1},
      {HttpMethod::GET, 50, {"rezervat", true}, 2},
  };
  for (const Case& c : cases) {
    // Anything but POST is named GET here and in the routes below, so a case with a third method
    // needs its own name.
    const std::string method = c.method == HttpMethod::POST ? "POST" : "GET";
    SCOPED_TRACE(method + " dropped after " + std::to_string(c.drop_ms) + " ms");
    // The dropping route applies once, then the last route answers. A POST wrongly sent again
    // would therefore get "rezervat" and fail on both the text and the count.
    FakeProvider peer({.routes = {njson{{"method", "GET"}, {"path", "/slots"}, {"text", "liber"}},
                                  njson{{"method", method}, {"path", "/book"}, {"drop_after_ms", c.drop_ms}, {"times", 1}},
                                  njson{{"method", method}, {"path", "/book"}, {"text", "rezervat"}}}});
    // This run opens the connection that the booking then reuses; without it the booking would go
    // out on a new one and the case would test something else.
    EXPECT_EQ(run(tool(HttpMethod::GET, peer.base() + "/slots"), ""), (ToolCallOutcome{"liber", true}));
    EXPECT_EQ(run(tool(c.method, peer.base() + "/book"), R"({"masa":4})", std::nullopt, c.lang), c.told);
    std::vector<njson> booked;
    njson slots;
    for (auto& r : peer.requests()) {
      if (r["path"] == "/book") booked.push_back(r);
      if (r["path"] == "/slots") slots = r;
    }
    ASSERT_EQ(booked.size(), c.served);
    // Proves the setup: the first /book request came in on the same connection as /slots.
    EXPECT_EQ(booked[0]["conn"], slots["conn"]) << "the tool's request went on the kept-alive connection";
  }
}

// Services that close kept-alive connections idle for 2.5 s (announcing
// nothing) or 2 s (announcing `Keep-Alive: timeout=2`), the close crossing
// the next request on the way, so that a request written on the connection
// after that limit is never read: a booking 20 ms before or after the limit
// is answered, and booked once.
TEST_F(HttpToolRun, ABookingAtTheServicesIdleLimitIsAnsweredAndBookedOnce) {
  const njson unannounced = {{"after_ms", 2500}, {"delay_ms", 150}, {"crossing", true}};
  const njson announced = {{"after_ms", 2000}, {"delay_ms", 150}, {"crossing", true}, {"announce_s", 2}};
  // idle is the limit less or plus 20 ms, so 2500 gives 2480 and 2520, and 2000 gives 1980 and
  // 2020.
  struct Case {
    std::string name;
    njson idle_close;
    std::chrono::milliseconds idle;
  } cases[] = {
      {"20 ms before 2.5 s", unannounced, 2480ms},
      {"20 ms after 2.5 s", unannounced, 2520ms},
      {"20 ms before an announced 2 s", announced, 1980ms},
      {"20 ms after an announced 2 s", announced, 2020ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider peer({.routes = {njson{{"method", "GET"}, {"path", "/slots"}, {"text", "liber"}},
                                  njson{{"method", "POST"}, {"path", "/book"}, {"text", "rezervat"}}},
                       .settings = {{"idle_close", c.idle_close}}});
    // Leaves a kept-alive connection behind. The idle time is counted from the moment this run
    // returns, so nothing slow may come between it and the sleep.
    EXPECT_EQ(run(tool(HttpMethod::GET, peer.base() + "/slots"), ""), (ToolCallOutcome{"liber", true}));
    // The booking's moment is the case's schedule.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + c.idle);
    EXPECT_EQ(run(tool(HttpMethod::POST, peer.base() + "/book"), R"({"masa":4})"), (ToolCallOutcome{"rezervat", true}));
    // Counts the bookings the service received, since the right answer alone would not reveal that
    // a second one went through.
    std::size_t booked = 0;
    for (auto& r : peer.requests()) booked += r["path"] == "/book";
    EXPECT_EQ(booked, 1u);
  }
}

// A service that reads the tool's request and never answers: the limit
// ends the wait. A GET only asked; a POST or PATCH, read whole, may have
// been carried out (a booking), and the model is told so, not to ask for it
// again unchecked; each went once.
TEST(HttpToolRunLimits, TimeOutAfterTheLimitedTime) {
  // The stall of 600000 ms is ten times the longest limit, so only the tool's own timeout can end
  // a wait. The peer serves all the cases, and its recorded requests add up across them.
  FakeProvider peer({.routes = {njson{{"path", "/slow"}, {"stall_ms", 600000}}}, .program = "recorder.py"});
  struct Case {
    HttpMethod method;
    std::uint32_t timeout_ms;
    // The limit after clamping, not the saved value: 0 fires after 1000 ms and 100000 after 60000
    // ms.
    std::chrono::milliseconds fires_after;
    std::string text;
    std::uint8_t lang = 0;
  };
  for (const Case& c :
       {Case{HttpMethod::GET, 0, 1000ms, "Serviciul nu a răspuns în 1000 ms."},
        Case{HttpMethod::GET, 100000, 60000ms, "Serviciul nu a răspuns în 60000 ms."},
        Case{HttpMethod::POST, 2000, 2000ms,
             "Serviciul nu a răspuns în 2000 ms; este posibil să fi fost executată; nu o repeta fără să verifici"},
        Case{HttpMethod::PATCH, 2000, 2000ms,
             "The service didn't respond within 2000 ms; it may have been carried out; don't repeat it without "
             "checking",
             1}}) {
    const std::string method(json::enum_text(c.method));
    SCOPED_TRACE(method + " " + std::to_string(c.timeout_ms));
    // Declared before the client, which keeps a pointer to it, so that it is destroyed after the
    // client. With this clock the 60 s case needs no real minute.
    runtime::ManualClock clock;
    runtime::Runtime rt;
    HttpClient client(HttpClientOptions{.clock = &clock});
    SecretVault vault = memory_vault();
    ToolDef t = tool(c.method, peer.base() + "/slow");
    t.timeout_ms = c.timeout_ms;
    const std::size_t before = peer.requests().size();
    auto task = rt.spawn(http_tool_run(rt, client, vault, t, R"({"masa":4})", std::nullopt, c.lang));
    // The request has to reach the peer and the timer has to be waiting before the clock moves.
    // Advancing earlier could end the wait before anything was sent, or start the limit from a
    // later moment.
    ASSERT_TRUE(peer.wait_for([&](const njson&) { return peer.requests().size() > before; }));
    ASSERT_TRUE(clock.wait_pending(1));
    // Stops 1 ms short of the limit, where the task must still be waiting; the last millisecond
    // then has to end it. This pins the limit exactly, from both sides.
    clock.advance(c.fires_after - 1ms);
    EXPECT_FALSE(task.is_finished());
    clock.advance(1ms);
    EXPECT_EQ(task.wait(), (ToolCallOutcome{c.text, false}));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back()["method"], method);
  }
}

TEST_F(HttpToolRun, UnreachableTextHoldsNeitherAddressNorSecret) {
  // Nothing answers on this port, so each run fails while connecting.
  testing::ReservedPort refusing;
  const std::string port = std::to_string(refusing.port());
  // Marked values are put in the URL's query, in a header and, below, in the arguments, as an
  // error text could leak any of them.
  ToolDef t = tool(HttpMethod::GET, "http://127.0.0.1:" + port + "/orders?token=SECRET");
  t.headers = {{"X-Key", "HEADERVALUE", false}};
  for (std::uint8_t lang : {0, 1}) {
    ToolCallOutcome out = run(t, R"({"q":"SECRET2"})", std::nullopt, lang);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.text.starts_with(lang == 0 ? "Nu am putut contacta serviciul: " : "Couldn't reach the service: "))
        << out.text;
    // "SECRET" also catches the argument "SECRET2", which contains it. The port is known only at
    // run time, so it is checked apart from this list.
    for (const char* hidden : {"SECRET", "HEADERVALUE", "127.0.0.1", "orders"})
      EXPECT_EQ(out.text.find(hidden), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find(port), std::string::npos) << out.text;
  }
}

}  // namespace
}  // namespace corvane::engine
