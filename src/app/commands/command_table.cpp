/*
 * Finds commands in a fixed table and runs the handlers their owners register at load.
 * command_dispatch picks the path: a blocking handler goes through run_body, a coroutine through
 * dispatch_async. On both, the arguments are parsed before the handler is called, a std::exception
 * becomes an error answer, and the result leaves through the call's reply. The shared state is the
 * Registry, whose handlers are copied out as shared_ptr so that they run with its lock released.
 * command_run adds a blocking wait on top of the same path.
 */
#include "app/commands/command_table.hpp"

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "app/commands/async_command.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane::commands {

namespace texts {
// Filled in by run_body with the command name, so each translation needs its own {}. The rows run
// Romanian, English, Italian, Spanish.
CORVANE_TEXT(kNotBuiltYet, "commands.not_built_yet",
             "Comanda {} nu este încă disponibilă în această versiune.",
             "The command {} isn't available in this version yet.",
             "Il comando {} non è ancora disponibile in questa versione.",
             "El comando {} todavía no está disponible en esta versión.");
CORVANE_TEXT(kCommandFailed, "commands.failed",
             "Comanda {} s-a oprit neașteptat.",
             "The command {} stopped unexpectedly.",
             "Il comando {} si è interrotto inaspettatamente.",
             "El comando {} se ha detenido inesperadamente.");
}  // namespace texts

