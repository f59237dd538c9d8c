/*
 * Keeps a stage running when its provider fails by holding an ordered chain of links: the primary,
 * a configured backup and a local engine. fallback_chain_links chooses the links, and the chain
 * builder builds providers in that order until one works. Later, fallback_switch takes the index
 * of the failed link, builds the next usable link on the blocking pool, makes it active and tells
 * the observer. Movement is forward: links before the active one aren't tried again. mu_ guards
 * the links, the active index and the switch list, switching_ serializes switches across
 * suspension points, and observer_mu_ guards the observer alone.
 */
#include "providers/fallback.hpp"

#include <exception>
#include <utility>

#include "base/log.hpp"
#include "providers/factories.hpp"
#include "providers/ids.hpp"
#include "providers/texts.hpp"
#include "providers/voice/deepgram_hint.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kStageTimeout, "providers/fallback.stage_timeout",
             "{} nu a răspuns la timp.",
             "{} didn't respond in time.",
             "{} non ha risposto in tempo.",
             "{} no ha respondido a tiempo.");
}  // namespace texts

namespace {

constexpr std::string_view kLog = "providers/fallback";

std::string_view stage_word(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::stt: return "Stt";
    case PipelineStage::llm: return "Llm";
    case PipelineStage::tts: return "Tts";
  }
  return "Stt";
}

std::string_view local_engine(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::stt: return "local_whisper";
    case PipelineStage::llm: return "local_openai";
    case PipelineStage::tts: return "local_piper";
  }
  return "local_whisper";
}

// Maps an interface type to its stage and build function, so the chain templates are written once.
// The primary template has no definition, which makes any other type a compile error.
template <class P>
struct StageOf;
template <>
struct StageOf<SpeechToText> {
  static constexpr PipelineStage stage = PipelineStage::stt;
  static Result<std::shared_ptr<SpeechToText>> build(const ProviderHub& hub, const ProviderContext& ctx,
                                                     const StageConfig& c) {
    return stt_provider_build(hub, ctx, c);
  }
};
template <>
struct StageOf<LanguageModel> {
  static constexpr PipelineStage stage = PipelineStage::llm;
  static Result<std::shared_ptr<LanguageModel>> build(const ProviderHub& hub, const ProviderContext& ctx,
                                                      const StageConfig& c) {
    return llm_provider_build(hub, ctx, c);
  }
};
template <>
struct StageOf<TextToSpeech> {
  static constexpr PipelineStage stage = PipelineStage::tts;
  static Result<std::shared_ptr<TextToSpeech>> build(const ProviderHub& hub, const ProviderContext& ctx,
                                                     const StageConfig& c) {
    return tts_provider_build(hub, ctx, c);
  }
};

// Builds one link's provider where the caller runs (the blocking pool): a
// registered factory may load a local model.
template <class P>
Result<std::shared_ptr<P>> build_link(const ProviderHub& hub, const ProviderContext& ctx, const StageConfig& config) {
  // A throwing factory is turned into an error result, so the chain can go on to its next link
  // instead of unwinding the whole build. Exceptions not derived from std::exception still pass
  // through.
  try {
    return StageOf<P>::build(hub, ctx, config);
  } catch (const std::exception& e) {
    return app_error_new(codes::internal, e.what());
  }
}

// The same on the blocking pool, from a task.
template <class P>
Async<Result<std::shared_ptr<P>>> build_on_pool(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                                ProviderContext ctx, StageConfig config) {
  auto job = [hub = std::move(hub), ctx = std::move(ctx), config = std::move(config)]() {
    return build_link<P>(*hub, ctx, config);
  };
  auto run = rt.spawn_blocking(std::move(job));
  Result<std::shared_ptr<P>> built = co_await std::move(run);
  co_return built;
}

void log_unavailable(PipelineStage stage, const StageConfig& link, const AppError& error) {
  log::warn(kLog, "rezerva {} ({}) indisponibilă: {}", stage_word(stage), link.provider, error.text());
}

