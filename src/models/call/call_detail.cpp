/*
 * Maps the call detail and the after-call run inside it to JSON. A CallDetail joins a call record,
 * its turns and at most one AfterCallRun, which in turn carries its own tool steps. The mapping
 * only names keys: order of turns and choice of run must be settled by whoever fills the structs.
 */
#include "models/call/call_detail.hpp"

namespace corvane {

// Only written; the readers serve the round-trip check.
CORVANE_JSON_FIELDS(AfterCallRun, "AfterCallRun",
                    json::field<&AfterCallRun::call_id>("call_id"),
                    json::field<&AfterCallRun::run>("run"),
                    json::field<&AfterCallRun::status>("status"),
                    json::field<&AfterCallRun::dry>("dry"),
                    json::field<&AfterCallRun::provider>("provider"),
                    json::field<&AfterCallRun::model>("model"),
                    json::field<&AfterCallRun::answer>("answer"),
                    json::field<&AfterCallRun::error>("error"),
                    json::field<&AfterCallRun::steps>("steps"),
                    json::field<&AfterCallRun::started_at>("started_at"),
                    json::field<&AfterCallRun::finished_at>("finished_at"),
                    json::field<&AfterCallRun::duration_ms>("duration_ms"),
                    json::field<&AfterCallRun::cost_usd>("cost_usd"),
                    json::field<&AfterCallRun::input_tokens>("input_tokens"),
                    json::field<&AfterCallRun::output_tokens>("output_tokens"),
                    json::field<&AfterCallRun::tools_offered>("tools_offered"),
                    json::field<&AfterCallRun::warnings>("warnings"))
CORVANE_JSON_REGISTER(AfterCallRun);

// after_call and after_call_runnable are independent values: nothing here derives one from the
// other, so a call without a run can still be marked either way, and the flag stays false until it
// is set.
CORVANE_JSON_FIELDS(CallDetail, "CallDetail",
                    json::field<&CallDetail::call>("call"),
                    json::field<&CallDetail::turns>("turns"),
                    json::field<&CallDetail::after_call>("after_call"),
                    json::field<&CallDetail::after_call_runnable>("after_call_runnable"))
CORVANE_JSON_REGISTER(CallDetail);

}  // namespace corvane
