// corvane-dev: developer tool to inspect and exercise the core from a shell.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>

#include "dev_verbs.hpp"
#include "base/app_error.hpp"
#include "base/private_files.hpp"
#include "local_models/catalog.hpp"

namespace corvane::dev {
namespace {
struct Entry {
  std::string help;
  VerbFn fn;
};
// The map is built on first use, because verbs register from static objects in other source files
// and the order of initialization between files isn't fixed. A plain global map could be written
// to before it was constructed.
std::map<std::string, Entry>& verbs() {
  static std::map<std::string, Entry> v;
  return v;
}
}  // namespace

DevVerb::DevVerb(std::string name, std::string help, VerbFn fn) {
  // Assigning through the index means a second verb of the same name replaces the first.
  verbs()[std::move(name)] = Entry{std::move(help), std::move(fn)};
}

std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int print_error_record(const AppError& e) {
  std::printf("%s\n", e.to_json().c_str());
  return 1;
}

}  // namespace corvane::dev

int main(int argc, char** argv) {
  using namespace corvane::dev;
  // A missing verb is a usage error with status 2, while a requested "--help" gives 0.
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: corvane-dev VERB [ARGS...]\n");
    for (auto& [name, e] : verbs()) std::fprintf(stderr, "  %-16s %s\n", name.c_str(), e.help.c_str());
    return argc < 2 ? 2 : 0;
  }
  auto it = verbs().find(argv[1]);
  if (it == verbs().end()) {
    std::fprintf(stderr, "corvane-dev: unknown verb '%s'\n", argv[1]);
    return 2;
  }
  // Verbs that judge stages see the local model catalogue, as the program does.
  corvane::local_catalogue_hooks_install(corvane::local_models::local_catalogue_hooks_make());
  // Drops the program name and the verb, so a verb finds its own first argument at index 0.
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.fn(args);
}
