// corvane-dev alert raise JSON | clear [--clean] | health, with --data-dir DIR [--lang ro|en|it|es]
// Drives the alert core on a data folder as the program would (the vault's
// store from CORVANE_SECRET_STORE, the interface language of the folder's
// settings unless --lang says otherwise).
//   raise JSON: members "class" ("failure", "fallback", "health",
//     "balance"), "forwarded", "backup", "amount", "provider", "stage" (0-2
//     or null), "code" (an error code, read into the cause) and "detail";
//     runs alert_raise, waits for the delivery and prints {"key":K,"text":T}
//     (T null when nothing was announced).
//   clear [--clean]: alert_clear, waits, prints {"resolved":B}.
//   health: one run of the hourly check without waiting or retrying,
//     prints {"retry":B}.
#include <chrono>
#include <cstdio>

#include "alerts/core.hpp"
#include "alerts/health.hpp"
#include "commands/engine_host.hpp"
#include "db/agents_secrets.hpp"
#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "platform/secret_store.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {
namespace {

constexpr auto kDeliveryLimit = std::chrono::seconds(60);

int usage() {
  std::fprintf(stderr, "usage: corvane-dev alert (raise JSON | clear [--clean] | health) --data-dir DIR %s\n",
               kLangUsage);
  return 2;
}

Result<alerts::AlertEvent> event_read(std::string_view text) {
  CV_TRY(doc, json::parse(text));
  if (!doc.is_object()) return app_error_invalid_input("the event is a JSON object");
  alerts::AlertEvent e;
  const std::string* cls = json::string_member(doc, "class");
  const std::string_view c = cls ? std::string_view(*cls) : "failure";
  if (c == "failure") e.alert_class = AlertClass::failure;
  else if (c == "fallback") e.alert_class = AlertClass::fallback;
  else if (c == "health") e.alert_class = AlertClass::health;
  else if (c == "balance") e.alert_class = AlertClass::balance;
  else return app_error_invalid_input("class: failure, fallback, health or balance");
  if (const json::Value* f = json::member(doc, "forwarded"); f && f->is_boolean()) e.forwarded = f->get<bool>();
  if (const std::string* b = json::string_member(doc, "backup")) e.backup = *b;
  if (const std::string* a = json::string_member(doc, "amount")) e.amount = *a;
  if (const std::string* p = json::string_member(doc, "provider")) e.provider = *p;
  if (const json::Value* s = json::member(doc, "stage"); s && !s->is_null()) {
    if (!s->is_number_unsigned() || s->get<std::uint64_t>() > 2) return app_error_invalid_input("stage: 0, 1, 2 or null");
    e.stage = static_cast<std::uint8_t>(s->get<std::uint64_t>());
  }
  const std::string* code = json::string_member(doc, "code");
  e.cause = alerts::alert_cause_of_code(code ? std::string_view(*code) : std::string_view("internal"));
  if (const std::string* d = json::string_member(doc, "detail")) e.detail = *d;
  return e;
}

int run(std::vector<std::string> args) {
  if (args.empty()) return usage();
  const std::string verb = args[0];
  std::string data_dir;
  std::optional<std::string> lang;
  std::optional<std::string> event_text;
  bool clean = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "--data-dir" || args[i] == "--lang") && i + 1 < args.size()) {
      (args[i] == "--data-dir" ? data_dir : lang.emplace()) = args[i + 1];
      ++i;
    } else if (args[i] == "--clean" && verb == "clear") {
      clean = true;
    } else if (verb == "raise" && !event_text) {
      event_text = args[i];
    } else {
      return usage();
    }
  }
  if (data_dir.empty() || (verb == "raise") != event_text.has_value()) return usage();
  if (verb != "raise" && verb != "clear" && verb != "health") return usage();

  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  auto store = secret_store_from_env();
  if (!store) return print_error_record(store.error());
  options.secret_store = std::move(store).value();
  auto opened = app_state_open(data_dir, options);
  if (!opened) return print_error_record(opened.error());
  // The folder's language first; --lang over it.
  if (lang && !lang_option_set(*lang)) return usage();
  std::optional<alerts::AlertEvent> event;
  if (event_text) {
    auto read = event_read(*event_text);
    if (!read) return print_error_record(read.error());
    event = std::move(read).value();
  }

  runtime::Runtime rt;
  App app = app_for_tool(std::move(opened).value());
  commands::app_runtime_attach(app, rt);
  engine_install(app, rt);
  AppState& state = *app.state;
  std::string line;
  if (verb == "raise") {
    const std::string key = alerts::alert_key(*event);
    auto text = alerts::alert_raise(state, std::move(*event));
    json::Value out = json::Value::object();
    out["key"] = key;
    out["text"] = text ? json::Value(*text) : json::Value();
    line = json::dump(out);
  } else if (verb == "clear") {
    const bool resolved = alerts::alert_clear(state, clean);
    line = std::string("{\"resolved\":") + (resolved ? "true" : "false") + "}";
  } else {
    const bool retry = rt.block_on(alerts::health_run_once(app.state, rt));
    line = std::string("{\"retry\":") + (retry ? "true" : "false") + "}";
  }
  (void)alerts::alert_deliveries_wait(state, kDeliveryLimit);
  std::printf("%s\n", line.c_str());
  rt.shutdown();
  return 0;
}

const DevVerb reg{"alert", "alert core: raise an alert, clear, or run the hourly check once", run};

}  // namespace
}  // namespace corvane::dev
