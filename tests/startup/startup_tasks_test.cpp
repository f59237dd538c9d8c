// The seven start-up tasks: their order, what each asks of the subsystems,
// and the telephony and Whisper choices, on a real (in-memory) database.
#include <gtest/gtest.h>

#include <mutex>

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/open.hpp"
#include "base/log.hpp"
#include "startup/startup_tasks.hpp"

namespace corvane::startup {
namespace {

// Hooks that write what they were asked into one trace; spawned jobs wait
// in a queue until the test runs them.
struct Harness {
  // Taken for each entry added to the trace or the queue, and never while a job runs.
  std::mutex mu;
  std::vector<std::string> trace;
  std::vector<std::function<void()>> spawned;
  std::unique_ptr<db::DbLock> db;
  Settings settings;
  StartupContext ctx;
  StartupHooks hooks;

  // Without the tables the connection opens but every query fails, which is how the tests reach
  // the database error paths.
  explicit Harness(bool with_db = true) {
    if (with_db) {
      auto conn = db::db_open_memory(23);
      EXPECT_TRUE(conn) << conn.error().text();
      db = std::make_unique<db::DbLock>(std::move(conn).value());
    } else {
      auto conn = db::Connection::open(":memory:");  // no tables: every access fails
      db = std::make_unique<db::DbLock>(std::move(conn).value());
    }
    // Points into this harness, as the lambdas below do, so it must stay where it was built.
    ctx.db = db.get();
    // Returns the settings as they are at the moment of the call, so a test can change h.settings
    // up to the point where a task reads them.
    ctx.settings = [this] { return settings; };
    ctx.app.spawn = [this](std::function<void()> job) {
      std::lock_guard l(mu);
      trace.push_back("(spawn)");
      spawned.push_back(std::move(job));
    };
  }
  // Makes a hook that only records its name, for the hooks that take the context and return
  // nothing.
  std::function<void(const StartupContext&)> note(std::string what) {
    return [this, what](const StartupContext&) { add(what); };
  }
  void add(std::string what) {
    std::lock_guard l(mu);
    trace.push_back(std::move(what));
  }
  // Works without the lock: jobs call add or spawn, which take it themselves, and a std::mutex
  // can't be locked twice by one thread.
  void run_spawned() {
    // The size is read again on each pass, so jobs added during the run are run too, after those
    // already queued. The job is copied out first because adding to the vector may move its
    // elements while the job is running.
    for (std::size_t i = 0; i < spawned.size(); ++i) {
      auto job = spawned[i];  // a job may spawn more
      job();
    }
    spawned.clear();
  }
};

TEST(StartupTasks, SpawnedInOrderAndHooksRunInOrder) {
  Harness h;
  auto& k = h.hooks;
  k.vad_model_locate = [&h] { h.add("vad_model_locate"); return std::optional<std::filesystem::path>("/r/silero_vad_v5.onnx"); };
  k.zone_database_load = [&h] { h.add("zone_database_load"); };
  k.after_call_resume_interrupted = h.note("after_call_resume_interrupted");
  k.chatgpt_status_listener_install = h.note("chatgpt_status_listener_install");
  // The port goes into the trace to show that the server gets the one from the settings, 9123
  // below.
  k.server_run = [&h](const StartupContext&, std::uint16_t port) { h.add("server_run " + std::to_string(port)); };
  k.availability_monitor_start = h.note("availability_monitor_start");
  k.sip_accounts_list = [&h](const StartupContext&) -> Result<std::vector<SipAccountRef>> {
    h.add("sip_accounts_list");
    return std::vector<SipAccountRef>{};
  };
  k.sip_account_retry = h.note("sip_account_retry");
  k.whisper_log_hook_install = [&h] { h.add("whisper_log_hook_install"); };
  k.local_engines_register = h.note("local_engines_register");
  k.local_models_installed = [&h](const StartupContext&) {
    h.add("local_models_installed");
    return std::pair<std::size_t, std::filesystem::path>{2, "/d/models"};
  };
  k.agents_stt_list = [&h](const StartupContext&) -> Result<std::vector<AgentSttChoice>> {
    h.add("agents_stt_list");
    return std::vector<AgentSttChoice>{};
  };
  k.knowledge_service_install = h.note("knowledge_service_install");
  k.knowledge_trash_purge_expired = [&h](const StartupContext&) -> Status { h.add("knowledge_trash_purge_expired"); return {}; };
  k.knowledge_index_pending = h.note("knowledge_index_pending");
  k.mcp_status_listener_install = h.note("mcp_status_listener_install");
  k.alerts_health_watch = h.note("alerts_health_watch");
  h.settings.server_port = 9123;
  h.settings.auto_answer = false;

  log::Capture capture;
  startup_tasks_spawn(h.ctx, k);
  // Seven tasks spawned, nothing run yet: the set-up step never waits.
  EXPECT_EQ(h.trace, std::vector<std::string>(7, "(spawn)"));
  // Emptied so that the next comparison holds only what the tasks do when they run.
  h.trace.clear();
  h.run_spawned();
  // Jobs run in queue order. The seven tasks take places 0 to 6; the SIP retry, spawned in the
  // middle of them, gets place 7 and the health watch place 8. So "(spawn)" appears where the job
  // was queued, but the hook's own name only after all seven tasks have ended.
  EXPECT_EQ(h.trace, (std::vector<std::string>{
                         "vad_model_locate", "zone_database_load", "after_call_resume_interrupted",
                         "chatgpt_status_listener_install",
                         "server_run 9123",
                         "availability_monitor_start", "sip_accounts_list", "(spawn)",
                         "whisper_log_hook_install", "local_engines_register", "local_models_installed",
                         "agents_stt_list",
                         "knowledge_service_install", "knowledge_trash_purge_expired", "knowledge_index_pending",
                         "mcp_status_listener_install",
                         "(spawn)",
                         "sip_account_retry", "alerts_health_watch"}));
  std::vector<std::string> infos;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::info) infos.push_back(r.target + ": " + r.text);
  }
  // The text and target of each info line are fixed, and so is their number. The telephony line is
  // there because auto_answer was set to false above.
  EXPECT_EQ(infos, (std::vector<std::string>{
                       "corvane_lib::engine: detectorul de vorbire: /r/silero_vad_v5.onnx",
                       "corvane_lib::telephony: telefonie: „Preia apeluri” e oprit pe acest calculator",
                       "corvane_lib::local_models: modele locale: 2 pregătite în /d/models",
                       "corvane_lib: pornire: sarcinile de pornire s-au încheiat"}));
  // Only checks that a folder is set, not which one: it is set once for the process, and another
  // test may have named it earlier.
  EXPECT_TRUE(resource_dir().has_value());
}

