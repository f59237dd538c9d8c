// corvane-dev turn TEST TEXT: one word test of a call line; prints true or
// false, or the expectation number for `expectation`.
#include <cstdio>

#include "dev_verbs.hpp"
#include "engine/turn/phrases.hpp"

namespace corvane::dev {
namespace {

// Runs the one test named by the first argument on the second. The expectation test is handled
// apart because its result is a number; the others share one signature and go through a function
// pointer. Status 2 means wrong usage or an unknown test, while an answer of false still exits
// with 0, so scripts must read the output.
int run(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: corvane-dev turn stop|backchannel|ack|dictating|goodbye|expectation|invites TEXT\n");
    return 2;
  }
  const std::string& test = args[0];
  const std::string& text = args[1];
  if (test == "expectation") {
    std::printf("%u\n", static_cast<unsigned>(engine::reply_expectation(text)));
    return 0;
  }
  // Stays null when no name below matches, which is how an unknown test is noticed before the
  // call.
  bool (*fn)(std::string_view) = nullptr;
  if (test == "stop") fn = engine::turn_has_stop_word;
  if (test == "backchannel") fn = engine::turn_is_backchannel;
  if (test == "ack") fn = engine::turn_is_ack_or_greeting;
  if (test == "dictating") fn = engine::turn_is_dictating;
  if (test == "goodbye") fn = engine::turn_says_goodbye;
  if (test == "invites") fn = engine::reply_invites_answer;
  if (!fn) {
    std::fprintf(stderr, "corvane-dev turn: unknown test %s\n", test.c_str());
    return 2;
  }
  std::printf("%s\n", fn(text) ? "true" : "false");
  return 0;
}

const DevVerb reg{"turn", "word tests of a call line (stop, backchannel, ack, dictating, goodbye, expectation, invites)",
                  run};

}  // namespace
}  // namespace corvane::dev