// The chain's links in order, built up to the first one that builds.
// Blocking: runs on the blocking pool.
template <class P>
Result<std::shared_ptr<FallbackChain<P>>> build_chain_blocking(runtime::Runtime& rt, StageConfig primary,
                                                               StageFallbacks fallbacks, bool fallback_local,
                                                               ChainLanguage language,
                                                               std::shared_ptr<const ProviderHub> hub,
                                                               ProviderContext context) {
  constexpr PipelineStage stage = StageOf<P>::stage;
  using Link = typename FallbackChain<P>::Link;
  std::vector<Link> links;
  // Links start without a provider; a null one means not built yet. The list holds at least the
  // primary, which makes links[0] below valid.
  for (auto& config : fallback_chain_links(stage, primary, fallbacks, fallback_local, language))
    links.push_back(Link{std::move(config), nullptr});

  std::size_t active = 0;
  std::vector<FallbackSwitch> switches;
  Result<std::shared_ptr<P>> first = build_link<P>(*hub, context, links[0].config);
  if (first) {
    links[0].provider = std::move(first).value();
  } else {
    // Kept for the whole loop: it is the answer if no link builds, and otherwise the recorded
    // reason for starting on a backup. Errors of later links are just logged.
    const AppError first_error = std::move(first).error();
    bool started = false;
    // Stops at the first link that builds. With links A, B, C where A and B fail, active becomes
    // 2, one switch from A to C is recorded with A's error, and B keeps a null provider. If B
    // builds, C isn't built until a switch needs it.
    for (std::size_t i = 1; i < links.size(); ++i) {
      Result<std::shared_ptr<P>> built = build_link<P>(*hub, context, links[i].config);
      if (!built) {
        log_unavailable(stage, links[i].config, built.error());
        continue;
      }
      links[i].provider = std::move(built).value();
      active = i;
      started = true;
      log::warn(kLog, "pasul {} pornește pe rezervă ({}): {}", stage_word(stage), links[i].config.provider,
                first_error.message);
      switches.push_back(FallbackSwitch{links[0].config, links[i].config, error_first_sentence(first_error),
                                        first_error.code, rt.clock().now(), stage});
      break;
    }
    if (!started) return first_error;
  }
  // hub and context are moved here, after the last build that reads them; the chain needs both to
  // build later links.
  return std::make_shared<FallbackChain<P>>(rt, stage, language, std::move(hub), std::move(context),
                                            std::move(links), active, std::move(switches));
}

// The same from a task: the builds run on the blocking pool.
template <class P>
Async<Result<std::shared_ptr<FallbackChain<P>>>> build_chain(runtime::Runtime& rt, StageConfig primary,
                                                             StageFallbacks fallbacks, bool fallback_local,
                                                             ChainLanguage language,
                                                             std::shared_ptr<const ProviderHub> hub,
                                                             ProviderContext context) {
  // rt is captured by reference, so the runtime has to outlive the job. The lambda is mutable
  // because it moves its captures into the build, so it is good for one run.
  auto job = [&rt, primary = std::move(primary), fallbacks = std::move(fallbacks), fallback_local, language,
              hub = std::move(hub), context = std::move(context)]() mutable {
    return build_chain_blocking<P>(rt, std::move(primary), std::move(fallbacks), fallback_local, language,
                                   std::move(hub), std::move(context));
  };
  auto run = rt.spawn_blocking(std::move(job));
  Result<std::shared_ptr<FallbackChain<P>>> built = co_await std::move(run);
  co_return built;
}

}  // namespace

// Takes links that the builder prepared and checks nothing: links must not be empty, active must
// be a valid index, and the link at active must already hold its provider.
template <class P>
FallbackChain<P>::FallbackChain(runtime::Runtime& rt, PipelineStage stage, ChainLanguage language,
                                std::shared_ptr<const ProviderHub> hub, ProviderContext context,
                                std::vector<Link> links, std::size_t active, std::vector<FallbackSwitch> switches)
    : rt_(&rt),
      stage_(stage),
      language_(language),
      hub_(std::move(hub)),
      context_(std::move(context)),
      links_(std::move(links)),
      switches_(std::move(switches)),
      active_(active) {}

// The caller must hold mu_, since active_ and the links' providers are changed under it. The index
// in the result is what a caller passes back to fallback_switch as failed.
template <class P>
ActiveLink<P> FallbackChain<P>::active_locked() const {
  const Link& link = links_[active_];
  return ActiveLink<P>{link.config, active_, link.provider};
}

template <class P>
ActiveLink<P> fallback_active_link(const FallbackChain<P>& chain) {
  std::lock_guard lock(chain.mu_);
  return chain.active_locked();
}

template <class P>
std::size_t fallback_link_count(const FallbackChain<P>& chain) {
  std::lock_guard lock(chain.mu_);
  return chain.links_.size();
}

