// Fallback chains: which backups a chain gets, the start on a backup when
// the primary can't be built, forward-only switches with their records and
// the observer, and the chain's text helpers.
#include <future>

#include "fallback/fallback_world.hpp"

namespace corvane {
namespace {

using namespace fallback_testing;
using S = PipelineStage;

// Keeps only the warnings logged under the fallback target, in log order, so records from other
// parts of the program can't upset the exact comparisons below.
std::vector<std::string> warnings(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.level == log::Level::warn && r.target == "corvane_lib::providers::fallback") out.push_back(r.text);
  return out;
}

// Uses the chain up: afterwards its last buildable link is the active one. Links that can't be
// built are missing from the result, since a switch passes over them.
std::vector<std::string> link_providers(World& w, std::shared_ptr<TtsFallbackChain> chain) {
  // Walks the chain to its end, one switch per link.
  std::vector<std::string> out{fallback_active_link(*chain).config.provider};
  for (;;) {
    // The index must be read afresh on each turn. A report for a link already left is answered
    // with the active link, so a fixed index would keep this loop going forever.
    auto next = w.runtime->block_on(fallback_switch_tts(chain, fallback_active_link(*chain).index,
                                                        app_error_new("provider", "down")));
    if (!next) break;
    out.push_back(next->config.provider);
  }
  return out;
}

TEST(FallbackChain, WhichBackupJoinsTheChain) {
  struct Case {
    const char* name;
    std::optional<StageConfig> backup;
    std::size_t links;
    std::size_t warnings;
  };
  // The whole configuration is compared, not just the provider: voice "v2" against "v1" gives two
  // links, an identical configuration gives one. A provider made of white space counts as no
  // backup, and neither case logs a warning.
  const Case cases[] = {
      {"no backup", std::nullopt, 1, 0},
      {"equal to the primary", cloud("elevenlabs", "m", "v1"), 1, 0},
      {"differs only in voice", cloud("elevenlabs", "m", "v2"), 2, 0},
      {"voice present on one side only", cloud("elevenlabs", "m"), 2, 0},
      {"blank provider", cloud(" \t", "m", "v2"), 1, 0},
      {"other provider", cloud("cartesia", "sonic-3"), 2, 0},
  };
  for (const Case& c : cases) {
    World w;
    // Both providers have a factory in every case, so a count of 1 comes from the rules for
    // joining the chain and not from a missing provider.
    w.tts("elevenlabs");
    w.tts("cartesia");
    log::Capture cap;
    StageFallbacks f;
    f.tts = c.backup;
    auto chain = w.runtime->block_on(
        fallback_build_tts_chain(*w.runtime, cloud("elevenlabs", "m", "v1"), f, false, 1, w.hub, w.context));
    ASSERT_TRUE(chain.ok()) << c.name;
    EXPECT_EQ(fallback_link_count(**chain), c.links) << c.name;
    EXPECT_EQ(warnings(cap).size(), c.warnings) << c.name;
    // Building with a working primary leaves it active and records no switch, even when a backup
    // has joined.
    EXPECT_EQ(fallback_active_link(**chain).index, 0u);
    EXPECT_TRUE(fallback_switches_snapshot(**chain).empty());
  }
}

TEST(FallbackChain, BackupMustServeTheAgentLanguage) {
  // Romanian agent: rime has no Romanian synthesis; an English agent keeps it.
  for (ChainLanguage lang : {ChainLanguage(0), ChainLanguage(1)}) {
    World w;
    w.tts("elevenlabs");
    w.tts("rime");
    log::Capture cap;
    StageFallbacks f;
    f.tts = cloud("rime", "mistv2");
    auto chain = w.runtime->block_on(
        fallback_build_tts_chain(*w.runtime, cloud("elevenlabs"), f, false, lang, w.hub, w.context));
    ASSERT_TRUE(chain.ok());
    if (lang == 0) {
      EXPECT_EQ(fallback_link_count(**chain), 1u);
      // A backup dropped for its language is reported, unlike the blank or duplicate one in the
      // test above.
      EXPECT_EQ(warnings(cap), std::vector<std::string>{"rezerva Tts (rime) nu are limba agentului; nu se folosește"});
    } else {
      EXPECT_EQ(link_providers(w, *chain), (std::vector<std::string>{"elevenlabs", "rime"}));
    }
  }

  struct Case {
    S stage;
    const char* provider;
    const char* model;
    ChainLanguage lang;
    bool ok;
  };
  // The answer depends on stage, provider and model together. For language 0, deepgram passes with
  // nova-3 but not with flux-general-multi, and sarvam is refused for both speech stages yet
  // accepted as a language model. Where nothing is known, as with language 9 or an unlisted
  // provider, the answer is yes.
  const Case cases[] = {
      {S::tts, "rime", "", 0, false},
      {S::tts, "deepgram", "aura-2", 0, false},
      {S::tts, "local_kokoro", "", 0, false},
      {S::tts, "sarvam", "", 0, false},
      {S::tts, "elevenlabs", "", 0, true},
      {S::stt, "sarvam", "", 0, false},
      {S::llm, "sarvam", "", 0, true},  // a language model is never refused for Romanian
      {S::stt, "deepgram", "flux-general-multi", 0, false},
      {S::stt, "deepgram", "flux-general-multi", 2, true},  // checked with "it"
      {S::stt, "deepgram", "nova-2-phonecall", 2, false},
      {S::stt, "deepgram", "nova-2-phonecall", 1, true},
      {S::stt, "deepgram", "nova-3", 0, true},
      {S::stt, "deepgram", "nova-2-phonecall", 9, true},  // no language code for an unknown language byte
      {S::tts, "rime", "", 1, true},
      {S::stt, "not_a_provider", "", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fallback_language_ok(c.stage, cloud(c.provider, c.model), c.lang), c.ok)
        << c.provider << " " << c.model << " lang " << int(c.lang);
  }
}

TEST(FallbackChain, LocalEngineIsTheLastBackupOfACloudPrimaryOnly) {
  {
    World w;
    w.tts("elevenlabs");
    w.tts("cartesia");
    w.tts("local_piper");
    StageFallbacks f;
    f.tts = cloud("cartesia");
    auto chain =
        w.runtime->block_on(fallback_build_tts_chain(*w.runtime, cloud("elevenlabs"), f, true, 0, w.hub, w.context));
    ASSERT_TRUE(chain.ok());
    // The order is primary, then the stage's own backup, then the local engine that the true flag
    // asks for.
    EXPECT_EQ(link_providers(w, *chain), (std::vector<std::string>{"elevenlabs", "cartesia", "local_piper"}));
    // The walk above left the chain on its last link, so this reads the local engine's
    // configuration: empty model, no voice.
    EXPECT_EQ(fallback_active_link(**chain).config, (StageConfig{StageKind::local, "local_piper", "", std::nullopt}));
  }
  {
    // A local primary gets no local backup.
    World w;
    w.llm("local_openai");
    // The last argument asks for a local engine, yet the count stays at 1 because the primary is
    // local already.
    auto chain = w.llm_chain(StageConfig{StageKind::local, "local_openai", "llama", std::nullopt}, std::nullopt, true);
    EXPECT_EQ(fallback_link_count(*chain), 1u);
  }
  {
    // The stage backup is already the local engine: no second link of it.
    World w;
    w.stt("deepgram");
    w.stt("local_whisper");
    StageFallbacks f;
    f.stt = StageConfig{StageKind::local, "local_whisper", "small", std::nullopt};
    auto chain = w.runtime->block_on(
        fallback_build_stt_chain(*w.runtime, cloud("deepgram", "nova-3"), f, true, 0, w.hub, w.context));
    ASSERT_TRUE(chain.ok());
    // The flag is on here too, so a local engine added without a look at the stage backup would
    // make this 3.
    EXPECT_EQ(fallback_link_count(**chain), 2u);
  }
}

TEST(FallbackChain, PrimaryWithoutKeyStartsOnTheBackup) {
  World w;
  w.llm("groq");
  log::Capture cap;
  // Anthropic has no registered factory here: its built-in object needs a key.
  auto chain = w.llm_chain(cloud("anthropic", "claude-x"), cloud("groq", "llama"));
  ASSERT_TRUE(chain);
  // The observer can only be attached once the chain exists, after the start on the backup has
  // already happened. That switch is therefore never told, and told stays 0; the snapshot is where
  // to find it.
  std::atomic<int> told{0};
  fallback_set_observer(*chain, [&](const FallbackSwitch&) { ++told; });

  auto active = fallback_active_link(*chain);
  EXPECT_EQ(active.index, 1u);
  EXPECT_EQ(active.config.provider, "groq");
  EXPECT_EQ(active.provider->provider_name(), "groq");
  // The primary's identity stays what was configured, even though the chain never ran on it.
  EXPECT_EQ(fallback_primary_identity(*chain), cloud("anthropic", "claude-x"));
  auto switches = fallback_switches_snapshot(*chain);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].from, cloud("anthropic", "claude-x"));
  EXPECT_EQ(switches[0].to, cloud("groq", "llama"));
  EXPECT_EQ(switches[0].code, "missing_key");
  EXPECT_EQ(switches[0].reason, "The key for Anthropic is missing");
  EXPECT_EQ(switches[0].stage, S::llm);
  // The manual clock isn't advanced in this test, so the time of the record can be compared
  // exactly.
  EXPECT_EQ(switches[0].at, w.clock.now());
  EXPECT_EQ(told, 0);
  const auto warned = warnings(cap);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("pasul Llm pornește pe rezervă (groq): The key for Anthropic is missing")) << warned[0];
}