namespace {

// Grouped by the subsystem that owns the body.
const std::vector<CommandSpec>& table() {
  // A row's keys are a contract with its body: typed registration pairs them, in this order, with
  // the parameters after the App (and the runtime, for a coroutine) and refuses a different count.
  // call_export_csv has three keys, so a body with two parameters would not register and calls
  // would answer coming_soon. Swapping two keys still registers, but then each parameter reads the
  // other's member. Built on first use, so static registrations elsewhere find it ready; pointers
  // to its rows stay valid because the vector is const.
  static const std::vector<CommandSpec> specs = {
    {"update_later", 1, {}, "AU"},
    {"settings_timezone_info", 2, {}, ""},
    {"notification_test", 2, {}, "A"},
    {"notification_pending", 2, {}, "S"},
    {"notification_dismiss", 2, {"id"}, "AS"},
    {"settings_init_language", 2, {"system"}, "AS"},
    {"settings_update", 2, {"patch"}, "AS"},
    {"settings_get", 2, {}, "S"},
    {"agent_stage_status", 8, {"engine", "language", "fallbacks", "fallback_local"}, "S"},
    {"provider_voice_preview", 8, {"stage", "language", "text", "speed"}, "S"},
    {"provider_voices", 8, {"id", "model"}, "S"},
    {"provider_models", 8, {"id", "stage"}, "S"},
    {"provider_test", 8, {"id"}, "S"},
    {"provider_delete_key", 8, {"id"}, "AS"},
    {"provider_set_key", 8, {"id", "key", "region"}, "AS"},
    {"provider_list", 8, {}, "S"},
    {"webhook_test", 11, {"agent_id", "kind"}, "S"},
    {"active_calls", 11, {}, "S"},
    {"call_monitor_listen", 11, {"call_id"}, "S"},
    {"call_hangup", 11, {"call_id"}, "S"},
    {"test_stop", 11, {"session_id"}, "S"},
    {"agent_preview_texts", 11, {"agent", "at_ms", "caller_number"}, ""},
    {"test_voice_start", 11, {"request"}, "AS"},
    {"test_chat_send", 11, {"session_id", "text"}, "S"},
    {"test_chat_start", 11, {"request"}, "AS"},
    {"chatgpt_status", 14, {}, "S"},
    {"chatgpt_logout", 14, {}, "S"},
    {"chatgpt_login_cancel", 14, {}, "S"},
    {"chatgpt_login_start", 14, {"mode"}, "AS"},
    {"number_update", 15, {"id", "patch"}, "AS"},
    {"number_import", 15, {"sid"}, "AS"},
    {"zadarma_import_number", 15, {"id"}, "AS"},
    {"zadarma_disconnect", 15, {}, "AS"},
    {"zadarma_connect", 15, {"server", "sip_login", "sip_password", "api_key", "api_secret"}, "AS"},
    {"telnyx_import_number", 15, {"id"}, "AS"},
    {"telnyx_disconnect", 15, {}, "AS"},
    {"telnyx_status", 15, {}, "AS"},
    {"twilio_list_numbers", 15, {}, "S"},
    {"twilio_disconnect", 15, {}, "S"},
    {"twilio_status", 15, {}, "AS"},
    {"twilio_connect", 15, {"account_sid", "auth_token"}, "AS"},
    {"availability_retry", 15, {}, "A"},
    {"twilio_sip_update_function", 15, {}, "AS"},
    {"twilio_sip_connect", 15, {"request"}, "AS"},
    {"number_set_route", 15, {"id", "route"}, "AS"},
    {"sip_account_test", 15, {"id", "input"}, "S"},
    {"sip_account_save", 15, {"id", "input"}, "AS"},
    {"public_url_set", 15, {"url"}, "AS"},
    {"tunnel_status", 15, {}, "S"},
    {"tunnel_stop", 15, {}, "AS"},
    {"tunnel_start", 15, {}, "AS"},
    {"number_remove", 15, {"id"}, "AS"},
    {"server_status", 16, {}, "S"},
    {"availability_status", 16, {}, "A"},
    {"twilio_sip_status", 17, {}, "S"},
    {"sip_number_add", 17, {"account_id", "did", "label"}, "AS"},
    {"sip_account_delete", 17, {"id"}, "AS"},
    {"sip_account_list", 17, {}, "S"},
    {"zadarma_list_numbers", 18, {}, "S"},
    {"zadarma_status", 18, {}, "AS"},
    {"telnyx_list_numbers", 18, {}, "S"},
    {"telnyx_connect", 18, {"api_key"}, "AS"},
    {"twilio_sip_disconnect", 18, {}, "AS"},
    {"after_call_check", 19, {"agent"}, "S"},
    {"after_call_copy_text", 19, {"detail", "tz_offset_min"}, ""},
    {"after_call_run", 19, {"call_id", "run"}, "A"},
    {"after_call_summary", 19, {"agent_id"}, "A"},
    {"after_call_history", 19, {"query"}, "A"},
    {"after_call_rerun", 19, {"call_id"}, "A"},
    {"after_call_probe", 19, {"request"}, "A"},
    {"local_llm_set_endpoint", 20, {"url"}, "AS"},
    {"local_llm_status", 20, {}, "S"},
    {"local_import_file", 20, {"path"}, "S"},
    {"local_unload", 20, {"id"}, "S"},
    {"local_delete", 20, {"id"}, "AS"},
    {"local_cancel", 20, {"id"}, "S"},
    {"local_download", 20, {"id"}, "AS"},
    {"local_catalog", 20, {}, "S"},
    {"doc_list", 21, {}, "S"},
    {"knowledge_stats", 21, {}, "AS"},
    {"knowledge_search", 21, {"query", "agent_id", "limit"}, "AS"},
    {"agent_set_knowledge", 21, {"agent_id", "rules"}, "AS"},
    {"knowledge_find", 21, {"query"}, "AS"},
    {"doc_version_restore", 21, {"version_id"}, "AS"},
    {"doc_version_content", 21, {"version_id"}, "S"},
    {"doc_versions", 21, {"id"}, "S"},
    {"doc_convert", 21, {"id"}, "AS"},
    {"doc_reindex", 21, {"id"}, "AS"},
    {"doc_save", 21, {"id", "content", "manual"}, "AS"},
    {"doc_content", 21, {"id"}, "AS"},
    {"doc_create", 21, {"name", "folder_id", "content"}, "AS"},
    {"trash_purge", 21, {"nodes"}, "AS"},
    {"trash_restore", 21, {"nodes"}, "AS"},
    {"trash_list", 21, {}, "AS"},
    {"knowledge_trash", 21, {"nodes", "mode"}, "AS"},
    {"knowledge_move", 21, {"nodes", "folder_id"}, "AS"},
    {"knowledge_update", 21, {"node", "patch"}, "AS"},
    {"folder_reorder", 21, {"ids"}, "AS"},
    {"folder_create", 21, {"name", "parent_id"}, "AS"},
    {"knowledge_tree", 21, {}, "S"},
    {"doc_add_url", 21, {"url", "folder_id"}, "AS"},
    {"doc_add_files", 21, {"paths", "folder_id"}, "AS"},
    {"mcp_server_refresh", 22, {"id"}, "AS"},
    {"mcp_server_test", 22, {"id", "input", "confirm_command"}, "S"},
    {"mcp_server_delete", 22, {"id"}, "AS"},
    {"mcp_server_save", 22, {"id", "input", "confirm_command"}, "AS"},
    {"mcp_server_list", 22, {}, "S"},
    {"agent_templates", 23, {}, ""},
    {"number_list", 23, {}, "S"},
    {"agent_stats", 23, {"agent_id", "period"}, "S"},
    {"dashboard_stats", 23, {"day_start_ms", "month_start_ms"}, "S"},
    {"call_export_csv", 23, {"filter", "path", "tz_offset_min"}, "S"},
    {"backups_delete", 23, {}, "S"},
    {"backups_info", 23, {}, "S"},
    {"call_test_discard", 23, {"ids"}, "AS"},
    {"call_delete_where", 23, {"selection"}, "A"},
    {"call_delete_preview", 23, {"selection"}, "S"},
    {"call_delete", 23, {"ids"}, "AS"},
    {"call_get", 23, {"id"}, "S"},
    {"call_reveal_number", 23, {"id"}, "S"},
    {"call_caller_history", 23, {"call_id", "filter", "page", "page_size"}, "S"},
    {"call_caller_info", 23, {"ids"}, "S"},
    {"call_groups", 23, {"filter", "sort"}, "S"},
    {"call_list", 23, {"filter"}, "S"},
    {"agent_webhook_auth_delete", 23, {"agent_id"}, "AS"},
    {"agent_webhook_auth_set", 23, {"agent_id", "value"}, "AS"},
    {"agent_webhook_auth_get", 23, {"agent_id"}, "S"},
    {"agent_create_from_template", 23, {"template"}, "AS"},
    {"agent_duplicate", 23, {"id"}, "AS"},
    {"agent_delete", 23, {"id"}, "AS"},
    {"agent_set_status", 23, {"id", "status"}, "AS"},
    {"agent_update", 23, {"id", "input"}, "AS"},
    {"agent_create", 23, {"input"}, "AS"},
    {"agent_translate_prompt", 23, {"agent", "language"}, "A"},
    {"agent_language_status", 23, {"agent"}, "S"},
    {"agent_language_profile", 23, {"agent", "language"}, "S"},
    {"agent_blank", 23, {"name"}, "S"},
    {"agent_get", 23, {"id"}, "S"},
    {"agent_list", 23, {}, "S"},
    {"alerts_test", 24, {}, "A"},
    {"alerts_web2sms_remove", 24, {}, "S"},
    {"alerts_web2sms_set", 24, {"input"}, "S"},
    {"alerts_telegram_disconnect", 24, {}, "S"},
    {"alerts_telegram_connect", 24, {"token"}, "S"},
    {"alerts_status", 24, {}, "S"},
    {"transfer_import", 25, {"token", "options"}, "AS"},
    {"transfer_cancel", 25, {"token"}, "S"},
    {"transfer_inspect", 25, {"path", "password"}, "AS"},
    {"transfer_peek", 25, {"path"}, ""},
    {"transfer_export", 25, {"path", "options"}, "AS"},
    {"transfer_estimate", 25, {}, "A"},
    {"update_check", 26, {}, "A"},
    {"app_info", 26, {}, "AS"},
    {"system_stats", 26, {}, "A"},
    {"update_status", 26, {}, "U"},
    {"update_install", 26, {}, "AU"},
  };
  return specs;
}

// Bounds of the name lengths in the table: doc_list has 8 characters, twilio_sip_update_function
// has 26. command_find rejects other lengths before it scans, so a row with a shorter or longer
// name needs these changed too, or it can't be found.
constexpr std::size_t kMinName = 8;
constexpr std::size_t kMaxName = 26;

// One mutex covers both maps because registering in one first looks in the other, and the two
// steps must not be split. The values are shared so that a call in progress keeps its handler even
// if the entry is erased meanwhile.
struct Registry {
  std::mutex mu;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<const Handler>, std::less<>> handlers;
  std::map<std::string, std::shared_ptr<const AsyncHandler>, std::less<>> async_handlers;
};

// Built on the first call, so registrations made by static objects don't depend on the
// initialization order between translation units.
Registry& registry() {
  static Registry r;
  return r;
}

std::shared_ptr<const Handler> handler_of(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.handlers.find(name);
  return it == r.handlers.end() ? nullptr : it->second;
}

std::shared_ptr<const AsyncHandler> async_handler_of(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.async_handlers.find(name);
  return it == r.async_handlers.end() ? nullptr : it->second;
}

// Empty text counts as an object with no members. Text that isn't JSON is refused only when the
// command has keys: a lone "{" sent to call_get fails on `id`, while settings_get, which has none,
// runs with the empty object. JSON of another shape, such as [1], passes here; read_arg then finds
// no members in it, so required keys are reported missing.
Result<Args> args_parse(const CommandSpec& spec, const std::string& args_json) {
  json::Value args = json::Value::object();
  if (!args_json.empty()) {
    auto parsed = json::parse(args_json);
    if (!parsed) {
      // Nothing can be read from text that is no JSON: the first key fails.
      if (!spec.args.empty()) {
        return command_invalid_args_error(spec.args.front(), spec.name, parsed.error().message);
      }
    } else {
      args = std::move(parsed).value();
    }
  }
  return args;
}

// The exception's text goes to the log only; the answer carries just the translated message with
// the command name.
AppError command_failed_error(const CommandSpec& spec, const std::exception& e) {
  log::error("commands", "comanda {} a eșuat: {}", spec.name, e.what());
  return app_error_new(codes::internal, i18n::tr(texts::kCommandFailed, spec.name));
}

Result<std::string> run_body(const App& app, const CommandSpec& spec, const std::string& args_json) {
  auto handler = handler_of(spec.name);
  // Checked before the arguments, so a command without a handler answers coming_soon even when its
  // arguments can't be parsed.
  if (!handler) return app_error_new(codes::coming_soon, i18n::tr(texts::kNotBuiltYet, spec.name));
  CV_TRY(args, args_parse(spec, args_json));
  try {
    return (*handler)(app, args);
  } catch (const std::exception& e) {
    return command_failed_error(spec, e);
  }
}

using Reply = std::function<void(Result<std::string>)>;

// Parameters are taken by value because the coroutine can outlive the call that created it.
// Holding the handler in the frame keeps the callable and its captures alive while the body is
// suspended. spec can stay a bare pointer since it points into the static table.
boost::asio::awaitable<Result<std::string>> run_async_body(App app, runtime::Runtime& rt,
                                                           std::shared_ptr<const AsyncHandler> handler,
                                                           const CommandSpec* spec, std::string args_json) {
  auto args = args_parse(*spec, args_json);
  if (!args) co_return std::move(args).error();
  std::optional<AppError> failed;
  try {
    auto op = (*handler)(std::move(app), rt, std::move(args).value());
    auto answer = co_await std::move(op);
    co_return answer;
  } catch (const std::exception& e) {
    failed = command_failed_error(*spec, e);
  }
  co_return *failed;
}

// The reply is called after run_async_body has finished and outside its try block, so an exception
// thrown by the reply isn't reported as a failure of the command.
boost::asio::awaitable<void> run_async_call(App app, runtime::Runtime* rt, std::shared_ptr<const AsyncHandler> handler,
                                            const CommandSpec* spec, std::string args_json, Reply reply) {
  auto body = run_async_body(std::move(app), *rt, std::move(handler), spec, std::move(args_json));
  Result<std::string> answer = co_await std::move(body);
  if (reply) reply(std::move(answer));
}

// An asynchronous body on the application's runtime; without one, on a
// runtime of the call's own, waited for by a job of the spawner (or here).
void dispatch_async(const App& app, const CommandSpec* spec, std::shared_ptr<const AsyncHandler> handler,
                    std::string args_json, Reply reply) {
  // The language override is read here, on the dispatching thread, and handed to the task through
  // its options. Detached, since the answer travels through the reply.
  if (app.runtime) {
    app.runtime
        ->spawn(run_async_call(app, app.runtime, std::move(handler), spec, std::move(args_json), std::move(reply)),
                runtime::SpawnOptions{runtime::current_language_override()})
        .detach();
    return;
  }
  // Holds its own copies because it may run after dispatch_async has returned. It is good for one
  // run only: the handler, arguments and reply are moved out of it.
  auto job = [app, spec, handler = std::move(handler), args = std::move(args_json), reply = std::move(reply)]() mutable {
    // Declared outside the inner block so that the reply is called once the call's own runtime has
    // been shut down and destroyed.
    Result<std::string> answer = app_error_new(codes::internal, i18n::tr(texts::kCommandFailed, spec->name));
    {
      runtime::Runtime own(runtime::RuntimeOptions{1, 2, nullptr});
      App on_own = app;
      // app.runtime is null on this path; a body that reads it from its App must find the runtime
      // it is running on.
      on_own.runtime = &own;
      answer = own.block_on(run_async_body(on_own, own, std::move(handler), spec, std::move(args)),
                            runtime::SpawnOptions{runtime::current_language_override()});
      own.shutdown();
    }
    if (reply) reply(std::move(answer));
  };
  if (app.spawn) {
    app.spawn(std::move(job));
  } else {
    job();
  }
}

}  // namespace