// Link 0 is the primary whichever link is active, so the answer stays the same after a switch.
template <class P>
StageConfig fallback_primary_identity(const FallbackChain<P>& chain) {
  std::lock_guard lock(chain.mu_);
  return chain.links_[0].config;
}

template <class P>
std::vector<FallbackSwitch> fallback_switches_snapshot(const FallbackChain<P>& chain) {
  std::lock_guard lock(chain.mu_);
  return chain.switches_;
}

template <class P>
void fallback_set_observer(FallbackChain<P>& chain, SwitchObserver observer) {
  std::shared_ptr<const SwitchObserver> next;
  // An empty function leaves next null, which removes the observer.
  if (observer) next = std::make_shared<const SwitchObserver>(std::move(observer));
  {
    std::lock_guard lock(chain.observer_mu_);
    chain.observer_.swap(next);
  }
  // `next` now holds the previous observer, released here without the lock.
}

template <class P>
Async<std::optional<ActiveLink<P>>> fallback_switch(std::shared_ptr<FallbackChain<P>> chain, std::size_t failed,
                                                    AppError error) {
  // chain is held by value in the coroutine frame, so this reference stays valid across every
  // co_await below.
  FallbackChain<P>& c = *chain;
  {
    std::lock_guard lock(c.mu_);
    // A report about a link the chain has already left is answered with the current one. With link
    // 1 active, a late failure of link 0 changes nothing.
    if (failed < c.active_) co_return c.active_locked();
  }
  // One switch at a time: a second report of the same link waits here and
  // then finds the chain moved.
  auto turn_op = c.switching_.lock();
  // An async mutex, because it stays held over the builds awaited below; holding mu_ there would
  // block every reader for as long.
  runtime::AsyncMutex::Guard turn = co_await std::move(turn_op);

  struct Candidate {
    std::size_t index;
    StageConfig config;
    std::shared_ptr<P> provider;
  };
  std::vector<Candidate> later;
  {
    std::lock_guard lock(c.mu_);
    // Checked again because another switch may have finished during the wait. Given two reports of
    // link 0, the first moves the chain to 1, and the second sees 0 < 1 and returns link 1 without
    // adding a second record.
    if (failed < c.active_) co_return c.active_locked();
    for (std::size_t i = failed + 1; i < c.links_.size(); ++i)
      later.push_back(Candidate{i, c.links_[i].config, c.links_[i].provider});
  }

  std::optional<std::size_t> taken;
  for (Candidate& cand : later) {
    if (!cand.provider) {
      // Built without the chain lock: readers of the active link never wait
      // behind a build.
      auto op = build_on_pool<P>(*c.rt_, c.hub_, c.context_, cand.config);
      Result<std::shared_ptr<P>> built = co_await std::move(op);
      // A link that fails to build is passed over and its provider stays null. If no link is taken
      // in the end, another report of the same failed link tries the build again.
      if (!built) {
        log_unavailable(c.stage_, cand.config, built.error());
        continue;
      }
      std::lock_guard lock(c.mu_);
      auto& slot = c.links_[cand.index].provider;
      if (!slot) slot = std::move(built).value();
    }
    taken = cand.index;
    break;
  }
  // Nothing left to move to: active_ is unchanged, no switch is recorded and no observer is
  // called. The guard frees the turn as the coroutine ends.
  if (!taken) co_return std::nullopt;

  FallbackSwitch record;
  {
    // The index and its record change under one lock, so anyone holding mu_ sees both or neither.
    std::lock_guard lock(c.mu_);
    c.active_ = *taken;
    record = FallbackSwitch{c.links_[failed].config, c.links_[*taken].config, error_first_sentence(error), error.code,
                            c.rt_->clock().now(), c.stage_};
    c.switches_.push_back(record);
  }
  // Released before logging and the observer, so slow or re-entrant observer code doesn't hold up
  // the next switch.
  turn.unlock();
  log::warn(kLog, "pasul {} trece pe rezervă: {} → {} ({})", stage_word(c.stage_), record.from.provider,
            record.to.provider, record.reason);
  // Copying the pointer lets the observer run without observer_mu_: it may install another
  // observer, and the one being called lives until it returns.
  std::shared_ptr<const SwitchObserver> observer;
  {
    std::lock_guard lock(c.observer_mu_);
    observer = c.observer_;
  }
  if (observer) (*observer)(record);
  // Reads the active link afresh, since another switch may have run after the turn was released.
  co_return fallback_active_link(c);
}

