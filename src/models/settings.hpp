#pragma once
// The user's settings as one record (what the settings page shows and the
// settings table stores, one row per field) and the patch the settings page
// sends back: the same keys, each optional; four optional texts can also be
// cleared with null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/language.hpp"
#include "json/record.hpp"
#include "models/agent/knowledge_price.hpp"
#include "models/enums.hpp"

namespace corvane {

// Plain-HTTP loopback address of a local OpenAI-compatible model server.
inline constexpr const char* kDefaultLocalLlmEndpoint = "http://127.0.0.1:11434/v1";

struct Settings {
  ThemePref theme = ThemePref::light;
  UiLanguage language = UiLanguage::Ro;
  std::string timezone = "auto";
  bool autostart = false;
  bool keep_in_tray = true;
  bool notify_transfer = true;
  bool notify_error = true;
  bool notify_new_call = false;
  std::optional<std::string> audio_input_device;
  std::optional<std::string> audio_output_device;
  bool record_calls = true;
  bool mask_numbers = false;
  std::uint32_t retention_days = 30;
  TestRetention test_retention = TestRetention::day;
  std::uint16_t server_port = 8787;
  std::optional<std::string> public_url;
  std::string local_llm_endpoint = kDefaultLocalLlmEndpoint;
  std::vector<PriceRate> pricing;
  bool auto_answer = true;
  bool monitor_calls = true;
  bool monitor_auto_listen = false;
  std::optional<std::string> alert_phone;
  friend bool operator==(const Settings&, const Settings&) = default;
};
CORVANE_JSON_RECORD(Settings);

// The record with every default.
inline Settings settings_default() { return Settings{}; }

// Members other than the four clearable texts: null reads as absent.
struct SettingsPatch {
  std::optional<ThemePref> theme;
  std::optional<UiLanguage> language;
  std::optional<std::string> timezone;
  std::optional<bool> autostart;
  std::optional<bool> keep_in_tray;
  std::optional<bool> notify_transfer;
  std::optional<bool> notify_error;
  std::optional<bool> notify_new_call;
  json::Patch<std::string> audio_input_device;   // absent / cleared / a name
  json::Patch<std::string> audio_output_device;
  std::optional<bool> record_calls;
  std::optional<bool> mask_numbers;
  std::optional<std::uint32_t> retention_days;
  std::optional<TestRetention> test_retention;
  std::optional<std::uint16_t> server_port;
  json::Patch<std::string> public_url;
  std::optional<std::string> local_llm_endpoint;
  std::optional<std::vector<PriceRate>> pricing;  // a list replaces the whole table
  std::optional<bool> auto_answer;
  std::optional<bool> monitor_calls;
  std::optional<bool> monitor_auto_listen;
  json::Patch<std::string> alert_phone;
  friend bool operator==(const SettingsPatch&, const SettingsPatch&) = default;
};
CORVANE_JSON_RECORD(SettingsPatch);

// The settings with every present member of the patch laid over them
// (no checks: the settings service validates the result before saving).
Settings settings_patch_apply(Settings base, const SettingsPatch& patch);

}  // namespace corvane