std::span<const CommandSpec> command_specs() { return table(); }

// The first row with the name wins, so a second row with the same name would be unreachable. Jobs
// that run later keep the returned pointer, which relies on the table staying in place.
const CommandSpec* command_find(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  for (const auto& spec : table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool command_register_raw(std::string_view name, Handler handler) {
  if (!command_find(name) || !handler) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  // Registration gives a name one kind of handler. The other map is checked here and this one by
  // emplace, which leaves an existing entry alone and reports false; the lock is held across both.
  if (r.async_handlers.contains(name)) return false;
  return r.handlers.emplace(std::string(name), std::make_shared<const Handler>(std::move(handler))).second;
}

bool command_register_async_raw(std::string_view name, AsyncHandler handler) {
  if (!command_find(name) || !handler) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.handlers.contains(name)) return false;
  return r.async_handlers.emplace(std::string(name), std::make_shared<const AsyncHandler>(std::move(handler))).second;
}

bool command_has_handler(std::string_view name) {
  return handler_of(name) != nullptr || async_handler_of(name) != nullptr;
}

// Works on the blocking handlers only: an asynchronous handler of the same name stays, and
// command_dispatch prefers it. Passing the returned handler back restores the earlier state,
// because an empty one, returned when nothing was installed, removes the entry again.
Handler command_replace_for_tests(std::string_view name, Handler handler) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  Handler previous;
  auto it = r.handlers.find(name);
  if (it != r.handlers.end()) {
    previous = *it->second;
    r.handlers.erase(it);
  }
  if (handler) r.handlers.emplace(std::string(name), std::make_shared<const Handler>(std::move(handler)));
  return previous;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// A call_get without its id gives "invalid args `id` for command `call_get`: command call_get
// missing required key id", the last part coming from read_arg.
std::string command_invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

AppError command_not_found_error(std::string_view name) {
  return app_error_new(codes::not_found, command_not_found_text(name));
}

AppError command_invalid_args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return app_error_new(codes::invalid_input, command_invalid_args_text(key, command, reason));
}

