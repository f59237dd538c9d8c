// Round-trip property over filled-in records: whatever the program builds is
// written and read back unchanged, through text and through a general value,
// and writing again gives the same text.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane {
namespace {

// Builds records with random contents from one seeded engine. Since every draw advances that
// engine, adding, removing or moving a draw changes all later values for the same seed. Records
// are filled with braces, which evaluate their arguments from left to right, so the draws keep a
// fixed order there.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  bool coin() { return pick(2) == 0; }
  // Gives an index from 0 to n - 1. `n` must be at least 1, because n - 1 would wrap around for 0.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // Returns each end of the range about a third of the time, as plain random bits would almost
  // never hit 0 or 4294967295.
  std::uint32_t u32() {
    switch (pick(3)) {
      case 0: return 0;
      case 1: return 4294967295u;
      default: return static_cast<std::uint32_t>(rng_());
    }
  }
  // Joins two 32-bit draws. The cast comes before the shift because shifting a 32-bit type by 32
  // is undefined. About half of the results are negative.
  std::int64_t i64() { return static_cast<std::int64_t>((std::uint64_t(rng_()) << 32) | rng_()); }
  // Any finite float: random bits, infinities and NaN thrown away.
  float f32() {
    // Draws again when all eight exponent bits are set, about once in 256 tries. NaN would also
    // break the comparison, as it is not equal to itself.
    for (;;) {
      std::uint32_t bits = static_cast<std::uint32_t>(rng_());
      float f;
      // Copying the bytes reinterprets the bits without breaking the aliasing rules, which a
      // pointer cast would do.
      std::memcpy(&f, &bits, sizeof f);
      // One result in four is 0, 1 or 2, so that whole numbers stored as floats are covered too;
      // random bits seldom give them.
      if (std::isfinite(f)) return pick(4) == 0 ? static_cast<float>(pick(3)) : f;
    }
  }
  double f64() {
    for (;;) {
      std::uint64_t bits = (std::uint64_t(rng_()) << 32) | rng_();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) return d;
    }
  }
  // Valid UTF-8 with the characters writers must escape.
  std::string text() {
    // The quote, the backslash and the control characters need escaping, the accented letters and
    // the emoji take several bytes, and the brackets and `null` would be taken for structure if a
    // string lost its quotes.
    static const char* const parts[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f",
                                        "ș", "ț", "…", "€", "😀", "{", "}", "[", "]", ",", ":", "null"};
    std::string s;
    // Joins up to five parts; pick(6) gives 0 once in six, so empty strings occur as well.
    for (std::size_t n = pick(6); n > 0; --n) s += parts[pick(std::size(parts))];
    return s;
  }
  template <class E>
  E en() {
    // Uses the index as the enumerator's value, so each enum drawn here has to be numbered from 0
    // without gaps and have one word per enumerator.
    return static_cast<E>(pick(json::enum_words<E>().size()));
  }
  // Empty half of the time, and then `make` is not called and draws nothing. T cannot be deduced
  // from the callable, so callers name it.
  template <class T, class F>
  std::optional<T> maybe(F make) {
    if (coin()) return std::nullopt;
    return make();
  }
  template <class F>
  auto list(F make) {
    // The element type follows from what `make` returns. Lists hold up to three elements, which
    // keeps nested records small and includes the empty list.
    std::vector<decltype(make())> v;
    for (std::size_t n = pick(4); n > 0; --n) v.push_back(make());
    return v;
  }
  std::vector<std::string> texts() {
    return list([&] { return text(); });
  }

  StageConfig stage() {
    return StageConfig{en<StageKind>(), text(), text(), maybe<std::string>([&] { return text(); })};
  }
  ToolPreamble preamble() { return ToolPreamble{en<PreambleMode>(), texts()}; }
  ToolDef tool() {
    // The braces fill the first seven fields by position; the rest are set by name below.
    ToolDef t{text(), en<ToolKind>(), text(), text(), coin(), en<HttpMethod>(), text()};
    t.headers = list([&] { return ToolHeader{text(), text(), coin()}; });
    t.params = list([&] { return ToolParam{text(), en<ToolParamType>(), text(), coin(), texts()}; });
    t.timeout_ms = u32();
    t.preamble = preamble();
    return t;
  }
  AgentMcpServer link() { return AgentMcpServer{text(), coin(), texts(), preamble()}; }
  // Sets the fields by name, so one added to the record later keeps its default here and goes
  // untested until it gets a line of its own.
  AgentAdvanced advanced() {
    AgentAdvanced a;
    a.vad_sensitivity = f32();
    a.vad_custom = coin();
    a.max_duration_s = u32();
    a.silence_timeout_s = u32();
    a.goodbye_message = text();
    a.interruptible = coin();
    a.caller_speaks_first = coin();
    a.agent_can_hangup = coin();
    a.transfer_enabled = coin();
    a.transfer_number = maybe<std::string>([&] { return text(); });
    a.voicemail_detection = coin();
    a.dtmf_enabled = coin();
    a.response_delay = coin();
    a.inactivity_prompt = coin();
    a.noise_reduction = coin();
    a.stt_tuning.vocabulary = list([&] { return SttTerm{text(), maybe<float>([&] { return f32(); })}; });
    a.stt_tuning.denoise = coin();
    a.ambient_sound = maybe<std::string>([&] { return text(); });
    a.opening = maybe<OpeningMode>([&] { return en<OpeningMode>(); });
    a.greeting_morning_until = text();
    a.greeting_day_until = text();
    a.caller_memory = CallerMemory{coin(), u32(), en<MemoryScope>(), u32()};
    a.place_lookup = coin();
    a.inactivity_after_s = u32();
    a.llm_temperature = f32();
    // A reference, so the assignments below land in the record that is returned.
    auto& c = a.conversation;
    c.greeting_barge = en<GreetingBarge>();
    c.fillers_for_tools = coin();
    c.fillers_for_replies = coin();
    c.filler_after_ms = u32();
    c.filler_phrases = texts();
    c.tool_filler_phrases = texts();
    c.typing_sound = coin();
    c.dictation_patience = en<DictationPatience>();
    c.search_preamble = preamble();
    c.places_preamble = preamble();
    a.hangup_when = text();
    a.closing_phrases = texts();
    a.tts_speed = f32();
    return a;
  }
  AgentInput agent() {
    AgentInput a;
    a.name = text();
    a.description = text();
    a.status = en<AgentStatus>();
    a.color = en<AgentColor>();
    a.first_message = text();
    a.prompt = text();
    a.language = en<AgentLanguage>();
    a.languages = list([&] {
      return LanguageProfile{en<AgentLanguage>(), stage(), stage(), text(), text(), texts(), texts(), text()};
    });
    a.stt = stage();
    a.llm = stage();
    a.tts = stage();
    a.fallback_local = coin();
    a.fallbacks.stt = maybe<StageConfig>([&] { return stage(); });
    a.fallbacks.llm = maybe<StageConfig>([&] { return stage(); });
    a.fallbacks.tts = maybe<StageConfig>([&] { return stage(); });
    a.tools = list([&] { return tool(); });
    a.webhooks = AgentWebhooks{maybe<std::string>([&] { return text(); }), maybe<std::string>([&] { return text(); }),
                               maybe<std::string>([&] { return text(); }),
                               WebhookFields{coin(), coin(), coin(), coin(), coin(), coin()}};
    a.advanced = advanced();
    a.privacy = AgentPrivacy{coin(), maybe<std::uint32_t>([&] { return u32(); }), coin(), coin(), coin()};
    a.knowledge_doc_ids = texts();
    a.knowledge_access = list([&] { return KnowledgeRule{en<KnowledgeNodeKind>(), text(), coin()}; });
    a.mcp_servers = list([&] { return link(); });
    a.after_call = AfterCall{coin(), maybe<StageConfig>([&] { return stage(); }), text(),
                             list([&] { return link(); }), coin()};
    return a;
  }
  McpServerConfig server() {
    // Shared by `env` and `headers`, which hold the same kind of entry.
    auto kv = [&] { return McpKeyValue{text(), text(), coin()}; };
    return McpServerConfig{text(), en<McpTransport>(), text(), text(), texts(),
                           maybe<std::string>([&] { return text(); }), list(kv), en<McpAuthKind>(), text(),
                           list(kv), u32(), coin()};
  }
  McpToolInfo mcp_tool() {
    // Gives a hint one of three states: unset, true or false.
    auto hint = [&] { return maybe<bool>([&] { return coin(); }); };
    return McpToolInfo{text(), maybe<std::string>([&] { return text(); }), text(), text(),
                       list([&] { return McpToolParam{text(), text(), text(), coin()}; }), text(), hint(), hint(),
                       hint(), hint()};
  }
  PriceRate rate() { return PriceRate{text(), text(), en<PipelineStage>(), en<PriceUnit>(), f64()}; }

 private:
  std::mt19937 rng_;
};