// The templates are defined in this source file, so those called from elsewhere must be
// instantiated here for each interface. A new function template of the chain needs its line in
// this macro.
#define CORVANE_FALLBACK_INSTANTIATE(P)                                                                      \
  template class FallbackChain<P>;                                                                           \
  template ActiveLink<P> fallback_active_link<P>(const FallbackChain<P>&);                                   \
  template std::size_t fallback_link_count<P>(const FallbackChain<P>&);                                      \
  template StageConfig fallback_primary_identity<P>(const FallbackChain<P>&);                                \
  template std::vector<FallbackSwitch> fallback_switches_snapshot<P>(const FallbackChain<P>&);               \
  template void fallback_set_observer<P>(FallbackChain<P>&, SwitchObserver);                                 \
  template Async<std::optional<ActiveLink<P>>> fallback_switch<P>(std::shared_ptr<FallbackChain<P>>, std::size_t, \
                                                                  AppError);

CORVANE_FALLBACK_INSTANTIATE(SpeechToText)
CORVANE_FALLBACK_INSTANTIATE(LanguageModel)
CORVANE_FALLBACK_INSTANTIATE(TextToSpeech)
#undef CORVANE_FALLBACK_INSTANTIATE

Async<Result<std::shared_ptr<SttFallbackChain>>> fallback_build_stt_chain(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context) {
  return build_chain<SpeechToText>(rt, std::move(primary), std::move(fallbacks), fallback_local, language,
                                   std::move(hub), std::move(context));
}
Async<Result<std::shared_ptr<LlmFallbackChain>>> fallback_build_llm_chain(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context) {
  return build_chain<LanguageModel>(rt, std::move(primary), std::move(fallbacks), fallback_local, language,
                                    std::move(hub), std::move(context));
}
// Runs the builds on the calling thread, which can include loading a local model, so a task should
// use the Async form above.
Result<std::shared_ptr<LlmFallbackChain>> fallback_build_llm_chain_blocking(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context) {
  return build_chain_blocking<LanguageModel>(rt, std::move(primary), std::move(fallbacks), fallback_local, language,
                                             std::move(hub), std::move(context));
}
Result<std::shared_ptr<SttFallbackChain>> fallback_build_stt_chain_blocking(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context) {
  return build_chain_blocking<SpeechToText>(rt, std::move(primary), std::move(fallbacks), fallback_local, language,
                                            std::move(hub), std::move(context));
}
Result<std::shared_ptr<TtsFallbackChain>> fallback_build_tts_chain_blocking(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context) {
  return build_chain_blocking<TextToSpeech>(rt, std::move(primary), std::move(fallbacks), fallback_local, language,
                                            std::move(hub), std::move(context));
}
Async<Result<std::shared_ptr<TtsFallbackChain>>> fallback_build_tts_chain(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context) {
  return build_chain<TextToSpeech>(rt, std::move(primary), std::move(fallbacks), fallback_local, language,
                                   std::move(hub), std::move(context));
}

Async<std::optional<ActiveLink<SpeechToText>>> fallback_switch_stt(std::shared_ptr<SttFallbackChain> chain,
                                                                   std::size_t failed, AppError error) {
  return fallback_switch<SpeechToText>(std::move(chain), failed, std::move(error));
}
Async<std::optional<ActiveLink<LanguageModel>>> fallback_switch_llm(std::shared_ptr<LlmFallbackChain> chain,
                                                                    std::size_t failed, AppError error) {
  return fallback_switch<LanguageModel>(std::move(chain), failed, std::move(error));
}
Async<std::optional<ActiveLink<TextToSpeech>>> fallback_switch_tts(std::shared_ptr<TtsFallbackChain> chain,
                                                                   std::size_t failed, AppError error) {
  return fallback_switch<TextToSpeech>(std::move(chain), failed, std::move(error));
}

// kind isn't compared. A different voice alone is enough to count as another engine, so a backup
// with the same provider and model may still be added.
bool fallback_same_engine(const StageConfig& a, const StageConfig& b) {
  return a.provider == b.provider && a.model == b.model && a.voice == b.voice;
}

