// corvane-dev sip-test [--lang ro|en|it|es] [--ca FILE] --password PW < config.json
// Runs the connection test for the SIP configuration read from standard
// input (account id "test", kind generic) and prints its result record.
// --ca trusts only that certificate authority for TLS (test registrars).
#include <cstdio>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/ua/test_run.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev sip-test %s [--ca FILE] --password PW < config.json\n", kLangUsage);
  return 2;
}

int sip_test_verb(const std::vector<std::string>& args) {
  std::optional<std::string> password;
  std::optional<std::string> ca;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--lang") {
      if (!lang_option_set(args[++i])) return usage();
    } else if (args[i] == "--ca") {
      ca = args[++i];
    } else if (args[i] == "--password") {
      password = args[++i];
    } else {
      return usage();
    }
  }
  if (!password) return usage();
  auto config = json::read_text<sip::SipConfig>(read_stdin());
  if (!config) return print_error_record(config.error());
  sip::SipUaAccount account;
  account.id = "test";
  account.label = "test";
  account.config = std::move(*config);
  account.password = *password;
  account.kind = SipAccountKind::generic;
  runtime::Runtime rt;
  sip::SipUaEnv env;
  env.io = &rt.io();
  env.clock = &runtime::system_clock();
  env.tls_test_ca = ca;
  auto result = rt.block_on(sip::sip_account_test_run(std::move(account), std::move(env)));
  std::printf("%s\n", json::to_text(result).c_str());
  return result.ok ? 0 : 1;
}

const DevVerb reg{"sip-test", "sip-test [--lang L] [--ca FILE] --password PW < config.json: one test registration",
                  sip_test_verb};

}  // namespace
}  // namespace corvane::dev