// Checks one record along both paths, text and general value. T needs `==`. A failed ASSERT leaves
// only this helper, so callers that want to stop must look at HasFailure themselves.
template <class T>
void expect_round_trip(const T& rec) {
  const std::string text = json::to_text(rec);
  auto from_text = json::read_text<T>(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().message << "\n" << text;
  EXPECT_TRUE(*from_text == rec) << text;
  EXPECT_EQ(json::to_text(*from_text), text);
  // Through a general value: the same record, and its text parses to the
  // same value.
  const json::Value value = json::to_value(rec);
  // Reads straight from the value in memory, so this path does not depend on the text writer.
  auto from_value = json::read_value<T>(value);
  ASSERT_TRUE(from_value.ok()) << from_value.error().message << "\n" << json::dump(value);
  EXPECT_TRUE(*from_value == rec) << json::dump(value);
  auto reparsed = json::parse(text);
  ASSERT_TRUE(reparsed.ok());
  // Goes through T again before comparing, because a float is widened in the general value: 0.6 in
  // the text would be about 0.60000002 there. Reading into the record narrows it and to_value
  // widens it the same way, so both dumps agree.
  EXPECT_EQ(json::dump(json::to_value(*json::read_value<T>(*reparsed))), json::dump(value));
}

TEST(RoundTrip, FilledRecordsComeBackUnchanged) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    Gen g(seed);
    expect_round_trip(g.agent());
    expect_round_trip(g.server());
    expect_round_trip(g.mcp_tool());
    expect_round_trip(g.rate());
    // Two tools in a row check that a list works as the outermost element, not only inside a
    // record.
    expect_round_trip(std::vector<ToolDef>{g.tool(), g.tool()});
    TestStartRequest req{g.maybe<std::string>([&] { return g.text(); }), g.maybe<AgentInput>([&] { return g.agent(); }),
                         g.coin(), g.maybe<std::string>([&] { return g.text(); })};
    expect_round_trip(req);
    expect_round_trip(AfterCallProbeRequest{g.text(), g.agent()});
    // Stops at the first failing seed, whose number the trace shows, instead of repeating long
    // dumps for later ones.
    if (HasFailure()) return;
  }
}

