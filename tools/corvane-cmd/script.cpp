/*
 * Runs a script line by line against two callbacks, one that runs a command and one that prints,
 * and matches waits against a shared log of events. Each line has its placeholders filled from
 * earlier answers, then is either a wait on the log or a command whose answer is printed and mined
 * for new text members. Events may arrive from other threads, so the log guards its list and
 * cursor with a mutex and wakes waiters through a condition variable.
 */
#include "script.hpp"

#include <fmt/format.h>

#include "json/escape.hpp"

namespace corvane::cmdtool {

namespace {

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first word and the rest, trimmed.
std::pair<std::string_view, std::string_view> split_word(std::string_view s) {
  s = trim(s);
  const auto end = s.find_first_of(" \t");
  if (end == std::string_view::npos) return {s, {}};
  return {s.substr(0, end), trim(s.substr(end))};
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// An empty object pattern matches any object. Arrays are compared whole, so {"a":[1]} does not
// match {"a":[1,2]}, while {"a":1} matches {"a":1,"b":2}.
bool json_contains(const json::Value& value, const json::Value& pattern) {
  if (!pattern.is_object()) return value == pattern;
  if (!value.is_object()) return false;
  for (auto it = pattern.begin(); it != pattern.end(); ++it) {
    auto found = value.find(it.key());
    if (found == value.end() || !json_contains(*found, it.value())) return false;
  }
  return true;
}

void EventLog::push(std::string_view name, const std::string& payload_json) {
  Event e{std::string(name), payload_json, json::Value()};
  // A payload that does not parse is still logged, so a wait without a pattern can take it.
  if (auto parsed = json::parse(payload_json)) e.payload = std::move(parsed).value();
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

std::optional<EventLog::Event> EventLog::take(std::string_view name, const std::optional<json::Value>& pattern,
                                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  // The cursor moves only on a match: a timed-out wait consumes nothing, but a successful one also
  // passes over the earlier events it skipped.
  std::size_t scanned = cursor_;
  for (;;) {
    for (; scanned < events_.size(); ++scanned) {
      const Event& e = events_[scanned];
      if (e.name == name && (!pattern || json_contains(e.payload, *pattern))) {
        cursor_ = scanned + 1;
        return e;
      }
    }
    // The wait releases the lock, so an event can be added just as the time runs out; the size
    // check gives it one more scan before giving up.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && scanned == events_.size()) return std::nullopt;
  }
}

int ScriptRunner::run(std::istream& in) {
  std::string text;
  while (std::getline(in, text)) {
    if (!line(text)) return 1;
  }
  return 0;
}

bool ScriptRunner::fail(const AppError& e) {
  io_.print(e.to_json());
  return false;
}

Result<std::string> ScriptRunner::substitute(std::string_view text) const {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Anything but a closed, non-empty name is copied as it stands, such as ${} or ${a-b}.
    // Inserted text is not scanned again.
    if (text.compare(i, 2, "${") == 0) {
      std::size_t j = i + 2;
      while (j < text.size() && is_name_char(text[j])) ++j;
      if (j < text.size() && text[j] == '}' && j > i + 2) {
        const std::string_view name = text.substr(i + 2, j - i - 2);
        auto it = texts_.find(name);
        if (it == texts_.end()) {
          return app_error_new(codes::invalid_input, fmt::format("no answer so far holds the text member {}", name));
        }
        const std::string quoted = json::quoted(it->second);
        // Drops the outer quotes and keeps the escapes: a"b is quoted as "a\"b" and goes in as
        // a\"b.
        out.append(quoted, 1, quoted.size() - 2);
        i = j + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

void ScriptRunner::remember(const std::string& answer) {
  auto parsed = json::parse(answer);
  if (!parsed || !parsed.value().is_object()) return;
  for (auto it = parsed.value().begin(); it != parsed.value().end(); ++it) {
    // Only top-level strings are kept, and a later answer replaces an earlier value of the same
    // name.
    if (it.value().is_string()) texts_[it.key()] = it.value().get<std::string>();
  }
}

bool ScriptRunner::line(std::string_view raw) {
  const std::string_view t = trim(raw);
  if (t.empty() || t.front() == '#') return true;
  auto text = substitute(t);
  if (!text) return fail(text.error());
  // Both views point into `text`, which must outlive them.
  auto [word, rest] = split_word(text.value());
  if (word == "wait") {
    auto [name, pattern_text] = split_word(rest);
    if (name.empty()) return fail(app_error_new(codes::invalid_input, "wait: no event name"));
    std::optional<json::Value> pattern;
    if (!pattern_text.empty()) {
      auto parsed = json::parse(pattern_text);
      if (!parsed) return fail(app_error_new(codes::invalid_input, "wait " + std::string(name) + ": " + parsed.error().message));
      pattern = std::move(parsed).value();
    }
    if (!events_.take(name, pattern, wait_limit_)) {
      return fail(app_error_new(codes::timeout, fmt::format("wait {}: no such event within {} s", name,
                                                            std::chrono::duration<double>(wait_limit_).count())));
    }
    return true;
  }
  auto answer = io_.run(word, rest.empty() ? std::string_view("{}") : rest);
  if (!answer) return fail(answer.error());
  io_.print(answer.value());
  remember(answer.value());
  return true;
}

}  // namespace corvane::cmdtool
