#include "db/module_keys.hpp"

#include <array>

#include <boost/url/parse.hpp>

#include "db/settings.hpp"
#include "base/log.hpp"
#include "util/text.hpp"

namespace corvane::db::keys {

namespace {

constexpr std::array<PrivateKey, 27> kPrivateKeys{{
    {kSecretsIndex, true, false},
    {kLocalModelsRtf, true, false},
    {kEmbeddingModel, false, false},
    {kDocModels, false, false},
    {kTestsSince, false, false},
    {kTwilioAccountSid, false, false},
    {kTwilioFriendlyName, false, false},
    {kTwilioTunnelUrl, true, false},
    {kTwilioTunnelEnabled, false, false},
    // The hash of the tunnel program verified on this computer.
    {kTunnelCloudflaredSha256, true, false},
    {kTwilioApiBase, true, true},
    {kTwilioServerlessBase, true, true},
    {kTwilioServerlessUploadBase, true, true},
    {kTelnyxApiBase, true, true},
    {kTelnyxSipServer, true, false},
    {kZadarmaApiBase, true, true},
    {kZadarmaSipServer, true, false},
    {kZadarmaPrevRedirection, false, false},
    {kAlertsThrottle, false, false},
    {kAlertsTelegramBot, false, false},
    {kAlertsTelegramChat, false, false},
    // An address override is local: a bundle must not redirect the alert
    // channels (and the tokens they send) to another host.
    {kAlertsTelegramApiBase, true, true},
    {kAlertsWeb2smsSender, false, false},
    {kAlertsWeb2smsApiBase, true, true},
    {kMcpUnconfirmed, true, false},
    // A test says what this computer reached with the key stored here.
    {kProviderKeyTests, true, false},
    // The token of the last import whose tables committed (the recovery of
    // an interrupted import reads it).
    {"transfer.last_import", true, false},
}};

constexpr std::array<std::string_view, 4> kLocalPlainKeys{"audio_input_device", "audio_output_device", "autostart",
                                                          "auto_answer"};

constexpr std::array<std::string_view, 8> kPreferencePlainKeys{"language",        "theme",         "keep_in_tray",
                                                               "notify_transfer", "notify_error",  "notify_new_call",
                                                               "monitor_calls",   "monitor_auto_listen"};

std::string with_suffix(std::string_view prefix, std::string_view sid) {
  std::string key(prefix);
  key += sid;
  return key;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted IPv4 address.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

}  // namespace

std::string twilio_prev_voice_key(std::string_view sid) { return with_suffix("twilio.prev_voice.", sid); }
std::string telnyx_prev_connection_key(std::string_view sid) { return with_suffix("telnyx.prev_connection.", sid); }
std::string telnyx_failover_key(std::string_view sid) { return with_suffix("telnyx.failover.", sid); }

std::string zadarma_prev_sip_key(std::string_view sid) {
  constexpr std::string_view prefix = "zadarma:";
  if (sid.starts_with(prefix)) sid.remove_prefix(prefix.size());
  return with_suffix("zadarma.prev_sip.", sid);
}

std::span<const PrivateKey> private_keys() { return kPrivateKeys; }
std::span<const std::string_view> local_plain_keys() { return kLocalPlainKeys; }
std::span<const std::string_view> preference_plain_keys() { return kPreferencePlainKeys; }

bool is_local_key(std::string_view key) {
  for (auto k : kLocalPlainKeys)
    if (k == key) return true;
  for (const auto& k : kPrivateKeys)
    if (k.key == key) return k.local;
  return false;
}

bool address_override_allowed(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority()) return false;
  // The parser lets a path run on from the host without a slash
  // ("http://127.0.0.1.evil.com" reads as host 127.0.0.1); other clients
  // would not read it that way.
  auto path = parsed->encoded_path();
  if (!path.empty() && !path.starts_with('/')) return false;
  std::string scheme = util::ascii_lower(parsed->scheme());
  if (scheme == "https") return !parsed->encoded_host().empty();
  if (scheme != "http") return false;
  return loopback_host(util::ascii_lower(parsed->encoded_host()));
}

Result<std::optional<std::string>> address_override_get(Connection& conn, std::string_view key) {
  CV_TRY(value, settings_get_private<std::string>(conn, key));
  if (value && !address_override_allowed(*value)) {
    log::warn("db", "Adresa din setarea {} este ignorată: se acceptă doar https sau http pe adresa locală", key);
    return std::optional<std::string>();
  }
  if (value) log::warn("db", "Setarea {} trimite clientul la o altă adresă", key);
  return value;
}

}  // namespace corvane::db::keys
