#pragma once
// Answers of the provider, ChatGPT account, stage readiness and Zadarma
// commands: the ChatGPT connection status, the check of one pipeline stage
// with the fixes it proposes, the Zadarma redirection kept for a later
// disconnect, and the Zadarma number entry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"
#include "models/numbers/carrier_lists.hpp"
#include "models/stage.hpp"

namespace corvane {

enum class ChatGptLoginState { signed_out, pending, connected, not_enabled, reconnect_required };
CORVANE_JSON_ENUM(ChatGptLoginState, "signed_out", "pending", "connected", "not_enabled", "reconnect_required")

// What the interface does with a proposed fix: switch the stage to
// `stage_config`, open the provider settings or the local models, or open
// the stage's picker to choose a voice.
// test_key: the stage's provider's key tested again.
enum class StageFixKind { use, open_providers, open_local_models, choose_voice, test_key };
CORVANE_JSON_ENUM(StageFixKind, "use", "open_providers", "open_local_models", "choose_voice", "test_key")

// Answer of the chatgpt_* commands and payload of `chatgpt:status`.
struct ChatGptStatus {
  ChatGptLoginState state = ChatGptLoginState::signed_out;
  std::optional<std::string> email;
  std::optional<std::string> plan;
  std::optional<std::int64_t> session_expires_at;
  std::optional<std::int64_t> access_expires_at;
  std::optional<std::string> login_url;
  std::optional<std::string> message;
  std::string usage_url;
  bool has_registration = false;
  bool operator==(const ChatGptStatus&) const = default;
};
CORVANE_JSON_RECORD(ChatGptStatus);

struct StageFix {
  std::string label;
  StageFixKind kind = StageFixKind::use;
  std::optional<StageConfig> stage_config;  // the configuration a `use` fix switches to
  bool operator==(const StageFix&) const = default;
};
CORVANE_JSON_RECORD(StageFix);

// One element of the `agent_stage_status` answer.
struct StageCheck {
  PipelineStage stage = PipelineStage::stt;
  bool usable = false;
  std::optional<std::string> problem;
  std::vector<StageFix> fixes;
  // Usable through a backup: the stage's own choice can't be built, so its
  // calls run on the backup this names, and why (the fixes mend the choice).
  std::optional<std::string> backup;
  bool operator==(const StageCheck&) const = default;
};
CORVANE_JSON_RECORD(StageCheck);

// A number's redirection at Zadarma as the carrier reported it.
struct Redirection {
  std::string status;
  std::string condition;
  std::string destination;
  std::string destination_value;
  bool operator==(const Redirection&) const = default;
};
CORVANE_JSON_RECORD(Redirection);

// The PBX redirection of a Zadarma number.
struct PbxRedirection {
  std::string status;
  std::string kind;
  std::string destination;
  std::string condition;
  bool operator==(const PbxRedirection&) const = default;
};
CORVANE_JSON_RECORD(PbxRedirection);

// Kept in the setting `zadarma.prev_redirection`, so that disconnecting
// Zadarma can put the number's earlier routing back.
struct SavedRedirection {
  std::string sip_id;
  std::optional<Redirection> prev;
  std::optional<PbxRedirection> pbx_prev;
  bool operator==(const SavedRedirection&) const = default;
};
CORVANE_JSON_RECORD(SavedRedirection);

// One element of the `zadarma_list_numbers` answer: `id`, `e164`, `sip`,
// `imported`. The entry itself is built by the carrier list helpers.
using ZadarmaNumber = numbers::ZadarmaListEntry;

// Writers that append the compact object to the answer being written.
void chatgpt_login_state_write(std::string& out, ChatGptLoginState state);
void chatgpt_status_write(std::string& out, const ChatGptStatus& status);
void stage_fix_write(std::string& out, const StageFix& fix);
void stage_check_write(std::string& out, const StageCheck& check);
void saved_redirection_write(std::string& out, const SavedRedirection& saved);
void zadarma_number_write(std::string& out, const ZadarmaNumber& number);

}  // namespace corvane

namespace corvane::numbers {
CORVANE_JSON_RECORD(ZadarmaListEntry);
}  // namespace corvane::numbers