TEST(StartupTasks, WithNothingInstalledTheyDoNothingButWarnOfTheMissingVoiceDetector) {
  Harness h;
  log::Capture capture;
  // The hooks here are empty, and calling an empty std::function throws, so a task has to test a
  // hook before using it. The trace also shows that no extra job is spawned for a hook that isn't
  // there.
  startup_tasks_spawn(h.ctx, h.hooks);
  h.run_spawned();
  EXPECT_EQ(h.trace, std::vector<std::string>(7, "(spawn)"));
  ASSERT_EQ(capture.count(log::Level::warn, "corvane_lib::engine"), 1u);
  EXPECT_EQ(capture.records().front().text,
            "detectorul de vorbire: silero_vad_v5.onnx lipsește, apelurile folosesc detectorul pe energie");
}

TEST(StartupTasks, TelephonyChoosesBetweenWebhooksAndTunnel) {
  // An empty tunnel_enabled means that the key is never written, which is not the same as writing
  // false.
  struct Case {
    const char* name;
    bool auto_answer;
    std::optional<std::string> public_url;
    std::optional<bool> tunnel_enabled;
    std::vector<std::string> want;
  };
  // A manual address wins even with the tunnel switched on, and the webhooks are then set in a job
  // of their own. Without one, only a stored true launches the tunnel; an absent key counts as
  // off. With answering off neither happens, but the availability monitor starts in all five
  // cases.
  const Case cases[] = {
      {"manual address: webhooks, no tunnel", true, "https://x.example", true,
       {"availability_monitor_start", "(spawn)", "webhooks_repoint"}},
      {"tunnel on", true, std::nullopt, true, {"availability_monitor_start", "tunnel_launch"}},
      {"tunnel off", true, std::nullopt, false, {"availability_monitor_start"}},
      {"tunnel key absent", true, std::nullopt, std::nullopt, {"availability_monitor_start"}},
      {"answering off", false, "https://x.example", true, {"availability_monitor_start"}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.hooks.availability_monitor_start = h.note("availability_monitor_start");
    h.hooks.webhooks_repoint = h.note("webhooks_repoint");
    h.hooks.tunnel_launch = h.note("tunnel_launch");
    h.settings.auto_answer = c.auto_answer;
    h.settings.public_url = c.public_url;
    // Stores an address for every case, so that finding none at the end proves it was cleared,
    // also where no tunnel or webhook work is done.
    ASSERT_TRUE(db::db_twilio_tunnel_url_store(*h.db, "https://old.trycloudflare.com"));
    if (c.tunnel_enabled) ASSERT_TRUE(db::db_setting_flag_set(*h.db, db::keys::kTwilioTunnelEnabled, *c.tunnel_enabled));
    log::Capture capture;
    startup_task_telephony(h.ctx, h.hooks);
    h.run_spawned();
    EXPECT_EQ(h.trace, c.want) << c.name;
    // The address of an earlier run's tunnel never survives the start.
    EXPECT_EQ(db::db_twilio_tunnel_url_get(*h.db).value(), std::nullopt) << c.name;
    EXPECT_EQ(capture.count(log::Level::info, "corvane_lib::telephony"), c.auto_answer ? 0u : 1u) << c.name;
    // The total is compared as well, so a record at another level or target fails the case. With
    // answering on nothing is logged.
    EXPECT_TRUE(capture.records().size() == (c.auto_answer ? 0u : 1u)) << c.name;
  }
}

TEST(StartupTasks, TelephonyAppliesEnabledSipAccountsOldestFirstThenSpawnsTheRetry) {
  Harness h;
  h.settings.auto_answer = false;  // SIP accounts start whatever auto_answer says
  h.hooks.sip_accounts_list = [](const StartupContext&) -> Result<std::vector<SipAccountRef>> {
    // The hook gives the order and the task keeps it. The disabled "b" is passed over: a, b, c, d
    // becomes a, c, d.
    return std::vector<SipAccountRef>{{"a", true}, {"b", false}, {"c", true}, {"d", true}};
  };
  h.hooks.sip_account_apply = [&h](const StartupContext&, const SipAccountRef& a) { h.add("apply " + a.id); };
  h.hooks.sip_account_retry = h.note("retry");
  startup_task_telephony(h.ctx, h.hooks);
  h.run_spawned();
  // The spawn entry comes after the last apply, so the retry job can't start before every enabled
  // account has had its first try.
  EXPECT_EQ(h.trace, (std::vector<std::string>{"apply a", "apply c", "apply d", "(spawn)", "retry"}));
}

TEST(StartupTasks, TelephonyStopsWhenTheStoredAddressCannotBeCleared) {
  // The monitor is started before the stored address is cleared, so it is the only hook in the
  // trace. The failure stops the rest of the task: the accounts aren't even listed and no retry is
  // spawned.
  Harness h(/*with_db=*/false);
  h.hooks.availability_monitor_start = h.note("availability_monitor_start");
  h.hooks.sip_accounts_list = [&h](const StartupContext&) -> Result<std::vector<SipAccountRef>> {
    h.add("sip_accounts_list");
    return std::vector<SipAccountRef>{};
  };
  h.hooks.sip_account_retry = h.note("retry");
  log::Capture capture;
  startup_task_telephony(h.ctx, h.hooks);
  h.run_spawned();
  EXPECT_EQ(h.trace, (std::vector<std::string>{"availability_monitor_start"}));
  // The task returns nothing to its caller, so the error log is the only place where the failure
  // shows.
  ASSERT_EQ(capture.count(log::Level::error, "corvane_lib"), 1u);
  EXPECT_TRUE(capture.records().front().text.starts_with("telephony: pornire eșuată: [db] ")) << capture.records().front().text;
}

TEST(StartupTasks, SipAccountListThatCannotBeReadCountsAsEmpty) {
  Harness h;
  // Unlike a failure to clear the address, this one doesn't end the task: no account is applied,
  // but the retry job is still spawned.
  h.hooks.sip_accounts_list = [](const StartupContext&) -> Result<std::vector<SipAccountRef>> {
    return app_error_new(codes::db, "x");
  };
  h.hooks.sip_account_apply = [&h](const StartupContext&, const SipAccountRef& a) { h.add("apply " + a.id); };
  h.hooks.sip_account_retry = h.note("retry");
  startup_task_telephony(h.ctx, h.hooks);
  h.run_spawned();
  EXPECT_EQ(h.trace, (std::vector<std::string>{"(spawn)", "retry"}));
}

TEST(StartupTasks, WhisperPreloadTakesTwoActiveLocalModelsInByteOrder) {
  // Inactive agents and other providers drop out, repeated names count once, and the rest is
  // sorted and cut to two. Here small, base, small gives base, small; "tiny" is inactive and
  // "nova-3" isn't a local model.
  std::vector<AgentSttChoice> agents = {
      {true, "local_whisper", "small"}, {true, "local_whisper", "base"}, {true, "local_whisper", "small"},
      {false, "local_whisper", "tiny"}, {true, "deepgram", "nova-3"}};
  EXPECT_EQ(whisper_preload_models(agents), (std::vector<std::string>{"base", "small"}));
  // "L" is byte 76 and "b" is 98, so the sorted names are Large, base, small, and small falls off
  // the end.
  agents.push_back({true, "local_whisper", "Large"});  // capitals sort first
  EXPECT_EQ(whisper_preload_models(agents), (std::vector<std::string>{"Large", "base"}));

  Harness h;
  h.hooks.agents_stt_list = [](const StartupContext&) -> Result<std::vector<AgentSttChoice>> {
    return std::vector<AgentSttChoice>{{true, "local_whisper", "small"}, {true, "local_whisper", "base"}};
  };
  // Gives no path for "base", so the trace shows both names resolved but only "small" preloaded.
  h.hooks.whisper_model_resolve = [&h](const std::string& name) -> std::optional<std::filesystem::path> {
    h.add("resolve " + name);
    if (name == "base") return std::nullopt;  // not installed: skipped silently
    return std::filesystem::path("/m/ggml-" + name + ".bin");
  };
  h.hooks.whisper_preload_spawn = [&h](const std::filesystem::path& p) { h.add("preload " + p.string()); };
  log::Capture capture;
  // Called directly and not through the spawn queue, so the trace has no "(spawn)" entry.
  startup_task_local_models(h.ctx, h.hooks);
  EXPECT_EQ(h.trace, (std::vector<std::string>{"resolve base", "resolve small", "preload /m/ggml-small.bin"}));
  // Neither the model that was skipped nor the missing hooks leave a log line.
  EXPECT_TRUE(capture.records().empty());
}

TEST(StartupTasks, KnowledgeIndexesEvenWhenThePurgeFails) {
  Harness h;
  // Emptying the Trash and indexing don't depend on each other, so a failed purge costs one
  // warning and the indexing still runs.
  h.hooks.knowledge_trash_purge_expired = [](const StartupContext&) -> Status {
    return app_error_new(codes::db, "disk full");
  };
  h.hooks.knowledge_index_pending = h.note("index");
  log::Capture capture;
  startup_task_knowledge(h.ctx, h.hooks);
  EXPECT_EQ(h.trace, (std::vector<std::string>{"index"}));
  ASSERT_EQ(capture.count(log::Level::warn, "corvane_lib::knowledge"), 1u);
  // The error's text puts its code in brackets before the message: "[db] disk full".
  EXPECT_EQ(capture.records().front().text, "cunoștințe: golirea Coșului: [db] disk full");
}

TEST(StartupTasks, TheResourceFolderIsSetOnce) {
  // The folder is shared by the process and can't be cleared, so the expected value depends on
  // what ran before: the earlier folder if there was one, otherwise "/first". In neither case does
  // "/second" replace it.
  auto before = resource_dir();
  resource_dir_set("/first");
  resource_dir_set("/second");
  EXPECT_EQ(resource_dir(), before.value_or("/first"));
}

}  // namespace
}  // namespace corvane::startup
