#pragma once
// corvane-dev verbs: each verb lives in its own file and registers itself:
//   static const DevVerb reg{"record", "read/write records", [](auto& args) {...}};
// A verb returns the process exit status.
#include <functional>
#include <string>
#include <vector>

namespace corvane {
struct AppError;
}

namespace corvane::dev {

using VerbFn = std::function<int(const std::vector<std::string>& args)>;

struct DevVerb {
  DevVerb(std::string name, std::string help, VerbFn fn);
};

// Standard input read whole (verbs that take a record or text from stdin).
std::string read_stdin();

// Prints the error record as JSON on standard output; 1, the exit status of
// a verb that failed.
int print_error_record(const AppError& e);

}  // namespace corvane::dev
