#pragma once
// The module-private settings keys of the application: their names, the keys
// built at run time from a number's carrier id, which of them belong to this
// computer rather than to the installation (export bundles leave them out and
// imports never overwrite them), and the read of an address-override key.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace corvane::db::keys {

inline constexpr std::string_view kSecretsIndex = "secrets.index";
inline constexpr std::string_view kLocalModelsRtf = "local_models.rtf";
inline constexpr std::string_view kEmbeddingModel = "knowledge.embedding_model";
inline constexpr std::string_view kDocModels = "knowledge.doc_models";
inline constexpr std::string_view kTestsSince = "retention.tests_since";
inline constexpr std::string_view kTwilioAccountSid = "twilio.account_sid";
inline constexpr std::string_view kTwilioFriendlyName = "twilio.friendly_name";
inline constexpr std::string_view kTwilioTunnelUrl = "twilio.tunnel_url";
inline constexpr std::string_view kTwilioTunnelEnabled = "twilio.tunnel_enabled";
inline constexpr std::string_view kTunnelCloudflaredSha256 = "tunnel.cloudflared_sha256";
inline constexpr std::string_view kTwilioApiBase = "twilio.api_base";
inline constexpr std::string_view kTwilioServerlessBase = "twilio.serverless_base";
inline constexpr std::string_view kTwilioServerlessUploadBase = "twilio.serverless_upload_base";
inline constexpr std::string_view kTelnyxApiBase = "telnyx.api_base";
inline constexpr std::string_view kTelnyxSipServer = "telnyx.sip_server";
inline constexpr std::string_view kZadarmaApiBase = "zadarma.api_base";
inline constexpr std::string_view kZadarmaSipServer = "zadarma.sip_server";
inline constexpr std::string_view kZadarmaPrevRedirection = "zadarma.prev_redirection";
inline constexpr std::string_view kAlertsThrottle = "alerts.throttle";
inline constexpr std::string_view kAlertsTelegramBot = "alerts.telegram_bot";
inline constexpr std::string_view kAlertsTelegramChat = "alerts.telegram_chat";
inline constexpr std::string_view kAlertsTelegramApiBase = "alerts.telegram_api_base";
inline constexpr std::string_view kAlertsWeb2smsSender = "alerts.web2sms_sender";
inline constexpr std::string_view kAlertsWeb2smsApiBase = "alerts.web2sms_api_base";
// Imported MCP servers that start a local program and whose command line
// the user has not confirmed on this computer yet (a JSON array of ids).
inline constexpr std::string_view kMcpUnconfirmed = "mcp.unconfirmed";
// The last test of each provider's key on this computer.
inline constexpr std::string_view kProviderKeyTests = "providers.key_tests";

// Keys that carry a number's carrier id (`sid`).
std::string twilio_prev_voice_key(std::string_view sid);
std::string telnyx_prev_connection_key(std::string_view sid);
std::string telnyx_failover_key(std::string_view sid);
// The sid loses a leading "zadarma:" (compared byte by byte).
std::string zadarma_prev_sip_key(std::string_view sid);

struct PrivateKey {
  std::string_view key;
  bool local;             // belongs to this computer
  bool address_override;  // points a client at another base address
};

// Every fixed module-private key, in catalogue order.
std::span<const PrivateKey> private_keys();

// The plain settings fields that belong to this computer.
std::span<const std::string_view> local_plain_keys();

// The plain settings fields that say how this computer's own interface
// looks and speaks up (its language, theme, tray, desktop notifications and
// call monitor): a bundle carries them, a replacing import takes them, and
// an import that adds and updates keeps this computer's.
std::span<const std::string_view> preference_plain_keys();

// True for a plain or module-private key that export bundles leave out and
// imports never overwrite.
bool is_local_key(std::string_view key);

// An address-override value is used only when it is an absolute https
// address, or http on a loopback host; anything else counts as unset.
bool address_override_allowed(std::string_view url);

// The override stored under one of the address-override keys, when set and
// allowed; a refused value is logged and ignored.
Result<std::optional<std::string>> address_override_get(Connection& conn, std::string_view key);

}  // namespace corvane::db::keys