TEST(FallbackChain, EveryLinkFailingGivesTheFirstError) {
  World w;
  // All three factories exist but return errors, so the build has to try each link in turn before
  // it gives up.
  w.llm("openai", app_error_new("unauthorized", "OpenAI refused the key."));
  w.llm("groq", app_error_new("network", "Can't connect to Groq."));
  w.llm("local_openai", app_error_new("invalid_input", "No address."));
  log::Capture cap;
  StageFallbacks f;
  f.llm = cloud("groq");
  auto chain = w.runtime->block_on(fallback_build_llm_chain(*w.runtime, cloud("openai"), f, true, 0, w.hub, w.context));
  ASSERT_FALSE(chain.ok());
  // The caller gets the primary's error whole, full stop included, and not that of the last link
  // tried: unauthorized rather than invalid_input. Only the two backups are logged, in chain
  // order.
  EXPECT_EQ(chain.error(), app_error_new("unauthorized", "OpenAI refused the key."));
  EXPECT_EQ(warnings(cap), (std::vector<std::string>{
                               "rezerva Llm (groq) indisponibilă: [network] Can't connect to Groq.",
                               "rezerva Llm (local_openai) indisponibilă: [invalid_input] No address.",
                           }));
}

TEST(FallbackChain, SwitchFromTheLastLinkChangesNothing) {
  World w;
  w.llm("openai");
  w.llm("groq");
  auto chain = w.llm_chain(cloud("openai"), cloud("groq"));
  std::atomic<int> told{0};
  fallback_set_observer(*chain, [&](const FallbackSwitch&) { ++told; });
  // The number is the index of the link that failed, not the one to go to: a failure of link 0
  // leads to link 1.
  auto first = w.runtime->block_on(fallback_switch_llm(chain, 0, app_error_new("provider", "Down.")));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index, 1u);
  auto none = w.runtime->block_on(fallback_switch_llm(chain, 1, app_error_new("provider", "Down again.")));
  // With no link after 1 the result is empty, and the active link, the records and the observer's
  // count all stay as the first switch left them.
  EXPECT_FALSE(none);
  EXPECT_EQ(fallback_active_link(*chain).index, 1u);
  EXPECT_EQ(fallback_switches_snapshot(*chain).size(), 1u);
  EXPECT_EQ(told, 1);
}

