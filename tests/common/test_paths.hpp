#pragma once
// Paths into the checkout and the build folder, found at run time.
//
// Test programs name their fixtures, peers and goldens through macros such
// as CORVANE_PEERS_DIR; the build defines those as calls of the functions
// below (see corvane_test_paths in cmake/CorvaneTest.cmake), never as
// absolute paths, so a test's compile line is the same in every checkout
// and the compiler cache serves it to all of them. The build folder is the
// nearest one above the running program that holds CMakeCache.txt; its
// CMAKE_HOME_DIRECTORY is the checkout. That holds under ctest, when a
// program is run by hand, and while ctest lists a program's tests.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>

namespace corvane_test_paths_detail {

struct Roots {
  std::string source;
  std::string build;
};

inline Roots find_roots() {
  char exe[PATH_MAX + 1] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, PATH_MAX);
  if (n <= 0) {
    std::fprintf(stderr, "test paths: cannot read /proc/self/exe\n");
    std::abort();
  }
  std::string dir(exe, static_cast<size_t>(n));
  while (true) {
    const auto slash = dir.find_last_of('/');
    if (slash == std::string::npos || dir.empty()) break;
    dir.resize(slash);
    std::ifstream cache(dir + "/CMakeCache.txt");
    if (!cache) continue;
    std::string line;
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    while (std::getline(cache, line)) {
      if (line.rfind(key, 0) == 0) return {line.substr(key.size()), dir};
    }
  }
  std::fprintf(stderr, "test paths: no build folder (CMakeCache.txt) above %s\n", exe);
  std::abort();
}

inline const char* joined(bool in_build, const char* relative) {
  static std::mutex mutex;
  static const Roots roots = find_roots();
  // A deque keeps every handed-out string where it is.
  static std::deque<std::string> held;
  std::lock_guard lock(mutex);
  const std::string& root = in_build ? roots.build : roots.source;
  held.push_back(*relative ? root + "/" + relative : root);
  return held.back().c_str();
}

}  // namespace corvane_test_paths_detail

// A path below the checkout ("tests/peers") or the build folder
// ("tests/fixtures/audio"); "" is the folder itself.
inline const char* corvane_test_source_path(const char* relative) {
  return corvane_test_paths_detail::joined(false, relative);
}
inline const char* corvane_test_build_path(const char* relative) {
  return corvane_test_paths_detail::joined(true, relative);
}
