// corvane-dev twilio-signature TOKEN URL [NAME=VALUE…]
// Prints the Twilio request signature of URL and the form pairs (in any
// order; a pair splits at its first "=") under the auth token TOKEN.
#include <cstdio>

#include "dev_verbs.hpp"
#include "telephony/signature.hpp"

namespace corvane::dev {
namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: corvane-dev twilio-signature TOKEN URL [NAME=VALUE…]\n");
    return 2;
  }
  telephony::FormParams params;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const auto eq = args[i].find('=');
    if (eq == std::string::npos) {
      params.emplace_back(args[i], "");
    } else {
      params.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
    }
  }
  std::printf("%s\n", telephony::twilio_signature_compute(args[0], args[1], params).c_str());
  return 0;
}

const DevVerb reg{"twilio-signature", "the Twilio request signature of a URL and form pairs", run};

}  // namespace
}  // namespace corvane::dev
