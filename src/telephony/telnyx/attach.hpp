#pragma once
// Moving one stored Telnyx number onto the application's credential
// connection and back, and keeping the carrier's call forwarding in line
// with the number's fallback number. What the number had before lives in
// two settings per number (`telnyx.prev_connection.{sid}`, written once, on
// the first attachment; `telnyx.failover.{sid}`, present while forwarding
// the application switched on is in force), so a restart loses nothing.
//
// The database is reached on the runtime's blocking pool, one access at a
// time, never across a carrier request.
#include <memory>
#include <optional>
#include <string>

#include "models/numbers/number_record.hpp"
#include "telephony/carrier_store.hpp"
#include "telephony/telnyx/api.hpp"

namespace corvane::telnyx {

using numbers::NumberRecord;
using TelnyxStore = telephony::CarrierStore;

// Puts the number on `connection_id` (remembering its previous connection
// once), switches HD voice on for "+1" numbers (a failure only logged),
// aligns the forwarding and sets the status from the agent.
Async<Status> telnyx_number_attach(TelnyxStore store, TelnyxClient client, NumberRecord number,
                                   std::string connection_id);
// Forwarding on failure to the fallback number when there is one (sent
// every time); else off, only when the application had switched it on.
Async<Status> telnyx_failover_sync(TelnyxStore store, TelnyxClient client, NumberRecord number);
// Back to the remembered connection (none when nothing is remembered or it
// is the application's own `app_connection_id`), forwarding off when the
// application switched it on, then both memories forgotten. A number the
// account no longer has counts as restored; any other failure keeps the
// memories for another attempt.
Async<Status> telnyx_number_restore(TelnyxStore store, TelnyxClient client, NumberRecord number,
                                    std::optional<std::string> app_connection_id);

}  // namespace corvane::telnyx