TEST(FallbackChain, UnbuildableLinkIsPassedAndNeverTriedAgain) {
  World w;
  w.llm("openai");
  w.llm("groq", app_error_new("missing_key", "The key for Groq is missing."));
  w.llm("local_openai");
  auto chain = w.llm_chain(cloud("openai", "gpt"), cloud("groq", "llama"), true);
  // Groq counts as a link although its factory will fail, because backups aren't built until a
  // switch needs them.
  ASSERT_EQ(fallback_link_count(*chain), 3u);
  EXPECT_EQ(w.build_count("groq"), 0);  // built lazily

  // The observer may call back into the chain: no lock is held.
  std::vector<FallbackSwitch> told;
  std::size_t seen_by_observer = 0;
  fallback_set_observer(*chain, [&](const FallbackSwitch& s) {
    told.push_back(s);
    // Reads the records from inside the callback. The value 1 expected below shows that the switch
    // is stored before the observer hears of it.
    seen_by_observer = fallback_switches_snapshot(*chain).size();
  });
  log::Capture cap;
  // Moves the clock away from the time the chain was built, so the check on the record's time
  // proves it was taken at the switch.
  w.clock.advance(3s);
  auto next = w.runtime->block_on(fallback_switch_llm(chain, 0, app_error_new("provider", "Boom. Details follow.")));
  ASSERT_TRUE(next);
  // One call goes from link 0 to link 2: link 1 is tried, fails to build and is passed within the
  // same switch.
  EXPECT_EQ(next->index, 2u);
  EXPECT_EQ(next->config.provider, "local_openai");
  EXPECT_EQ(w.build_count("groq"), 1);
  auto switches = fallback_switches_snapshot(*chain);
  // The skipped link leaves a warning but no record. The single record runs straight from openai
  // to local_openai, and its reason is just the first sentence of "Boom. Details follow."
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].from, cloud("openai", "gpt"));
  EXPECT_EQ(switches[0].to, (StageConfig{StageKind::local, "local_openai", "", std::nullopt}));
  EXPECT_EQ(switches[0].reason, "Boom");
  EXPECT_EQ(switches[0].code, "provider");
  EXPECT_EQ(switches[0].at, w.clock.now());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].to.provider, "local_openai");
  EXPECT_EQ(seen_by_observer, 1u);
  EXPECT_EQ(warnings(cap), (std::vector<std::string>{
                               "rezerva Llm (groq) indisponibilă: [missing_key] The key for Groq is missing.",
                               "pasul Llm trece pe rezervă: openai → local_openai (Boom)",
                           }));

  // A late report for link 0 or 1 answers the active link; the last link has
  // nothing after it. Link 1 is never built again.
  for (std::size_t f : {0u, 1u}) {
    auto again = w.runtime->block_on(fallback_switch_llm(chain, f, app_error_new("provider", "late")));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index, 2u);
  }
  // Link 2 is the active one, so this is a new failure and not a late report, and there is nowhere
  // left to go.
  EXPECT_FALSE(w.runtime->block_on(fallback_switch_llm(chain, 2, app_error_new("provider", "x"))));
  EXPECT_EQ(w.build_count("groq"), 1);
  EXPECT_EQ(fallback_switches_snapshot(*chain).size(), 1u);
  EXPECT_EQ(told.size(), 1u);
}

