#pragma once
// Telephone numbers as the carriers' REST answers describe them. Only the
// fields below are read; every other key of an answer is skipped.
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace corvane::numbers {

namespace telnyx {

// One element of the `data` list of Telnyx's phone-number answers.
struct RawNumber {
  std::string id;
  std::string phone_number;
  std::optional<std::string> status;
  std::optional<std::string> connection_id;
  std::optional<std::string> connection_name;
  std::optional<std::string> messaging_profile_id;
  std::vector<std::string> tags;
  friend bool operator==(const RawNumber&, const RawNumber&) = default;
};
CORVANE_JSON_RECORD(RawNumber);

}  // namespace telnyx

namespace twilio {

struct NumberCapabilities {
  bool voice = false;
  bool sms = false;
  friend bool operator==(const NumberCapabilities&, const NumberCapabilities&) = default;
};
CORVANE_JSON_RECORD(NumberCapabilities);

// An incoming phone number of the Twilio account.
struct RawNumber {
  std::string sid;
  std::string phone_number;
  std::optional<std::string> friendly_name;
  std::optional<std::string> voice_url;
  std::optional<std::string> voice_method;
  std::optional<std::string> status_callback;
  std::optional<std::string> status_callback_method;
  std::optional<std::string> voice_application_sid;
  std::optional<std::string> trunk_sid;
  std::optional<NumberCapabilities> capabilities;
  friend bool operator==(const RawNumber&, const RawNumber&) = default;
};
CORVANE_JSON_RECORD(RawNumber);

// The incoming-numbers list answer.
struct NumberPage {
  std::vector<RawNumber> incoming_phone_numbers;
  std::optional<std::string> next_page_uri;
  friend bool operator==(const NumberPage&, const NumberPage&) = default;
};
CORVANE_JSON_RECORD(NumberPage);

// The answer for the account itself.
struct Account {
  std::optional<std::string> friendly_name;
  std::optional<std::string> status;
  friend bool operator==(const Account&, const Account&) = default;
};
CORVANE_JSON_RECORD(Account);

// A number's voice configuration: what is posted to Twilio (one form field
// each, empty ones too) and what `twilio.prev_voice.{sid}` keeps of the
// configuration the number had before the application took it over. An
// empty text stands for a field that is not set.
struct VoiceConfig {
  std::string voice_url;
  std::string voice_method;
  std::string status_callback;
  std::string status_callback_method;
  std::string voice_application_sid;
  std::string trunk_sid;
  friend bool operator==(const VoiceConfig&, const VoiceConfig&) = default;
};
CORVANE_JSON_RECORD(VoiceConfig);

}  // namespace twilio

}  // namespace corvane::numbers
