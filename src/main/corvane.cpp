// The Corvane program. Start-up proper (data folder, database, vault, shell)
// is wired in lib/startup; until then the program only reports its version.
#include <cstdio>
#include <cstring>

#include "lib/app_id.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%.*s %.*s\n", int(corvane::kAppName.size()), corvane::kAppName.data(),
                  int(corvane::kAppVersion.size()), corvane::kAppVersion.data());
      return 0;
    }
  }
  std::fprintf(stderr, "corvane: start-up is not available in this build yet\n");
  return 1;
}
