// corvane-dev record: reads a registered record or enumeration from standard
// input and prints it written back (or the read error); formats numbers.
#include <charconv>
#include <cstdio>
#include <string>

#include "dev_verbs.hpp"
#include "json/number.hpp"
#include "json/record.hpp"

namespace corvane::dev {
namespace {

// Command-line verb for trying out the JSON record layer by hand. The first argument selects the
// action: list and fmt are settled at once, while the others look up a registered type by name and
// call one of its converters. Only the reading actions take standard input, and that happens after
// the name has been found. Read errors go to standard output like results do, with exit status 1,
// while a wrong call ends with status 2.
int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev record read-text NAME     < text   (strict text reader)\n"
               "       corvane-dev record read-value NAME    < text   (read as a general value first)\n"
               "       corvane-dev record to-value NAME      < text   (the value form, keys in byte order)\n"
               "       corvane-dev record default NAME\n"
               "       corvane-dev record list\n"
               "       corvane-dev record fmt f64|f32|f64-of-f32 NUMBER\n");
  return 2;
}

int print_result(const Result<std::string>& r) {
  if (!r) {
    std::printf("%s\n", r.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", r.value().c_str());
  return 0;
}

// The whole text must be a number: from_chars stops at the first character it can't use, so "1.5x"
// leaves r.ptr short of e and gives the usage text. A value out of range is turned down through
// r.ec.
int fmt_number(const std::string& kind, const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (kind == "f64") {
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc() || r.ptr != e) return usage();
    std::printf("%s\n", json::format_f64(d).c_str());
    return 0;
  }
  // Read straight into a float, so that the text is rounded once and not first to a double.
  float f = 0;
  auto r = std::from_chars(b, e, f);
  if (r.ec != std::errc() || r.ptr != e) return usage();
  if (kind == "f32") {
    std::printf("%s\n", json::format_f32(f).c_str());
    return 0;
  }
  // Widening keeps the float's exact value and so shows its rounding: 0.1 becomes about
  // 0.100000001490116 as a double.
  if (kind == "f64-of-f32") {
    std::printf("%s\n", json::format_f64(static_cast<double>(f)).c_str());
    return 0;
  }
  return usage();
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  if (verb == "list") {
    for (const auto& [name, t] : json::registered_types()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (verb == "fmt") return args.size() == 3 ? fmt_number(args[1], args[2]) : usage();
  if (args.size() != 2) return usage();
  const json::RegisteredType* t = json::find_registered(args[1]);
  if (!t) {
    std::fprintf(stderr, "corvane-dev record: unknown record '%s'\n", args[1].c_str());
    return 2;
  }
  if (verb == "default") {
    std::printf("%s\n", t->default_text().c_str());
    return 0;
  }
  std::string input = read_stdin();
  if (verb == "read-text") return print_result(t->text_to_text(input));
  // Two steps, each with its own error: the text must first parse as JSON, then the value must fit
  // the record.
  if (verb == "read-value") {
    auto v = json::parse(input);
    if (!v) return print_result(v.error());
    return print_result(t->value_to_text(v.value()));
  }
  if (verb == "to-value") {
    auto v = t->text_to_value(input);
    if (!v) return print_result(v.error());
    return print_result(json::dump(v.value()));
  }
  return usage();
}

const DevVerb reg{"record", "read/write a registered record from stdin; fmt numbers", run};

}  // namespace
}  // namespace corvane::dev