// Nothing is moved out of call until the name is found, which is why command_shell_handler can
// still use its reply after false. After true, args_json and reply have been moved away and must
// not be used.
bool command_dispatch(const App& app, shell::CommandCall& call) {
  const CommandSpec* spec = command_find(call.name);
  if (!spec) return false;
  if (auto async = async_handler_of(spec->name)) {
    dispatch_async(app, spec, std::move(async), std::move(call.args_json), std::move(call.reply));
    return true;
  }
  // The job carries its own App and reply, since the caller's may be gone by the time it runs.
  // Without a spawner it runs here, and the reply is called before this returns.
  auto job = [app, spec, args = std::move(call.args_json), reply = std::move(call.reply)]() mutable {
    Result<std::string> answer = run_body(app, *spec, args);
    if (reply) reply(std::move(answer));
  };
  if (app.spawn) {
    app.spawn(std::move(job));
  } else {
    job();
  }
  return true;
}

shell::CommandHandler command_shell_handler(App app) {
  return [app = std::move(app)](shell::CommandCall call) {
    if (!command_dispatch(app, call)) {
      if (call.reply) call.reply(command_not_found_error(call.name));
    }
  };
}

// Waits with no time limit, so don't call it from a thread the command needs in order to finish.
Result<std::string> command_run(const App& app, std::string_view name, std::string_view args_json) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::string>> answer;
  };
  // Shared with the reply: the waiting thread can return while the reply is still releasing the
  // mutex, and the reply's copy keeps the slot alive until then.
  auto slot = std::make_shared<Slot>();
  shell::CommandCall call;
  call.name = std::string(name);
  call.args_json = std::string(args_json);
  call.reply = [slot](Result<std::string> r) {
    std::lock_guard lock(slot->mu);
    slot->answer.emplace(std::move(r));
    slot->cv.notify_all();
  };
  if (!command_dispatch(app, call)) return command_not_found_error(name);
  // Locked only after the dispatch: without a spawner the reply has already run on this thread and
  // would have deadlocked on a mutex held here. The predicate then finds the answer and doesn't
  // wait.
  std::unique_lock lock(slot->mu);
  slot->cv.wait(lock, [&] { return slot->answer.has_value(); });
  return std::move(*slot->answer);
}

}  // namespace corvane::commands
