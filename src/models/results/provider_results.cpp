/*
 * Maps the answers about the ChatGPT account, stage readiness and Zadarma redirections to JSON,
 * and gives each a writer that appends to a caller's buffer. The field tables tie a C++ member to
 * its key, and the writers hand the value to the shared JSON code, which works from those tables.
 * The writers only append, so the separators and brackets around an entry are up to the caller.
 */
#include "models/results/provider_results.hpp"

namespace corvane {

CORVANE_JSON_REGISTER(ChatGptLoginState);
CORVANE_JSON_REGISTER(StageFixKind);

// The quoted keys are what readers of the JSON see, so a member can be renamed in C++ without
// changing the answer as long as its string stays.
CORVANE_JSON_FIELDS(ChatGptStatus, "ChatGptStatus",
    json::field<&ChatGptStatus::state>("state"),
    json::field<&ChatGptStatus::email>("email"),
    json::field<&ChatGptStatus::plan>("plan"),
    json::field<&ChatGptStatus::session_expires_at>("session_expires_at"),
    json::field<&ChatGptStatus::access_expires_at>("access_expires_at"),
    json::field<&ChatGptStatus::login_url>("login_url"),
    json::field<&ChatGptStatus::message>("message"),
    json::field<&ChatGptStatus::usage_url>("usage_url"),
    json::field<&ChatGptStatus::has_registration>("has_registration"))
CORVANE_JSON_REGISTER(ChatGptStatus);

CORVANE_JSON_FIELDS(StageFix, "StageFix",
    json::field<&StageFix::label>("label"),
    json::field<&StageFix::kind>("kind"),
    json::field<&StageFix::stage_config>("stage_config"))
CORVANE_JSON_REGISTER(StageFix);

// The fixes are nested StageFix objects, so a change to that table also changes the shape of this
// answer.
CORVANE_JSON_FIELDS(StageCheck, "StageCheck",
    json::field<&StageCheck::stage>("stage"),
    json::field<&StageCheck::usable>("usable"),
    json::field<&StageCheck::problem>("problem"),
    json::field<&StageCheck::fixes>("fixes"),
    json::field<&StageCheck::backup>("backup"))
CORVANE_JSON_REGISTER(StageCheck);

CORVANE_JSON_FIELDS(Redirection, "Redirection",
    json::field<&Redirection::status>("status"),
    json::field<&Redirection::condition>("condition"),
    json::field<&Redirection::destination>("destination"),
    json::field<&Redirection::destination_value>("destination_value"))
CORVANE_JSON_REGISTER(Redirection);

// Close to Redirection but not interchangeable with it: this one has a kind and no separate
// destination value.
CORVANE_JSON_FIELDS(PbxRedirection, "PbxRedirection",
    json::field<&PbxRedirection::status>("status"),
    json::field<&PbxRedirection::kind>("kind"),
    json::field<&PbxRedirection::destination>("destination"),
    json::field<&PbxRedirection::condition>("condition"))
CORVANE_JSON_REGISTER(PbxRedirection);

// Both earlier routings are optional and independent, so a saved record may hold either, both or
// neither. Since this record is kept in a setting, changed keys would also affect values already
// stored.
CORVANE_JSON_FIELDS(SavedRedirection, "SavedRedirection",
    json::field<&SavedRedirection::sip_id>("sip_id"),
    json::field<&SavedRedirection::prev>("prev"),
    json::field<&SavedRedirection::pbx_prev>("pbx_prev"))
CORVANE_JSON_REGISTER(SavedRedirection);

void chatgpt_login_state_write(std::string& out, ChatGptLoginState state) { json::append_text(out, state); }
void chatgpt_status_write(std::string& out, const ChatGptStatus& status) { json::append_text(out, status); }
void stage_fix_write(std::string& out, const StageFix& fix) { json::append_text(out, fix); }
void stage_check_write(std::string& out, const StageCheck& check) { json::append_text(out, check); }
void saved_redirection_write(std::string& out, const SavedRedirection& saved) { json::append_text(out, saved); }
void zadarma_number_write(std::string& out, const ZadarmaNumber& number) { json::append_text(out, number); }

}  // namespace corvane

namespace corvane::numbers {

// The table sits in this namespace because the type belongs to it; the name given here is
// "ZadarmaNumber", the alias used by the writer above, not the C++ type's own name.
CORVANE_JSON_FIELDS(ZadarmaListEntry, "ZadarmaNumber",
    json::field<&ZadarmaListEntry::id>("id"),
    json::field<&ZadarmaListEntry::e164>("e164"),
    json::field<&ZadarmaListEntry::sip>("sip"),
    json::field<&ZadarmaListEntry::imported>("imported"))
CORVANE_JSON_REGISTER(ZadarmaListEntry);

}  // namespace corvane::numbers
