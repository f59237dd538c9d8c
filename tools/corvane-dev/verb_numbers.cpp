// corvane-dev numbers DIR …: the number store of a data folder.
//   list | get ID | import-twilio SID E164 [LABEL] | import telnyx|zadarma SID E164 SIP_ID
//   | add-sip SIP_ID DIALLED [LABEL] | update ID < NumberPatch JSON | route ID stream|sip [SIP_ID]
//   | status ID active|unassigned|error | delete ID
#include <cstdio>

#include "db/numbers.hpp"
#include "dev_verbs.hpp"
#include "store_verbs.hpp"

namespace corvane::dev {

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev numbers DIR list | get ID | import-twilio SID E164 [LABEL] | import "
               "telnyx|zadarma SID E164 SIP_ID | add-sip SIP_ID DIALLED [LABEL] | update ID < patch.json | route ID "
               "stream|sip [SIP_ID] | status ID STATUS | delete ID\n");
  return 2;
}

// Each branch tests the verb together with the exact argument count, where n includes DIR and the
// verb itself: "DIR get ID" is n == 3. A known verb with a wrong count therefore falls through to
// the usage line at the end. The database is opened before the verb is looked at.
int numbers_verb(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  auto lock = open_data_folder_db(args[0]);
  if (!lock) return 1;
  const std::string& what = args[1];
  const std::size_t n = args.size();
  // Lends an open connection to the store functions that take one; the db_ functions called
  // directly take the database handle instead. The captures by reference are fine because the work
  // runs within the call.
  auto locked = [&](auto work) { return db::with_db(*lock, work); };
  if (what == "list" && n == 2) {
    return print_list(db::db_numbers_list(*lock));
  }
  if (what == "get" && n == 3) return print_result(db::db_number_get(*lock, args[2]));
  if (what == "import-twilio" && (n == 4 || n == 5))
    return print_result(locked([&](db::Connection& c) {
      // args[4] is read only when n == 5; without a label an empty text is passed.
      return db::numbers_import_twilio(c, args[2], args[3], n == 5 ? args[4] : "");
    }));
  if (what == "import" && n == 6) {
    // Parsed before the store is touched, so an unknown provider prints the parse error and
    // changes nothing.
    auto provider = json::enum_parse<NumberProvider>(args[2]);
    if (!provider) return print_result(provider);
    return print_result(locked([&](db::Connection& c) {
      // For "DIR import telnyx SID E164 SIP_ID", args[3] to args[5] are SID, E164 and SIP_ID;
      // SIP_ID goes last, after an empty text.
      return db::numbers_import(c, *provider, args[3], args[4], "", args[5]);
    }));
  }
  if (what == "add-sip" && (n == 4 || n == 5))
    return print_result(db::db_sip_number_add(*lock, args[2], args[3], n == 5 ? args[4] : ""));
  if (what == "update" && n == 3) {
    // Standard input is read by this verb alone, and a patch that does not parse stops here before
    // any update.
    auto patch = json::read_text<db::NumberPatch>(read_stdin());
    if (!patch) return print_result(patch);
    return print_result(locked([&](db::Connection& c) { return db::numbers_update(c, args[2], *patch); }));
  }
  if (what == "route" && (n == 4 || n == 5)) {
    auto route = json::enum_parse<NumberRoute>(args[3]);
    if (!route) return print_result(route);
    // Without SIP_ID this stays unset, which the store can tell apart from an empty text.
    std::optional<std::string> account;
    if (n == 5) account = args[4];
    return print_result(locked([&](db::Connection& c) { return db::numbers_set_route(c, args[2], *route, account); }));
  }
  if (what == "status" && n == 4) {
    auto status = json::enum_parse<NumberStatus>(args[3]);
    if (!status) return print_result(status);
    return print_result(db::db_number_set_status(*lock, args[2], *status));
  }
  if (what == "delete" && n == 3) return print_result(db::db_number_delete(*lock, args[2]));
  return usage();
}

const DevVerb reg{"numbers", "numbers DIR list|get|import-twilio|import|add-sip|update|route|status|delete: the number store of a data folder",
                  numbers_verb};

}  // namespace
}  // namespace corvane::dev
