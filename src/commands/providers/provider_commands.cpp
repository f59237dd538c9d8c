// The provider commands of the interface: the key list and key changes, the
// voice and model lists, the key test, the voice sample and the readiness of
// an agent's stages. Each runs as a task of the runtime; vault and database
// steps go to the blocking pool.
#include <fmt/format.h>

#include "providers/provider_test.hpp"
#include "commands/providers/voice_preview.hpp"
#include "commands/providers/voices.hpp"
#include "db/access.hpp"
#include "db/agents.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/providers_context.hpp"
#include "app/events.hpp"
#include "app/settings_change.hpp"
#include "providers/azure.hpp"
#include "providers/chatgpt/store.hpp"
#include "providers/defaults.hpp"
#include "providers/errors.hpp"
#include "providers/hub.hpp"
#include "providers/ids.hpp"
#include "providers/mod.hpp"
#include "runtime/runtime.hpp"
#include "base/log.hpp"
#include "models/provider_key_tests.hpp"
#include "secrets/vault.hpp"
#include "util/datetime.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kPasteKeyFirst, "providers.paste_key_first", "Lipește cheia API înainte de a salva.",
             "Paste the API key before saving.", "Incolla la chiave API prima di salvare.",
             "Pega la clave API antes de guardar.");
}  // namespace texts

