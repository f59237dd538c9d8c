/*
 * Maps the settings and their partial update to JSON, and lays such an update over existing
 * settings. A patch holds, for each setting, either a new value or nothing, and some text settings
 * can also be cleared. `settings_patch_apply` goes through the settings one by one, and the type
 * of each patch field picks the `lay` overload that handles it. A new setting therefore has to be
 * added in three places here: both field tables and the list of `lay` calls.
 */
#include "models/settings.hpp"

namespace corvane {

using json::Default;
using json::field;

// Every key is marked `Default`, and SettingsPatch below repeats the same keys, so a key renamed
// here must be renamed there as well.
CORVANE_JSON_FIELDS(Settings, "Settings",
                    field<&Settings::theme>("theme", Default),
                    field<&Settings::language>("language", Default),
                    field<&Settings::timezone>("timezone", Default),
                    field<&Settings::autostart>("autostart", Default),
                    field<&Settings::keep_in_tray>("keep_in_tray", Default),
                    field<&Settings::notify_transfer>("notify_transfer", Default),
                    field<&Settings::notify_error>("notify_error", Default),
                    field<&Settings::notify_new_call>("notify_new_call", Default),
                    field<&Settings::audio_input_device>("audio_input_device", Default),
                    field<&Settings::audio_output_device>("audio_output_device", Default),
                    field<&Settings::record_calls>("record_calls", Default),
                    field<&Settings::mask_numbers>("mask_numbers", Default),
                    field<&Settings::retention_days>("retention_days", Default),
                    field<&Settings::test_retention>("test_retention", Default),
                    field<&Settings::server_port>("server_port", Default),
                    field<&Settings::public_url>("public_url", Default),
                    field<&Settings::local_llm_endpoint>("local_llm_endpoint", Default),
                    field<&Settings::pricing>("pricing", Default),
                    field<&Settings::auto_answer>("auto_answer", Default),
                    field<&Settings::monitor_calls>("monitor_calls", Default),
                    field<&Settings::monitor_auto_listen>("monitor_auto_listen", Default),
                    field<&Settings::alert_phone>("alert_phone", Default))
CORVANE_JSON_REGISTER(Settings);

// The keys match those of Settings one for one, which lets a caller send just the part of the
// settings object that it wants to change.
CORVANE_JSON_FIELDS(SettingsPatch, "SettingsPatch",
                    field<&SettingsPatch::theme>("theme", Default),
                    field<&SettingsPatch::language>("language", Default),
                    field<&SettingsPatch::timezone>("timezone", Default),
                    field<&SettingsPatch::autostart>("autostart", Default),
                    field<&SettingsPatch::keep_in_tray>("keep_in_tray", Default),
                    field<&SettingsPatch::notify_transfer>("notify_transfer", Default),
                    field<&SettingsPatch::notify_error>("notify_error", Default),
                    field<&SettingsPatch::notify_new_call>("notify_new_call", Default),
                    field<&SettingsPatch::audio_input_device>("audio_input_device", Default),
                    field<&SettingsPatch::audio_output_device>("audio_output_device", Default),
                    field<&SettingsPatch::record_calls>("record_calls", Default),
                    field<&SettingsPatch::mask_numbers>("mask_numbers", Default),
                    field<&SettingsPatch::retention_days>("retention_days", Default),
                    field<&SettingsPatch::test_retention>("test_retention", Default),
                    field<&SettingsPatch::server_port>("server_port", Default),
                    field<&SettingsPatch::public_url>("public_url", Default),
                    field<&SettingsPatch::local_llm_endpoint>("local_llm_endpoint", Default),
                    field<&SettingsPatch::pricing>("pricing", Default),
                    field<&SettingsPatch::auto_answer>("auto_answer", Default),
                    field<&SettingsPatch::monitor_calls>("monitor_calls", Default),
                    field<&SettingsPatch::monitor_auto_listen>("monitor_auto_listen", Default),
                    field<&SettingsPatch::alert_phone>("alert_phone", Default))
CORVANE_JSON_REGISTER(SettingsPatch);

namespace {

// Tests whether a value was given, not what it is: a given `false`, 0 or empty string still
// replaces the old value. `T` is deduced from both arguments, so the patch field must hold exactly
// the type of the setting.
template <class T>
void lay(T& target, const std::optional<T>& given) {
  if (given) target = *given;
}

// For text settings that may be absent, where "leave as it is" and "remove" have to differ. A set
// patch replaces the text, a clear patch empties the optional, and a patch that is neither changes
// nothing. A plain optional could not express all three.
void lay(std::optional<std::string>& target, const json::Patch<std::string>& given) {
  if (given.is_set()) target = given.value;
  else if (given.is_clear()) target.reset();
}

}  // namespace

// `base` is taken by value, so the caller's own settings stay as they were until it stores the
// result. A patch with only `retention_days` set to 30 returns the same settings with that one
// number changed, and an empty patch returns them unchanged. Values are copied as given, with no
// range check, and no line depends on another, so their order does not matter.
Settings settings_patch_apply(Settings base, const SettingsPatch& patch) {
  lay(base.theme, patch.theme);
  lay(base.language, patch.language);
  lay(base.timezone, patch.timezone);
  lay(base.autostart, patch.autostart);
  lay(base.keep_in_tray, patch.keep_in_tray);
  lay(base.notify_transfer, patch.notify_transfer);
  lay(base.notify_error, patch.notify_error);
  lay(base.notify_new_call, patch.notify_new_call);
  lay(base.audio_input_device, patch.audio_input_device);
  lay(base.audio_output_device, patch.audio_output_device);
  lay(base.record_calls, patch.record_calls);
  lay(base.mask_numbers, patch.mask_numbers);
  lay(base.retention_days, patch.retention_days);
  lay(base.test_retention, patch.test_retention);
  lay(base.server_port, patch.server_port);
  lay(base.public_url, patch.public_url);
  lay(base.local_llm_endpoint, patch.local_llm_endpoint);
  // A given pricing replaces the old one as a whole; its parts are not merged, so the sender has
  // to include those it wants to keep.
  lay(base.pricing, patch.pricing);
  lay(base.auto_answer, patch.auto_answer);
  lay(base.monitor_calls, patch.monitor_calls);
  lay(base.monitor_auto_listen, patch.monitor_auto_listen);
  // Leaving out a line in this list still compiles, but a patch of that setting would then be
  // ignored without an error.
  lay(base.alert_phone, patch.alert_phone);
  // Returning a by-value parameter moves it, so the strings are not copied again.
  return base;
}

}  // namespace corvane
