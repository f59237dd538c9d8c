/*
 * Answers the interface's "plugin:" commands: it checks admission, reads the arguments, then picks
 * the branch by the full command name. The window commands finish in a job posted to the window
 * thread and the dialogs on a thread of their own, so their reply may come after
 * plugin_command_handle has returned; the other branches reply before returning. Those late parts
 * hold the shell by reference, so it must outlive them. Commands that yield no value answer with
 * the JSON text "null".
 */
#include "platform/shell/plugin_commands.hpp"

#include <fmt/format.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/shell/permission_grant.hpp"

namespace corvane::shell {

namespace {

using nlohmann::json;

AppError not_found(std::string_view name) {
  return app_error_new(codes::internal, fmt::format("Command {} not found", name));
}

AppError bad_args(std::string_view name, std::string_view why) {
  return app_error_new(codes::internal, fmt::format("invalid args for command {}: {}", name, why));
}

// Reads the argument object; a text that is no object reads as none.
json args_of(const CommandCall& call) {
  // With exceptions off, malformed text parses to a discarded value, which is no object and so
  // ends as {}. Missing arguments are then reported by the command's own checks.
  json j = json::parse(call.args_json.empty() ? std::string("{}") : call.args_json, nullptr, false);
  return j.is_object() ? j : json::object();
}

// Builds the chooser request from "options". Saving overrides the flags, and "directory" overrides
// "multiple": both set to true give open_folder.
Result<FileDialogRequest> dialog_request(std::string_view name, const json& args, bool save) {
  FileDialogRequest r;
  const json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  // A value of the wrong type reads like a missing one: empty text here, false in `flag`.
  auto text = [&](const char* key) -> std::string {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  r.title = text("title");
  r.default_path = text("defaultPath");
  if (save) {
    r.mode = FileDialogRequest::Mode::save_file;
  } else if (flag("directory")) {
    r.mode = FileDialogRequest::Mode::open_folder;
  } else {
    r.mode = flag("multiple") ? FileDialogRequest::Mode::open_files : FileDialogRequest::Mode::open_file;
  }
  if (auto f = options.find("filters"); f != options.end()) {
    // Stricter than the other options: a "filters" key that is present must hold a list, so even
    // null is refused. Inside a filter, a wrong name or extension is merely left out.
    if (!f->is_array()) return bad_args(name, "filters must be a list");
    for (const auto& item : *f) {
      if (!item.is_object()) return bad_args(name, "a filter must be an object");
      FileDialogRequest::Filter filter;
      if (auto n = item.find("name"); n != item.end() && n->is_string()) filter.name = n->get<std::string>();
      if (auto e = item.find("extensions"); e != item.end() && e->is_array()) {
        for (const auto& ext : *e) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

}  // namespace

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

// False means the command is not a plug-in's and `call` is untouched, so the caller can still
// handle it. True means the reply has been taken over, also for refusals and bad arguments, and
// the caller must not answer again.
bool plugin_command_handle(ShellHost& shell, CommandCall& call, const PluginCaller& caller) {
  if (!is_plugin_command(call.name)) return false;
  auto reply = std::move(call.reply);
  // Refers to the local `reply`, so it may only be used before this function returns; work that
  // ends later captures its own copy of `reply`.
  auto answer = [&reply](Result<std::string> r) {
    if (reply) reply(std::move(r));
  };
  const std::string name = call.name;
  // The caller's one label stands for both window and web view. This check comes before the
  // arguments are parsed, so a refused call has no effect beyond its reply.
  Status admitted = grant_admit(permission_grant(), {name, caller.window_label, caller.window_label, caller.local});
  if (!admitted) {
    answer(std::move(admitted).error());
    return true;
  }
  const json args = args_of(call);

  if (name == "plugin:window|set_theme") {
    std::optional<std::string> theme;
    // A missing "value", or one that is not text, leaves `theme` empty and is handled like null;
    // only a text other than the two names is an error.
    if (auto v = args.find("value"); v != args.end() && v->is_string()) {
      const auto& t = v->get_ref<const std::string&>();
      if (t != "light" && t != "dark") {
        answer(bad_args(name, "value must be \"light\", \"dark\" or null"));
        return true;
      }
      theme = t;
    }
    // `theme` and `reply` are copied because the job can run after this frame is gone.
    auto done = shell.post_to_window([&shell, theme, reply]() mutable {
      Status s = shell.window_set_theme(theme);
      if (reply) reply(s ? Result<std::string>(std::string("null")) : Result<std::string>(std::move(s).error()));
    });
    // Posting failed, so the error is answered from here; that works because the job copied
    // `reply` instead of moving it out.
    if (!done) answer(std::move(done).error());
    return true;
  }
  if (name == "plugin:window|start_dragging") {
    auto done = shell.post_to_window([&shell, reply]() mutable {
      Status s = shell.window_start_dragging();
      if (reply) reply(s ? Result<std::string>(std::string("null")) : Result<std::string>(std::move(s).error()));
    });
    if (!done) answer(std::move(done).error());
    return true;
  }
  if (name == "plugin:opener|open_url") {
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) {
      answer(bad_args(name, "url must be a text"));
      return true;
    }
    const std::string u = url->get<std::string>();
    // Admission only covered the command itself; the scope decides which addresses it may be used
    // on.
    Status scoped = grant_opener_url(permission_grant(), u);
    if (!scoped) {
      answer(std::move(scoped).error());
      return true;
    }
    Status opened = shell.open_url(u);
    answer(opened ? Result<std::string>(std::string("null")) : Result<std::string>(std::move(opened).error()));
    return true;
  }
  if (name == "plugin:opener|reveal_item_in_dir") {
    std::vector<std::string> paths;
    if (auto p = args.find("paths"); p != args.end()) {
      // A single text and a list are both accepted. Items that are not text are skipped: ["/a", 5]
      // reveals "/a" alone.
      if (p->is_string()) paths.push_back(p->get<std::string>());
      if (p->is_array()) {
        for (const auto& item : *p) {
          if (item.is_string()) paths.push_back(item.get<std::string>());
        }
      }
    }
    if (paths.empty()) {
      answer(bad_args(name, "paths must name at least one file or folder"));
      return true;
    }
    // The first failure ends the loop and becomes the one reply; items before it have already been
    // shown.
    for (const auto& p : paths) {
      Status shown = shell.reveal_path(p);
      if (!shown) {
        answer(std::move(shown).error());
        return true;
      }
    }
    answer(std::string("null"));
    return true;
  }
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
    const bool save = name == "plugin:dialog|save";
    auto request = dialog_request(name, args, save);
    if (!request) {
      answer(std::move(request).error());
      return true;
    }
    // The chooser waits for the person: it runs off the caller's thread and
    // answers when it closes (none chosen: null).
    std::thread([&shell, request = std::move(request).value(), reply]() mutable {
      auto chosen = shell.file_dialog(request);
      Result<std::string> out = std::string("null");
      if (!chosen) {
        out = std::move(chosen).error();
      } else if (!chosen->empty()) {
        // The reply's shape follows the mode, not the count: with open_files one chosen file is
        // still a list, ["/a"], while the other modes give the bare text "/a".
        json v = request.mode == FileDialogRequest::Mode::open_files ? json(*chosen) : json(chosen->front());
        out = v.dump();
      }
      if (reply) reply(std::move(out));
    }).detach();
    return true;
  }
  // Reached by commands the grant admits but no branch handles, such as "plugin:window|title";
  // commands outside the grant were refused earlier with the ACL message.
  answer(not_found(name));
  return true;
}

}  // namespace corvane::shell
