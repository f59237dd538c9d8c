// corvane-dev after-call recover|report: the after-call journal's start-up
// recovery on a data folder, and the text report of a run detail.
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "db/lock.hpp"
#include "db/open.hpp"
#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "engine/after_call/recover.hpp"
#include "engine/after_call/report.hpp"
#include "json/record.hpp"

namespace {

using namespace corvane;

// The doubled braces are fmt's escape for literal ones, so the JSON sample prints with single
// braces. `kLangUsage` is a constant expression and therefore ready when this string is built
// during static initialization.
const std::string kUsage = fmt::format(
    "usage: corvane-dev after-call recover {0} DIR\n"
    "       corvane-dev after-call report {0} [--tz MIN] < detail.json\n"
    "recover runs the start-up recovery on DIR/corvane.sqlite and prints {{\"resumed\":R,\"interrupted\":I}};\n"
    "report prints the text report of the AfterCallRunDetail on standard input, times shifted by MIN\n"
    "minutes from UTC (default 0). Texts are Romanian unless --lang is given.\n",
    dev::kLangUsage);

int usage() {
  std::fputs(kUsage.c_str(), stderr);
  return 2;
}

// Expects only the folder to be left in `args`. The folder serves twice: to locate the database
// file and as an argument of the recovery itself.
int recover(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  const std::string path = (std::filesystem::path(args[0]) / "corvane.sqlite").string();
  auto conn = db::db_open_file(path);
  if (!conn) return dev::print_error_record(conn.error());
  // The lock takes over the connection, which the recovery then reaches only inside `with_db`.
  db::DbLock lock(std::move(*conn));
  auto counts = db::with_db(lock, [&](db::Connection& c) { return engine::after_call_recover_at_startup(c, args[0]); });
  if (!counts) return dev::print_error_record(counts.error());
  std::printf("{\"resumed\":%lld,\"interrupted\":%lld}\n", static_cast<long long>(counts->resumed),
              static_cast<long long>(counts->interrupted));
  return 0;
}

// Checks the arguments before touching standard input, so a bad command line gets the usage text
// at once instead of waiting for a record.
int report(std::vector<std::string> args) {
  std::int32_t tz = 0;
  if (args.size() == 2 && args[0] == "--tz") {
    // `stol` throws when the text holds no number or one too large for `long`; the handler turns
    // both into a usage error.
    try {
      std::size_t used = 0;
      const long value = std::stol(args[1], &used);
      // `stol` stops at the first character that can't continue the number, so `used` must match
      // the whole length: "60" passes, while "60x" uses 2 of 3 characters and is refused. The
      // range check comes before the narrowing cast because `long` can be wider than 32 bits.
      if (used != args[1].size() || value < INT32_MIN || value > INT32_MAX) return usage();
      tz = static_cast<std::int32_t>(value);
    } catch (...) {
      return usage();
    }
    // Emptying the list marks the option as consumed, so whatever else was given, such as "--tz"
    // without a value, fails the next check.
    args.clear();
  }
  if (!args.empty()) return usage();
  auto detail = json::read_text<after_call::AfterCallRunDetail>(dev::read_stdin());
  if (!detail) return dev::print_error_record(detail.error());
  std::printf("%s\n", engine::after_call_run_report_text(*detail, tz).c_str());
  return 0;
}

const dev::DevVerb reg{"after-call",
                       "after-call recover|report: start-up recovery of DIR's after-call runs; a run detail's report",
                       [](const std::vector<std::string>& all) -> int {
                         if (all.empty()) return usage();
                         std::vector<std::string> rest(all.begin() + 1, all.end());
                         // Only a leading option is taken off, so "--lang" has to follow the
                         // subcommand directly.
                         if (!dev::lang_option_take(rest)) return usage();
                         if (all[0] == "recover") return recover(rest);
                         if (all[0] == "report") return report(std::move(rest));
                         return usage();
                       }};

}  // namespace