std::vector<StageConfig> fallback_chain_links(PipelineStage stage, const StageConfig& primary,
                                              const StageFallbacks& fallbacks, bool fallback_local,
                                              ChainLanguage language, bool log_skipped) {
  // The primary goes in first without a language check, so the result is never empty.
  std::vector<StageConfig> links{primary};
  const std::optional<StageConfig>& backup =
      stage == PipelineStage::stt ? fallbacks.stt : stage == PipelineStage::llm ? fallbacks.llm : fallbacks.tts;
  // The backup is used when it is set, names a provider and differs from the primary; an identical
  // one would repeat the failure on the very same engine.
  if (backup && !util::trim(backup->provider).empty() && !fallback_same_engine(*backup, primary)) {
    if (fallback_language_ok(stage, *backup, language)) {
      links.push_back(*backup);
    } else if (log_skipped) {
      log::warn(kLog, "rezerva {} ({}) nu are limba agentului; nu se folosește", stage_word(stage), backup->provider);
    }
  }
  if (fallback_local && primary.kind == StageKind::cloud) {
    const std::string_view local = local_engine(stage);
    bool present = false;
    // Avoids a second link to the same local engine. For stt with primary "deepgram", backup
    // "groq" and fallback_local, the links are deepgram, groq, local_whisper; with backup
    // "local_whisper" there are two. The local engine added here isn't put through
    // fallback_language_ok.
    for (const StageConfig& l : links) present = present || l.provider == local;
    if (!present) links.push_back(StageConfig{StageKind::local, std::string(local), "", std::nullopt});
  }
  return links;
}

bool fallback_language_ok(PipelineStage stage, const StageConfig& candidate, ChainLanguage language) {
  // Language 0 is the case held against the catalogue's without_romanian flags. A provider that
  // isn't in the catalogue has no flags and passes this block.
  if (language == 0) {
    if (const ProviderDescriptor* d = provider_lookup(candidate.provider)) {
      switch (stage) {
        case PipelineStage::llm: return true;
        case PipelineStage::stt:
          if (d->without_romanian.stt) return false;
          break;
        case PipelineStage::tts:
          if (d->without_romanian.tts) return false;
          break;
      }
    }
  }
  if (stage == PipelineStage::stt && candidate.provider == "deepgram") {
    std::optional<std::string_view> code;
    // Language numbers above 3 leave code empty, so the hint is asked for without a language. Any
    // hint that comes back counts against the candidate.
    if (language <= 3) code = ui_language_code(language);
    return !deepgram_model_hint(candidate.model, code).has_value();
  }
  return true;
}

std::string error_first_sentence(const AppError& error) {
  std::string_view text = util::trim(error.message);
  // Needs a space after the full stop, so "v1.2 failed. Retry." gives "v1.2 failed" and the dot in
  // the number doesn't cut.
  if (auto cut = text.find(". "); cut != std::string_view::npos) text = text.substr(0, cut);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::string out = util::truncate_with_ellipsis(text, 120);
  // A message that is blank or just full stops leaves nothing to show, so the code stands in.
  if (out.empty()) return error.code;
  return out;
}

// Returns the byte offset just past the last place where the text can be cut, or 0 when there is
// none. "Hi, all. Bye" gives 9: the space after the comma sets 4, the one after the full stop sets
// 9, and "Bye" adds nothing. "Done." gives 0, because punctuation counts once white space follows
// it.
std::size_t sentence_cut_offset(std::string_view text) {
  std::size_t cut = 0;
  char32_t prev = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const util::Utf8Char ch = util::utf8_next(text, pos);
    pos += ch.size;
    // Malformed bytes become U+FFFD, which is neither white space nor punctuation, so they can't
    // cause a cut.
    const char32_t c = ch.valid ? ch.code : 0xFFFD;
    if (c == U'\n') {
      cut = pos;
    } else if (util::is_white_space(c)) {
      // prev is the character right before the white space, so in a run of spaces after
      // punctuation the first one cuts: "a.  b" gives 3 and the second space stays with the rest.
      switch (prev) {
        case U'!': case U',': case U'.': case U':': case U';': case U'?': case U'…':
          cut = pos;
          break;
        default:
          break;
      }
    }
    prev = c;
  }
  return cut;
}

AppError stage_timeout_error(std::string_view provider_id) {
  // An id outside the catalogue is shown as it stands, so the timeout still names a provider.
  const ProviderDescriptor* d = provider_lookup(provider_id);
  const std::string name = d ? provider_label(*d) : std::string(provider_id);
  return app_error_with_message(codes::timeout, i18n::tr(texts::kStageTimeout, name));
}

}  // namespace corvane
