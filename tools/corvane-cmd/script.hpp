#pragma once
// Script mode of corvane-cmd: one process runs a file of lines in order.
//   COMMAND [JSON]      runs the command; its answer (or error record) is one line
//   wait EVENT [JSON]   takes the next event of that name, after the last one
//                       taken, whose payload contains the given members
//   # ...               a comment; blank lines are skipped
// `${name}` anywhere in a line stands for the text member `name` of the
// latest answer that held one (inserted JSON-escaped, so it fits inside a
// JSON string). The first failed command or wait ends the script.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "base/result.hpp"

namespace corvane::cmdtool {

// Every event of the process in emission order; fed from any thread.
class EventLog {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
    json::Value payload;
  };

  void push(std::string_view name, const std::string& payload_json);

  // The first event at or after the cursor named `name` whose payload
  // contains `pattern`; waits for new events until `limit` has passed. The
  // cursor moves past the event taken.
  std::optional<Event> take(std::string_view name, const std::optional<json::Value>& pattern,
                            std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::size_t cursor_ = 0;
};

// True when `value` holds every member of `pattern`: objects member by
// member (recursively), anything else by equality.
bool json_contains(const json::Value& value, const json::Value& pattern);

struct ScriptIo {
  std::function<Result<std::string>(std::string_view name, std::string_view args_json)> run;
  std::function<void(std::string_view line)> print;  // one output line, without its end
};

class ScriptRunner {
 public:
  ScriptRunner(EventLog& events, ScriptIo io, std::chrono::milliseconds wait_limit = std::chrono::seconds(30))
      : events_(events), io_(std::move(io)), wait_limit_(wait_limit) {}

  // Runs every line; 0, or 1 after the first failure.
  int run(std::istream& in);
  // One line; false when it failed (its error record printed).
  bool line(std::string_view text);

 private:
  Result<std::string> substitute(std::string_view text) const;
  void remember(const std::string& answer);
  bool fail(const AppError& e);

  EventLog& events_;
  ScriptIo io_;
  std::chrono::milliseconds wait_limit_;
  std::map<std::string, std::string, std::less<>> texts_;  // text members of the answers
};

}  // namespace corvane::cmdtool
