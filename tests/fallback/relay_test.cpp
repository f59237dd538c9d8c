// The answer relay: the last link's own stream, the time limits while a
// backup remains, the continuation on the backup with the repeat skipped,
// what only a completing link contributes, the error a consumer sees, the
// consumer leaving; and the time-limited wait of single operations.
#include "fallback/fallback_world.hpp"

namespace corvane {
namespace {

using namespace fallback_testing;

const std::string kNoteRo =
    "[Notă de sistem: răspunsul tău de mai sus s-a întrerupt din cauza unei probleme tehnice; clientul l-a auzit deja "
    "în întregime. Continuă răspunsul exact de unde a rămas, fără să repeți nimic din el și fără să pomenești "
    "întreruperea.]";

std::vector<std::string> infos(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.level == log::Level::info && r.target == "corvane_lib::providers::fallback") out.push_back(r.text);
  return out;
}

// The roles and texts of a request's messages, one line each.
std::vector<std::string> messages(const ChatRequest& r) {
  std::vector<std::string> out;
  for (const auto& m : r.messages) out.push_back(std::to_string(int(m.role)) + ": " + m.content);
  return out;
}

const std::vector<std::string> kBaseMessages = {"0: Be brief.", "1: salut"};

// A chain of openai/gpt (primary) and groq/llama (backup, the last link).
struct TwoLinks : World {
  std::shared_ptr<Script> primary = llm("openai");
  std::shared_ptr<Script> backup = llm("groq");
  std::shared_ptr<LlmFallbackChain> chain = llm_chain(cloud("openai", "gpt"), cloud("groq", "llama"));
};

TEST(FallbackRelay, LastLinkHandsOverTheProvidersOwnStream) {
  World w;
  auto script = w.llm("openai");
  auto chain = w.llm_chain(cloud("openai", "gpt"), std::nullopt);
  auto a = w.answer(chain, hello_request());
  Call& call = script->call(0);
  EXPECT_EQ(call.request.model, "gpt");
  EXPECT_EQ(messages(call.request), kBaseMessages);
  // No time limit: nothing waits on the clock, and a long wait cuts nothing.
  EXPECT_EQ(w.clock.pending(), 0u);
  w.clock.advance(60s);
  EXPECT_TRUE(call.waited_for());
  auto feed = call.stream({text("Bu"), text("nă ziua. Cu")});
  ASSERT_TRUE(a.items->wait_items(2));
  w.clock.advance(60s);
  feed.try_send(tool_start("c1", "book", 0));
  feed.try_send(turn_content("t"));
  feed.try_send(finished(StopReason::ToolCalls));
  feed.close();
  ASSERT_TRUE(a.items->wait_end());
  EXPECT_EQ(a.items->lines(), (std::vector<std::string>{"text: Bu", "text: nă ziua. Cu", "tool: c1 book #0",
                                                         "turn: t", "done: 1"}));

  // The provider's refusal is the answer's own error.
  auto b = w.answer(chain, hello_request());
  script->call(1).fail(app_error_new("unauthorized", "OpenAI refused the key."));
  ASSERT_TRUE(b.items->wait_end());
  EXPECT_EQ(b.items->start_error, app_error_new("unauthorized", "OpenAI refused the key."));
  EXPECT_TRUE(b.items->items().empty());
}

TEST(FallbackRelay, SlowStartMovesToTheBackupForGood) {
  TwoLinks w;
  auto a = w.answer(w.chain, hello_request());
  Call& slow = w.primary->call(0);
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(7s);
  EXPECT_EQ(w.backup->count(), 0u);
  w.clock.advance(1s);
  Call& backup = w.backup->call(0);
  EXPECT_EQ(backup.request.model, "llama");
  EXPECT_EQ(messages(backup.request), kBaseMessages);
  // The primary's start was given up: its late answer finds nobody.
  EXPECT_TRUE(eventually([&] { return !slow.waited_for(); }));
  backup.complete({text("Salut! "), text("Cu ce vă ajut?"), finished()});
  ASSERT_TRUE(a.items->wait_end());
  EXPECT_EQ(a.items->lines(), (std::vector<std::string>{"text: Salut! ", "text: Cu ce vă ajut?", "done: 0"}));

  auto switches = fallback_switches_snapshot(*w.chain);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].code, "timeout");
  EXPECT_EQ(switches[0].reason, "OpenAI didn't respond in time");
  EXPECT_EQ(fallback_active_link(*w.chain).index, 1u);

  // The next answer of the call starts on the backup, its own stream.
  auto b = w.answer(w.chain, hello_request());
  w.backup->call(1).complete({text("Da."), finished()});
  ASSERT_TRUE(b.items->wait_end());
  EXPECT_EQ(b.items->lines(), (std::vector<std::string>{"text: Da.", "done: 0"}));
  EXPECT_EQ(w.primary->count(), 1u);
}

