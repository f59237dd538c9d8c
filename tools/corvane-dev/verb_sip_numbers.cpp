// corvane-dev numbers-match A B: "true" when the two texts name one number.
// corvane-dev telnyx-read error < body | sms < number.json: the Telnyx
// answer readers ("["code","message"]" or "null"; "true" or "false").
#include <cstdio>

#include "db/numbers_rules.hpp"
#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "telephony/telnyx/readers.hpp"

namespace corvane::dev {
namespace {

int numbers_match_verb(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: corvane-dev numbers-match A B\n");
    return 2;
  }
  std::printf("%s\n", db::numbers_match(args[0], args[1]) ? "true" : "false");
  return 0;
}

int telnyx_read_verb(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "error") {
    auto read = telnyx::telnyx_error_body_read(read_stdin());
    if (!read) {
      std::printf("null\n");
    } else {
      std::printf("%s\n", json::to_text(std::vector<std::string>{read->first, read->second}).c_str());
    }
    return 0;
  }
  if (args.size() == 1 && args[0] == "sms") {
    auto number = json::read_text<telnyx::TelnyxNumber>(read_stdin());
    if (!number) {
      std::fprintf(stderr, "%s\n", number.error().message.c_str());
      return 1;
    }
    std::printf("%s\n", telnyx::telnyx_number_can_send_sms(*number) ? "true" : "false");
    return 0;
  }
  std::fprintf(stderr, "usage: corvane-dev telnyx-read error|sms < input\n");
  return 2;
}

const DevVerb match_reg{"numbers-match", "numbers-match A B: whether two texts name one number", numbers_match_verb};
const DevVerb telnyx_reg{"telnyx-read", "telnyx-read error|sms < input: the Telnyx answer readers",
                         telnyx_read_verb};

}  // namespace
}  // namespace corvane::dev
