// corvane-dev split TEXT: the pieces the speech path makes of one reply, one
// per line, the piece of the end of text last.
#include <cstdio>

#include "dev_verbs.hpp"
#include "util/sentence_splitter.hpp"

namespace corvane::dev {
namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev split TEXT\n");
    return 2;
  }
  for (const auto& piece : engine::sentence_split(args[0])) std::printf("%s\n", piece.c_str());
  return 0;
}

const DevVerb reg{"split", "the spoken pieces of one reply", run};

}  // namespace
}  // namespace corvane::dev