TEST(FallbackRelay, FirstRecordLimitRunsFromTheRequest) {
  // The stream starts after 5 s and its first record would come 4 s later:
  // the 8 s from the request pass first.
  TwoLinks w;
  auto a = w.answer(w.chain, hello_request());
  Call& call = w.primary->call(0);
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(5s);
  auto feed = call.stream({});
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(3s);
  Call& backup = w.backup->call(0);
  // Nothing was forwarded: the backup gets the request as it was.
  EXPECT_EQ(messages(backup.request), kBaseMessages);
  EXPECT_TRUE(eventually([&] { return feed.receiver_closed(); }));
  backup.complete({text("Bună ziua."), finished()});
  ASSERT_TRUE(a.items->wait_end());
  EXPECT_EQ(a.items->lines(), (std::vector<std::string>{"text: Bună ziua.", "done: 0"}));
  auto switches = fallback_switches_snapshot(*w.chain);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].at - w.clock.now(), 0s);
}

TEST(FallbackRelay, StallContinuesOnTheBackupWithoutRepeating) {
  EXPECT_EQ(kFallbackTimings.first_record, 8s);
  EXPECT_EQ(kFallbackTimings.between_records, 6s);
  EXPECT_EQ(kFallbackTimings.speech_operation, 4s);
  TwoLinks w;
  log::Capture cap;
  auto a = w.answer(w.chain, hello_request());
  // One record: once its piece is out, the relay has taken it and counts
  // the limit between records from it.
  auto feed = w.primary->call(0).stream({text("Bună ziua. Cu ce")});
  ASSERT_TRUE(a.items->wait_items(1));
  EXPECT_EQ(a.items->lines(), std::vector<std::string>{"text: Bună ziua. "});
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(5s);
  EXPECT_EQ(w.backup->count(), 0u);
  w.clock.advance(1s);

  Call& backup = w.backup->call(0);
  auto want = kBaseMessages;
  want.push_back("2: Bună ziua.");
  want.push_back("1: " + kNoteRo);
  EXPECT_EQ(messages(backup.request), want);
  EXPECT_EQ(backup.request.model, "llama");
  backup.complete({text("Bună ziua! "), text("Vă pot ajuta cu o programare?"), finished()});
  ASSERT_TRUE(a.items->wait_end());
  EXPECT_EQ(a.items->lines(), (std::vector<std::string>{"text: Bună ziua. ", "text: Vă pot ajuta cu o programare?",
                                                         "done: 0"}));
  EXPECT_TRUE(feed.receiver_closed());
  EXPECT_EQ(infos(cap), (std::vector<std::string>{"răspunsul începuse (11 caractere rostite); rezerva îl continuă",
                                                  "răspuns continuat pe rezervă: sar o propoziție deja rostită"}));
  auto switches = fallback_switches_snapshot(*w.chain);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].code, "timeout");
}

TEST(FallbackRelay, SkipRuleAfterAContinuation) {
  struct Case {
    const char* name;
    std::vector<LlmStreamItem> backup;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"punctuation only is skipped, two letters are sent and end the rule",
       {text("... "), text("Zi. "), text("Bună ziua! "), finished()},
       {"text: Bună ziua. ", "text: Zi. ", "text: Bună ziua! ", "done: 0"}},
      {"repeats are skipped until a new piece",
       {text("Bună "), text("ziua! "), text("BUNĂ ZIUA. "), text("Ce doriți? "), text("Bună ziua."), finished()},
       {"text: Bună ziua. ", "text: Ce doriți? ", "text: Bună ziua.", "done: 0"}},
      {"the rest after the last cut is the last piece, skipped when a repeat",
       {text("Bună ziua"), finished()},
       {"text: Bună ziua. ", "done: 0"}},
  };
  for (const Case& c : cases) {
    TwoLinks w;
    auto a = w.answer(w.chain, hello_request());
    w.primary->call(0).complete({text("Bună ziua. "), app_error_new("provider", "Broken.")});
    w.backup->call(0).complete(c.backup);
    ASSERT_TRUE(a.items->wait_end()) << c.name;
    EXPECT_EQ(a.items->lines(), c.want) << c.name;
  }
}

