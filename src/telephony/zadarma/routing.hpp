#pragma once
// Where Zadarma sends the calls of the imported numbers: each direct
// number's SIP id (the application's login) and the login's, or the PBX
// extension's, call forwarding to the user's fallback number. What was
// there before is kept, once, in `zadarma.prev_sip.{number}` and
// `zadarma.prev_redirection`, so that removing a number or the connection
// can put it back.
#include <optional>
#include <string>

#include "models/numbers/number_record.hpp"
#include "models/results/provider_results.hpp"
#include "telephony/carrier_store.hpp"
#include "telephony/zadarma/api.hpp"

namespace corvane::zadarma {

using numbers::NumberRecord;
using telephony::CarrierStore;

// The carrier's number of a stored number: its sid without "zadarma:".
std::string zadarma_carrier_number(std::string_view sid);

// Routes the number to the login (PBX extension logins route nothing) and
// sets its status from its agent.
Async<Status> zadarma_number_attach(CarrierStore store, ZadarmaClient client, NumberRecord number, std::string login);
// Routes the number back to its saved SIP id unless that is the
// application's own login, then forgets it; a number that left the
// account counts as restored.
Async<Status> zadarma_number_restore(CarrierStore store, ZadarmaClient client, NumberRecord number,
                                     std::optional<std::string> current_login);
// Makes the login's forwarding follow the first fallback number of the
// stored Zadarma numbers (the excluded one left out): on failure of the
// application to the fallback number, or back to what was saved when no
// number has one.
Async<Status> zadarma_redirection_align(CarrierStore store, ZadarmaClient client,
                                        std::optional<std::string> excluded_number_id, std::string login);
// Puts the saved forwarding back and forgets it; a failed request keeps it.
Async<Status> zadarma_redirection_restore(CarrierStore store, ZadarmaClient client, SavedRedirection saved);

// `zadarma.prev_redirection`: none when missing or not of that shape.
Result<std::optional<SavedRedirection>> db_zadarma_prev_redirection_get(db::DbLock& db);
Status db_zadarma_prev_redirection_set(db::DbLock& db, const SavedRedirection& saved);
Status db_zadarma_prev_redirection_delete(db::DbLock& db);

}  // namespace corvane::zadarma
