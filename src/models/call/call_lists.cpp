/*
 * Maps the results of listing, grouping and deleting calls to JSON. CallPage and CallGroupPage
 * carry one page of items beside totals for the whole match, and CallerHistory embeds a CallPage
 * for its own list. The structs hold finished figures; nothing is counted or checked here.
 */
#include "models/call/call_lists.hpp"

namespace corvane {

// These results are only written; their readers serve the round-trip check.

CORVANE_JSON_FIELDS(CallPage, "CallPage",
                    json::field<&CallPage::items>("items"),
                    json::field<&CallPage::total>("total"),
                    json::field<&CallPage::page>("page"),
                    json::field<&CallPage::page_size>("page_size"))
CORVANE_JSON_REGISTER(CallPage);

// A caller with ten calls of which three match has `calls` 3 and `calls_total` 10. `last` is a
// full call record, nested as an object.
CORVANE_JSON_FIELDS(CallGroup, "CallGroup",
                    json::field<&CallGroup::last>("last"),
                    json::field<&CallGroup::calls>("calls"),
                    json::field<&CallGroup::calls_total>("calls_total"),
                    json::field<&CallGroup::name>("name"),
                    json::field<&CallGroup::agents>("agents"),
                    json::field<&CallGroup::duration_ms>("duration_ms"),
                    json::field<&CallGroup::has_recording>("has_recording"),
                    json::field<&CallGroup::forwarded>("forwarded"),
                    json::field<&CallGroup::after_call_failed>("after_call_failed"),
                    json::field<&CallGroup::live>("live"),
                    json::field<&CallGroup::grouped>("grouped"))
CORVANE_JSON_REGISTER(CallGroup);

// `total` counts groups and `calls` counts calls: two groups of three and five give 2 and 8.
// Paging goes by groups, so page counts come from `total`.
CORVANE_JSON_FIELDS(CallGroupPage, "CallGroupPage",
                    json::field<&CallGroupPage::items>("items"),
                    json::field<&CallGroupPage::total>("total"),
                    json::field<&CallGroupPage::calls>("calls"),
                    json::field<&CallGroupPage::page>("page"),
                    json::field<&CallGroupPage::page_size>("page_size"))
CORVANE_JSON_REGISTER(CallGroupPage);

// Here `calls` is a nested page object with its own total and paging, not a number as in CallGroup
// and CallGroupPage. first_at and last_at are plain integers, so they are 0 rather than null when
// left unset.
CORVANE_JSON_FIELDS(CallerHistory, "CallerHistory",
                    json::field<&CallerHistory::number>("number"),
                    json::field<&CallerHistory::source>("source"),
                    json::field<&CallerHistory::name>("name"),
                    json::field<&CallerHistory::grouped>("grouped"),
                    json::field<&CallerHistory::calls_total>("calls_total"),
                    json::field<&CallerHistory::first_at>("first_at"),
                    json::field<&CallerHistory::last_at>("last_at"),
                    json::field<&CallerHistory::calls>("calls"))
CORVANE_JSON_REGISTER(CallerHistory);

// Figures for a deletion before it runs; live_skipped stands under the same key in the result, so
// the two can be compared.
CORVANE_JSON_FIELDS(CallDeletePreview, "CallDeletePreview",
                    json::field<&CallDeletePreview::calls>("calls"),
                    json::field<&CallDeletePreview::tests>("tests"),
                    json::field<&CallDeletePreview::recordings>("recordings"),
                    json::field<&CallDeletePreview::recording_bytes>("recording_bytes"),
                    json::field<&CallDeletePreview::live_skipped>("live_skipped"),
                    json::field<&CallDeletePreview::people>("people"))
CORVANE_JSON_REGISTER(CallDeletePreview);

// Every figure starts at 0, so a deletion that removed nothing still yields a complete object.
CORVANE_JSON_FIELDS(CallDeleteResult, "CallDeleteResult",
                    json::field<&CallDeleteResult::deleted>("deleted"),
                    json::field<&CallDeleteResult::live_skipped>("live_skipped"),
                    json::field<&CallDeleteResult::recordings_removed>("recordings_removed"),
                    json::field<&CallDeleteResult::bytes_freed>("bytes_freed"))
CORVANE_JSON_REGISTER(CallDeleteResult);

}  // namespace corvane