TEST(FallbackChain, TwoReportsOfOneFailureGiveOneSwitch) {
  World w;
  w.llm("openai");
  // The backup's build blocks (as a local model loading would) until released.
  std::promise<void> release;
  // A shared_future can be copied, so the factory holds its own copy; a plain future could only be
  // moved into it.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> backup_builds{0};
  auto script = std::make_shared<Script>();
  w.hub->register_llm("groq", [&, released, script](const ProviderContext&,
                                                    const StageConfig&) -> Result<std::shared_ptr<LanguageModel>> {
    // Counted before the wait, so the test can tell that a build has begun while it is still
    // blocked.
    ++backup_builds;
    released.wait();
    return std::shared_ptr<LanguageModel>(std::make_shared<ScriptedLlm>("groq", script));
  });
  auto chain = w.llm_chain(cloud("openai"), cloud("groq"));
  std::atomic<int> told{0};
  fallback_set_observer(*chain, [&](const FallbackSwitch&) { ++told; });

  // The chain and the message come in as parameters by value, which live in the coroutine's own
  // frame while the task runs. The result is reduced to the index of the link.
  auto report = [](std::shared_ptr<LlmFallbackChain> c, std::string msg) -> Async<std::optional<std::size_t>> {
    auto op = fallback_switch_llm(std::move(c), 0, app_error_new("provider", msg));
    auto next = co_await std::move(op);
    co_return next ? std::optional<std::size_t>(next->index) : std::nullopt;
  };
  auto a = w.runtime->spawn(report(chain, "first"));
  // The second report may start only once the first is inside the build. Otherwise either could
  // get there first, and the check that the reason is "first" would depend on timing.
  ASSERT_TRUE(eventually([&] { return backup_builds == 1; }));
  auto b = w.runtime->spawn(report(chain, "second"));
  // While the build runs, the active link is read without waiting.
  EXPECT_EQ(fallback_active_link(*chain).index, 0u);
  EXPECT_FALSE(b.is_finished());
  // Has to come before the two waits, since neither report can finish while the factory is
  // blocked.
  release.set_value();
  EXPECT_EQ(a.wait(), std::optional<std::size_t>(1));
  // The second report also names link 0, but by the time it is handled the chain has moved on, so
  // it gets link 1 without a build, a record or a call to the observer of its own.
  EXPECT_EQ(b.wait(), std::optional<std::size_t>(1));
  EXPECT_EQ(backup_builds, 1);
  auto switches = fallback_switches_snapshot(*chain);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].reason, "first");
  EXPECT_EQ(told, 1);
}

