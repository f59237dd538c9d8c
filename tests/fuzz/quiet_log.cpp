// Linked into every fuzz program: the readers' refusal lines (warnings) would
// be most of the run's time and output; errors still show.
#include "base/log.hpp"

namespace {

const bool kQuiet = [] {
  corvane::log::LogConfig config;
  config.default_level = corvane::log::Level::error;
  config.to_stdout = false;
  corvane::log::init(config);
  return true;
}();

}  // namespace