namespace {

using commands::AsyncCommandRegistration;

// The settings snapshot the factories read, made on the blocking pool with
// the vault loaded there (a first read may ask the keyring), so that the
// builds and key reads that follow on the runtime's threads stay in memory.
Async<ProviderContext> provider_context_ready(runtime::Runtime& rt, const App& app, std::string_view id) {
  auto make = rt.spawn_blocking([&app, id] {
    ProviderContext ctx = app_settings_snapshot(*app.state);
    (void)secret_get(ctx.vault, fmt::format("provider:{}", id));
    return ctx;
  });
  co_return co_await std::move(make);
}

// The mark of what the provider's test reads now: the stored key (of no
// key, the empty text's); for the ChatGPT sign-in, the account signed in,
// not its tokens, which each refresh rewrites.
Result<std::string> stored_key_mark(const SecretVault& vault, std::string_view provider) {
  if (provider == "chatgpt") {
    CV_TRY(registration, chatgpt::chatgpt_registration_load(vault));
    std::string account;
    if (registration) account = registration->sub.value_or(registration->client_id);
    return provider_key_mark(provider, account);
  }
  return db::provider_stored_key_mark(vault, provider);
}

// Each listed provider with a key, or the ChatGPT account, signed in, gets
// the last test of what is stored now: a key stored since (another one, an
// imported one) reads as not tested, and so does a key the store can't read
// now (the list itself needs no secret). Blocking.
void last_tests_attach(const App& app, std::vector<ProviderInfo>& list) {
  auto tests = db::db_provider_key_tests_get(*app.state->db);
  if (!tests) {
    log::warn("providers", "testele cheilor nu au putut fi citite: {}", tests.error().text());
    return;
  }
  for (ProviderInfo& p : list) {
    auto it = tests->tests.find(p.id);
    if (!p.configured || it == tests->tests.end()) continue;
    auto mark = stored_key_mark(app.state->vault, p.id);
    if (mark && *mark == it->second.key_mark) p.last_test = provider_key_test_shown(it->second);
  }
}

// Steps 6 to 8 of a key change: usage map, event, the provider's entry.
Result<ProviderInfo> provider_info_after_change(const App& app, const ProviderDescriptor& provider) {
  CV_TRY(usage, db::db_agents_provider_usage_locked(*app.state->db));
  events_emit_data_changed(app, DataEntity::providers, std::string(provider.id));
  CV_TRY(info, provider_info_build(providers_context(*app.state), provider, usage));
  std::vector<ProviderInfo> one{std::move(info)};
  last_tests_attach(app, one);
  return std::move(one.front());
}

// Keeps the outcome of a key test as the provider's last one, for the key
// the test read (`mark`, taken before it ran: a key saved meanwhile was not
// tested); a failure to keep it is only logged (the test itself is answered
// all the same).
void key_test_keep(const App& app, const std::string& id, const Result<std::string>& mark, bool passed,
                   std::uint32_t latency_ms, i18n::Phrase words) {
  Status kept = mark.ok() ? db::db_provider_key_test_put(*app.state->db, id,
                                                          ProviderKeyTest{passed, now_ms(), latency_ms,
                                                                          std::move(words), *mark})
                          : Status(mark.error());
  if (!kept) {
    log::warn("providers", "testul cheii {}: rezultatul nu a putut fi păstrat: {}", id, kept.error().text());
    return;
  }
  // The pages that tell what the key's last test said (the stage checks too).
  events_emit_data_changed(app, DataEntity::providers, id);
  // A key that passes mends what its notices were about: they go from every page.
  if (!passed) return;
  for (std::uint64_t gone : app.state->page_notices.dismiss_key(id)) notification_dismissed_emit(app, gone);
}

const AsyncCommandRegistration reg_list{
    "provider_list", [](App app, runtime::Runtime& rt) -> Async<Result<std::vector<ProviderInfo>>> {
      auto op = rt.spawn_blocking([&app]() -> Result<std::vector<ProviderInfo>> {
        CV_TRY(usage, db::db_agents_provider_usage_locked(*app.state->db));
        CV_TRY(list, provider_catalogue_list(providers_context(*app.state), usage));
        last_tests_attach(app, list);
        return list;
      });
      co_return co_await std::move(op);
    }};

const AsyncCommandRegistration reg_set_key{
    "provider_set_key",
    [](App app, runtime::Runtime& rt, std::string id, std::string key,
       std::optional<std::string> region) -> Async<Result<ProviderInfo>> {
      auto op = rt.spawn_blocking([&]() -> Result<ProviderInfo> {
        CV_TRY(provider, provider_key_check(id));
        const std::string cleaned = provider_key_clean(key);
        if (cleaned.empty()) return app_error_invalid_input(i18n::tr(texts::kPasteKeyFirst));
        const SecretVault& vault = app.state->vault;
        if (id == "azure_speech") {
          // The region is stored first; it stays if the key is refused.
          CV_TRY(valid, azure_region_validate(region.value_or(std::string())));
          CV_CHECK(secret_set(vault, provider_key_entry_name(), valid));
        }
        CV_CHECK(secret_set(vault, fmt::format("provider:{}", id), cleaned));
        return provider_info_after_change(app, *provider);
      });
      co_return co_await std::move(op);
    }};

const AsyncCommandRegistration reg_delete_key{
    "provider_delete_key", [](App app, runtime::Runtime& rt, std::string id) -> Async<Result<ProviderInfo>> {
      auto op = rt.spawn_blocking([&]() -> Result<ProviderInfo> {
        CV_TRY(provider, provider_key_check(id));
        const SecretVault& vault = app.state->vault;
        CV_CHECK(secret_delete(vault, fmt::format("provider:{}", id)));
        if (id == "azure_speech") CV_CHECK(secret_delete(vault, provider_key_entry_name()));
        return provider_info_after_change(app, *provider);
      });
      co_return co_await std::move(op);
    }};

const AsyncCommandRegistration reg_voices{
    "provider_voices",
    [](App app, runtime::Runtime& rt, std::string id,
       std::optional<std::string> model) -> Async<Result<std::vector<VoiceEntry>>> {
      auto make = provider_context_ready(rt, app, id);
      ProviderContext ctx = co_await std::move(make);
      auto op = provider_voices_list(rt, app.state->providers, std::move(ctx), std::move(id), std::move(model));
      co_return co_await std::move(op);
    }};

const AsyncCommandRegistration reg_models{
    "provider_models",
    [](App app, runtime::Runtime& rt, std::string id, PipelineStage stage) -> Async<Result<std::vector<ModelEntry>>> {
      auto make = provider_context_ready(rt, app, id);
      ProviderContext ctx = co_await std::move(make);
      std::shared_ptr<const ProviderHub> hub = app.state->providers;
      auto op = provider_models_for_stage(*hub, std::move(ctx), std::move(id), stage);
      co_return co_await std::move(op);
    }};

const AsyncCommandRegistration reg_test{
    "provider_test", [](App app, runtime::Runtime& rt, std::string id) -> Async<Result<ProviderTestAnswer>> {
      // The mark of the key as the test reads it, taken with the vault
      // loaded, right before the test.
      auto make = rt.spawn_blocking([&app, &id] {
        ProviderContext ctx = app_settings_snapshot(*app.state);
        Result<std::string> mark = stored_key_mark(ctx.vault, id);
        return std::pair<ProviderContext, Result<std::string>>(std::move(ctx), std::move(mark));
      });
      auto ready = co_await std::move(make);
      ProviderContext ctx = std::move(ready.first);
      const Result<std::string> mark = std::move(ready.second);
      auto op = provider_test(rt, app.state->providers, std::move(ctx), id);
      auto result = co_await std::move(op);
      // Tested from the key's own card: its words don't send the owner there.
      if (!result) result = provider_key_refusal_here(std::move(result).error());
      // Kept only for a provider of the catalogue: an unknown id is no test.
      if (result || !result.error().is(codes::not_found)) {
        const bool passed = result.ok();
        const std::uint32_t latency = passed ? result->latency_ms : 0;
        i18n::Phrase words = passed ? result->words.value_or(i18n::phrase_plain(result->detail))
                                    : i18n::phrase_of_error(result.error()).value_or(
                                          i18n::phrase_from_words(result.error().message));
        auto keep = rt.spawn_blocking([&app, &id, &mark, passed, latency, w = std::move(words)]() mutable {
          key_test_keep(app, id, mark, passed, latency, std::move(w));
        });
        co_await std::move(keep);
      }
      if (!result) co_return std::move(result).error();
      co_return provider_test_answer(*result);
    }};

const AsyncCommandRegistration reg_preview{
    "provider_voice_preview",
    [](App app, runtime::Runtime& rt, StageConfig stage, std::optional<std::string> language,
       std::optional<std::string> text, std::optional<double> speed) -> Async<Result<VoicePreview>> {
      auto make = rt.spawn_blocking([&app] { return app_settings_snapshot(*app.state); });
      ProviderContext ctx = co_await std::move(make);
      auto op = voice_preview_run(rt, app.state->providers, std::move(ctx), std::move(stage), std::move(language),
                                  std::move(text), speed);
      co_return co_await std::move(op);
    }};

const AsyncCommandRegistration reg_stage_status{
    "agent_stage_status",
    [](App app, runtime::Runtime& rt, EngineSnapshot engine, AgentLanguage language,
       std::optional<StageFallbacks> fallbacks,
       std::optional<bool> fallback_local) -> Async<Result<std::vector<StageCheck>>> {
      auto make = rt.spawn_blocking([&app] { return stage_check_snapshot(*app.state); });
      ProviderContext ctx = co_await std::move(make);
      auto op = agent_stage_status_run(rt, app.state->providers, std::move(ctx), app.state->dirs.models, engine,
                                       language, fallbacks.value_or(StageFallbacks{}), fallback_local.value_or(false));
      co_return co_await std::move(op);
    }};

}  // namespace
}  // namespace corvane
