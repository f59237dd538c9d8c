// Verbs that show result records: statistics buckets, application and
// system information.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "base/data_dirs.hpp"
#include "models/results/stats.hpp"
#include "platform/system_figures.hpp"
#include "models/results/system_info.hpp"
#include "timezone/timezone.hpp"
#include "util/app_folders.hpp"
#include "util/datetime.hpp"

namespace {

using namespace corvane;

// "--key value" pairs; false when a value is missing or a key is unknown.
bool parse_options(const std::vector<std::string>& args, const std::vector<std::string>& known,
                   std::map<std::string, std::string>& out) {
  // Keys stand at even positions and values at odd ones. With three arguments, i = 2 finds no
  // value after it and the call fails. The value itself isn't checked here, and a key given twice
  // keeps its last value.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size() || std::find(known.begin(), known.end(), args[i]) == known.end()) {
      std::cerr << "argument necunoscut sau fără valoare: " << args[i] << "\n";
      return false;
    }
    out[args[i]] = args[i + 1];
  }
  return true;
}

// Shows the time buckets of a statistics period, then the record assembled from them. The present
// day comes from --today and not from the clock, so the same arguments describe the same period on
// any day.
int stats_buckets_verb(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opt;
  if (!parse_options(args, {"--tz", "--period", "--today", "--first"}, opt)) return 2;
  const std::string tz = opt.count("--tz") ? opt["--tz"] : "UTC";
  const AppTimeZone app = timezone_resolve(tz, std::nullopt);
  // The resolver reports no error; a name other than the one asked for is how a zone that wasn't
  // accepted shows itself.
  if (app.name != tz) {
    std::cerr << "fus orar necunoscut: " << tz << "\n";
    return 2;
  }
  const date::time_zone* zone = app.zone;
  auto period = json::enum_parse<StatsPeriod>(opt.count("--period") ? opt["--period"] : "days7");
  if (!period) {
    std::cerr << period.error().message << "\n";
    return 2;
  }
  // A missing option and a text that is no date both end as an empty optional, so one message
  // covers both.
  const auto today = opt.count("--today") ? civil_date_parse(opt["--today"]) : std::nullopt;
  if (!today) {
    std::cerr << "--today YYYY-MM-DD lipsește sau nu e o dată\n";
    return 2;
  }
  // Unlike --today this may be left out: it then stays empty and is passed on that way. Only a
  // given but unreadable date is an error.
  std::optional<CivilDate> first;
  if (opt.count("--first")) {
    first = civil_date_parse(opt["--first"]);
    if (!first) {
      std::cerr << "--first nu e o dată YYYY-MM-DD\n";
      return 2;
    }
  }
  const StatsBuckets b = stats_buckets(zone, period.value(), *today, first);
  std::cout << "zone " << tz << " period " << json::enum_text(period.value()) << " bucket "
            << json::enum_text(b.bucket) << " points " << b.points.size() << "\n";
  for (const auto& p : b.points) {
    // Each end gets the offset valid at its own instant, because a clock change can fall inside a
    // bucket. In Europe/Bucharest the day of 29 March 2026 starts at +120 minutes and ends at
    // +180.
    std::cout << format_datetime_local(p.start_ms, app.offset_minutes_at(p.start_ms)) << " -> "
              << format_datetime_local(p.end_ms, app.offset_minutes_at(p.end_ms)) << "  " << p.start_ms << " "
              << p.end_ms << "\n";
  }
  const AgentStats s = agent_stats_assemble(period.value(), tz, b);
  std::cout << json::to_text(s) << "\n";
  return 0;
}

// A folder given by hand wins over the application's usual one. When neither is known the status
// is 1, not 2, since the arguments themselves were right.
int app_info_verb(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opt;
  if (!parse_options(args, {"--data-dir"}, opt)) return 2;
  std::filesystem::path dir;
  if (opt.count("--data-dir")) {
    dir = opt["--data-dir"];
  } else if (auto d = app_data_folder()) {
    dir = *d;
  } else {
    std::cerr << "dosarul de date nu e cunoscut (HOME lipsește)\n";
    return 1;
  }
  std::cout << json::to_text(app_info_for(data_dirs_prepare(dir))) << "\n";
  return 0;
}

int system_stats_verb(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opt;
  if (!parse_options(args, {"--data-dir"}, opt)) return 2;
  // With no known data folder this falls back to the root folder instead of stopping as app-info
  // does, so the figures can still be asked for.
  std::filesystem::path dir = opt.count("--data-dir") ? std::filesystem::path(opt["--data-dir"])
                                                      : app_data_folder().value_or("/");
  auto stats = system_info().snapshot(data_dirs_prepare(dir).models);
  if (!stats) return corvane::dev::print_error_record(stats.error());
  std::cout << json::to_text(stats.value()) << "\n";
  return 0;
}

// Nothing else in this file refers to the three handlers; they are handed on when these objects
// are constructed at program start.
const corvane::dev::DevVerb reg_stats{
    "stats-buckets", "--tz ZONE --period days7|days30|months2|months3|months12|all --today YYYY-MM-DD [--first YYYY-MM-DD]",
    stats_buckets_verb};
const corvane::dev::DevVerb reg_app{"app-info", "[--data-dir DIR]: application information", app_info_verb};
const corvane::dev::DevVerb reg_sys{"system-stats", "[--data-dir DIR]: system figures of this machine",
                                    system_stats_verb};

}  // namespace