TEST(FallbackChain, ReplacingTheObserver) {
  World w;
  w.llm("openai");
  w.llm("groq");
  w.llm("local_openai");
  // Three links leave room for two switches, one with an observer in place and one after its
  // removal.
  auto chain = w.llm_chain(cloud("openai"), cloud("groq"), true);
  std::vector<std::string> told;
  fallback_set_observer(*chain, [&](const FallbackSwitch& s) { told.push_back("a:" + s.to.provider); });
  // Takes the place of the first observer instead of joining it, so no "a:" entry may appear.
  fallback_set_observer(*chain, [&](const FallbackSwitch& s) { told.push_back("b:" + s.to.provider); });
  ASSERT_TRUE(w.runtime->block_on(fallback_switch_llm(chain, 0, app_error_new("provider", "x"))));
  fallback_set_observer(*chain, nullptr);
  ASSERT_TRUE(w.runtime->block_on(fallback_switch_llm(chain, 1, app_error_new("provider", "y"))));
  EXPECT_EQ(told, std::vector<std::string>{"b:groq"});
  // Records are kept whether or not anyone observes: two switches here against one entry in told.
  EXPECT_EQ(fallback_switches_snapshot(*chain).size(), 2u);
}

TEST(FallbackText, ErrorFirstSentence) {
  // Exactly at the limit of 120 characters, which must come back unchanged; 130 characters are cut
  // to 120 and get an ellipsis.
  const std::string m120(120, 'a');
  struct Case {
    std::string message;
    std::string want;
  };
  // A full stop ends the sentence only before white space or at the end, so "1.5" stays whole.
  // Outer spaces and closing dots are removed, and if nothing is left the error's code,
  // "provider", is used. A first sentence of 125 characters is still cut to 120.
  const Case cases[] = {
      {"The model is overloaded. Try again later.", "The model is overloaded"},
      {std::string(130, 'x'), std::string(120, 'x') + "…"},
      {m120, m120},
      {"Version 1.5 failed", "Version 1.5 failed"},
      {"Ended...", "Ended"},
      {"  Spaced out.  ", "Spaced out"},
      {"", "provider"},
      {"  \n ", "provider"},
      {"...", "provider"},
      {std::string(125, 'z') + ". Second", std::string(120, 'z') + "…"},
      {"Ședința a eșuat. Din nou", "Ședința a eșuat"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_first_sentence(app_error_new("provider", c.message)), c.want) << c.message;
}

TEST(FallbackText, SentenceCutOffset) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  // The offset counts bytes up to and including the white space after the mark: "Bună ziua. "
  // gives 12, as ă takes two bytes. Zero means no place to cut, as with "Gata.", where nothing
  // follows the mark. A line break is enough by itself, and a no-break space counts as white
  // space.
  const Case cases[] = {
      {"Bună ziua. Cu ce", std::string("Bună ziua. ").size()},
      {"Costă 1.5 lei", 0},
      {"a\nb", 2},
      {"", 0},
      {"Da?  Sigur", 4},  // past the first space only
      {"Hm… bine", std::string("Hm… ").size()},
      {"Unu, doi; trei: patru! cinci", std::string("Unu, doi; trei: patru! ").size()},
      {"Fără semn la final", 0},
      {"Gata.", 0},
      {"Gata.\u00a0Apoi", std::string("Gata.\u00a0").size()},
  };
  for (const Case& c : cases) EXPECT_EQ(sentence_cut_offset(c.text), c.want) << c.text;
}

TEST(FallbackText, StageTimeoutError) {
  World w;  // English interface
  EXPECT_EQ(stage_timeout_error("openai"), app_error_new("timeout", "OpenAI didn't respond in time."));
  // An id without a known display name is put in the message as it stands, while "openai" becomes
  // "OpenAI".
  EXPECT_EQ(stage_timeout_error("acme_llm"), app_error_new("timeout", "acme_llm didn't respond in time."));
  // The text follows the interface language at the time of the call. World's destructor sets
  // Romanian again, so the changes here don't carry over into other tests.
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(stage_timeout_error("groq").message, "Groq nu a răspuns la timp.");
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(stage_timeout_error("groq").message, "Groq non ha risposto in tempo.");
  ui_language_set(UiLanguage::Es);
  EXPECT_EQ(stage_timeout_error("groq").message, "Groq no ha respondido a tiempo.");
}

}  // namespace
}  // namespace corvane