TEST(FallbackRelay, ToolCallsAndTurnContentOnlyFromTheCompletingLink) {
  struct Case {
    const char* name;
    std::vector<LlmStreamItem> primary;
    std::vector<LlmStreamItem> backup;
    std::vector<std::string> want;
    bool note;
  };
  const Case cases[] = {
      {"tool calls of the failed link are lost",
       {tool_start("a", "hangup", 0), tool_args("{\"x\":", 0), app_error_new("provider", "Broken.")},
       {text("Programez. "), tool_start("b", "book", 0), tool_args("{}", 0), text("Gata"),
        finished(StopReason::ToolCalls)},
       {"text: Programez. ", "text: Gata", "tool: b book #0", "args: {} #0", "done: 1"},
       false},
      {"turn content after a continuation is dropped",
       {text("Salut. "), app_error_new("provider", "Broken.")},
       {text("Ce faceți? "), turn_content("b"), finished()},
       {"text: Salut. ", "text: Ce faceți? ", "done: 0"},
       true},
      {"turn content of a backup that said everything is kept",
       {turn_content("a"), app_error_new("provider", "Broken.")},
       {text("Salut."), turn_content("b"), finished()},
       {"text: Salut.", "turn: b", "done: 0"},
       false},
      {"a stream ending without its end record is complete",
       {app_error_new("provider", "Broken.")},
       {text("Salut. "), text("Pa")},
       {"text: Salut. ", "text: Pa", "done: 0"},
       false},
  };
  for (const Case& c : cases) {
    TwoLinks w;
    auto a = w.answer(w.chain, hello_request());
    w.primary->call(0).complete(c.primary);
    Call& backup = w.backup->call(0);
    EXPECT_EQ(backup.request.messages.size(), kBaseMessages.size() + (c.note ? 2 : 0)) << c.name;
    backup.complete(c.backup);
    ASSERT_TRUE(a.items->wait_end()) << c.name;
    EXPECT_EQ(a.items->lines(), c.want) << c.name;
  }
}

TEST(FallbackRelay, TheFirstFailureIsWhatTheConsumerSees) {
  TwoLinks w;
  auto a = w.answer(w.chain, hello_request());
  w.primary->call(0).complete({text("Unu. "), app_error_new("provider", "The model returned an error: boom")});
  // The backup, the last link, ends with its reader's silence error.
  w.backup->call(0).complete({text("Doi. "), app_error_new("timeout", "Groq stopped sending.")});
  ASSERT_TRUE(a.items->wait_end());
  EXPECT_EQ(a.items->lines(), (std::vector<std::string>{"text: Unu. ", "text: Doi. ",
                                                         "error: [provider] The model returned an error: boom"}));
  EXPECT_EQ(fallback_switches_snapshot(*w.chain).size(), 1u);
}

TEST(FallbackRelay, ChainMovedByAnotherTask) {
  TwoLinks w;
  auto a = w.answer(w.chain, hello_request());
  auto feed = w.primary->call(0).stream({text("Hola. ")});
  ASSERT_TRUE(a.items->wait_items(1));
  // The speaking task found the chain's trouble first.
  auto moved = w.runtime->block_on(fallback_switch_llm(w.chain, 0, app_error_new("network", "Can't connect.")));
  ASSERT_TRUE(moved);
  feed.try_send(app_error_new("provider", "Primary failed."));
  // The relay's own report finds the chain moved: it goes on there,
  // without a second record.
  Call& backup = w.backup->call(0);
  EXPECT_EQ(backup.request.messages.size(), kBaseMessages.size() + 2);
  backup.fail(app_error_new("network", "Can't connect to Groq."));
  ASSERT_TRUE(a.items->wait_end());
  EXPECT_EQ(a.items->lines(), (std::vector<std::string>{"text: Hola. ", "error: [provider] Primary failed."}));
  auto switches = fallback_switches_snapshot(*w.chain);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].reason, "Can't connect");
}