// The stored record keeps the input's 21 keys at its top level next to four of its own, 25 in all.
// Reading it as AgentInput works because unknown keys are skipped.
TEST(RoundTrip, StoredRecordOfAnAgentReadsBackAsItsInput) {
  for (unsigned seed = 1; seed <= 50; ++seed) {
    Gen g(seed);
    AgentRecord rec{g.text(), g.agent(), g.en<EngineMode>(), g.i64(), g.i64()};
    const std::string text = json::to_text(rec);
    auto input = json::read_text<AgentInput>(text);
    ASSERT_TRUE(input.ok()) << input.error().message;
    EXPECT_TRUE(*input == rec.input) << seed;
    // The value form holds the same 25 keys (its floats are widened, so
    // only the keys are compared).
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok());
    const json::Value value = json::to_value(rec);
    ASSERT_EQ(parsed->size(), 25u);
    ASSERT_EQ(value.size(), 25u);
    // With equal sizes, finding each key of one side in the other proves that the key sets are the
    // same.
    for (auto it = parsed->begin(); it != parsed->end(); ++it) EXPECT_TRUE(value.contains(it.key())) << it.key();
    EXPECT_EQ(value["created_at"], rec.created_at);
    EXPECT_EQ(value["mode"], std::string(json::enum_text(rec.mode)));
  }
}

// One column text carries the advanced settings together with the after-call settings and the
// fallbacks. Each is read back from the same text, and the AgentAdvanced reader has to pass over
// the keys that are not its own.
TEST(RoundTrip, AdvancedColumnReadsBackWithItsAfterCall) {
  for (unsigned seed = 1; seed <= 50; ++seed) {
    Gen g(seed);
    const AgentInput agent = g.agent();
    const std::string column = agent_advanced_column_text(agent);
    auto advanced = json::read_text<AgentAdvanced>(column);
    ASSERT_TRUE(advanced.ok()) << advanced.error().message;
    EXPECT_TRUE(*advanced == agent.advanced) << seed;
    EXPECT_TRUE(after_call_from_advanced_text(column) == agent.after_call) << seed;
    auto parsed = json::parse(column);
    ASSERT_TRUE(parsed.ok());
    // The fallbacks sit under their own key, so they are picked out of the parsed column and read
    // from a value.
    auto fallbacks = json::read_value<StageFallbacks>((*parsed)["fallbacks"]);
    ASSERT_TRUE(fallbacks.ok());
    EXPECT_TRUE(*fallbacks == agent.fallbacks) << seed;
  }
}

}  // namespace
}  // namespace corvane