TEST(FallbackRelay, ConsumerLeavingEndsTheRelayWithoutASwitch) {
  for (bool streaming : {true, false}) {
    TwoLinks w;
    auto a = w.answer(w.chain, hello_request());
    Call& call = w.primary->call(0);
    std::optional<rt::Sender<LlmStreamItem>> feed;
    if (streaming) {
      feed = call.stream({text("Salut. ")});
      ASSERT_TRUE(a.items->wait_items(1));
    }
    ASSERT_TRUE(w.clock.wait_pending(1));  // the relay waits under its limit
    a.consumer.abort();
    // The provider's side learns it: its stream or its start is dropped.
    if (streaming) {
      EXPECT_TRUE(eventually([&] { return feed->receiver_closed(); }));
    } else {
      EXPECT_TRUE(eventually([&] { return !call.waited_for(); }));
    }
    EXPECT_TRUE(eventually([&] { return w.clock.pending() == 0; }));
    w.clock.advance(30s);
    EXPECT_EQ(w.backup->count(), 0u);
    EXPECT_TRUE(fallback_switches_snapshot(*w.chain).empty());
    EXPECT_EQ(fallback_active_link(*w.chain).index, 0u);
  }
}

Async<std::optional<LlmStreamItem>> receive(LlmEventStream* stream) {
  auto op = stream->recv();
  co_return co_await std::move(op);
}

TEST(FallbackRelay, RecordsWaitingForABusyConsumerAreNoStall) {
  // The relay reads the provider's records when the consumer asks for the
  // next piece: the limit between records runs from each record taken.
  TwoLinks w;
  auto started = w.runtime->block_on(fallback_llm_stream(w.chain, hello_request()));
  ASSERT_TRUE(started.ok());
  LlmEventStream stream = std::move(started).value();
  // Nothing is asked of the provider before the first receive.
  EXPECT_EQ(w.primary->count(), 0u);
  auto first = w.runtime->spawn(receive(&stream));
  auto feed = w.primary->call(0).stream({text("Bună ziua. ")});
  std::optional<LlmStreamItem> piece = first.wait();
  ASSERT_TRUE(piece);
  EXPECT_EQ(lines({*piece}), std::vector<std::string>{"text: Bună ziua. "});

  // The consumer is busy for 10 s while the rest of the answer comes.
  feed.try_send(text("Cu ce vă ajut?"));
  feed.try_send(finished());
  feed.close();
  w.clock.advance(10s);
  std::vector<LlmStreamItem> rest;
  while (auto item = w.runtime->spawn(receive(&stream)).wait()) rest.push_back(std::move(*item));
  EXPECT_EQ(lines(rest), (std::vector<std::string>{"text: Cu ce vă ajut?", "done: 0"}));
  EXPECT_EQ(w.backup->count(), 0u);
  EXPECT_TRUE(fallback_switches_snapshot(*w.chain).empty());
}

Async<int> slow_value(rt::Clock& clock, std::shared_ptr<std::atomic<bool>> done) {
  auto sleep = rt::sleep_for(clock, 5s);
  co_await std::move(sleep);
  *done = true;
  co_return 42;
}

TEST(FallbackAwait, DeadlineCancelsTheOperation) {
  World w;
  {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto waiting = w.runtime->spawn(fallback_await_with_deadline(*w.runtime, 4s, slow_value(w.clock, done)));
    ASSERT_TRUE(w.clock.wait_pending(2));  // the operation's sleep and the deadline
    w.clock.advance(3999ms);
    EXPECT_FALSE(waiting.is_finished());
    w.clock.advance(1ms);
    EXPECT_EQ(waiting.wait(), std::nullopt);
    // The operation was cancelled: its timer is gone and it never finishes.
    EXPECT_TRUE(eventually([&] { return w.clock.pending() == 0; }));
    w.clock.advance(5s);
    EXPECT_FALSE(*done);
  }
  {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto waiting =
        w.runtime->spawn(fallback_await_with_deadline(*w.runtime, std::nullopt, slow_value(w.clock, done)));
    ASSERT_TRUE(w.clock.wait_pending(1));
    w.clock.advance(4s);
    EXPECT_FALSE(waiting.is_finished());
    w.clock.advance(1s);
    EXPECT_EQ(waiting.wait(), std::optional<int>(42));
  }
  {
    // A result that comes first is returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto waiting = w.runtime->spawn(fallback_await_with_deadline(*w.runtime, 6s, slow_value(w.clock, done)));
    ASSERT_TRUE(w.clock.wait_pending(2));
    w.clock.advance(5s);
    EXPECT_EQ(waiting.wait(), std::optional<int>(42));
    EXPECT_TRUE(eventually([&] { return w.clock.pending() == 0; }));
  }
}

}  // namespace
}  // namespace corvane
