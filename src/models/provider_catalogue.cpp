/*
 * Binds the members of the provider and local model records to their JSON keys. The tables hold no
 * logic of their own; a key test reaches a provider entry as the nested last_test record. The key
 * strings are what the interface sees, so a member can be renamed freely while its string stays
 * the same.
 */
#include "models/provider_catalogue.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(ProviderCapabilities, "ProviderCapabilities",
                    json::field<&ProviderCapabilities::stt>("stt"),
                    json::field<&ProviderCapabilities::llm>("llm"),
                    json::field<&ProviderCapabilities::tts>("tts"))
CORVANE_JSON_REGISTER(ProviderCapabilities);

// last_test alone may be absent: it is left out when there is no test, and a reader accepts its
// absence. The other optionals have no such flags, so masked_key is written as null when no key is
// stored.
CORVANE_JSON_FIELDS(ProviderInfo, "ProviderInfo",
                    json::field<&ProviderInfo::id>("id"),
                    json::field<&ProviderInfo::name>("name"),
                    json::field<&ProviderInfo::description>("description"),
                    json::field<&ProviderInfo::group>("group"),
                    json::field<&ProviderInfo::capabilities>("capabilities"),
                    json::field<&ProviderInfo::coming_soon>("coming_soon"),
                    json::field<&ProviderInfo::requires_key>("requires_key"),
                    json::field<&ProviderInfo::auth>("auth"),
                    json::field<&ProviderInfo::configured>("configured"),
                    json::field<&ProviderInfo::masked_key>("masked_key"),
                    json::field<&ProviderInfo::used_by_agents>("used_by_agents"),
                    json::field<&ProviderInfo::key_url>("key_url"),
                    json::field<&ProviderInfo::region>("region"),
                    json::field<&ProviderInfo::without_romanian>("without_romanian"),
                    json::field<&ProviderInfo::last_test>("last_test", json::Default | json::OmitIfNone))
CORVANE_JSON_REGISTER(ProviderInfo);

// refused is not omitted when empty, unlike last_test in ProviderInfo. The position in texts
// stands for the language, so the order of that list is part of the format.
CORVANE_JSON_FIELDS(ProviderKeyTestShown, "ProviderKeyTestShown",
                    json::field<&ProviderKeyTestShown::passed>("passed"),
                    json::field<&ProviderKeyTestShown::latency_ms>("latency_ms"),
                    json::field<&ProviderKeyTestShown::at_ms>("at_ms"),
                    json::field<&ProviderKeyTestShown::texts>("texts"),
                    json::field<&ProviderKeyTestShown::refused>("refused"))
CORVANE_JSON_REGISTER(ProviderKeyTestShown);

// progress, path and error keep their keys even without a value. A progress that is not finite
// also becomes null, because JSON has no number for NaN or infinity.
CORVANE_JSON_FIELDS(LocalModel, "LocalModel",
                    json::field<&LocalModel::id>("id"),
                    json::field<&LocalModel::kind>("kind"),
                    json::field<&LocalModel::name>("name"),
                    json::field<&LocalModel::description>("description"),
                    json::field<&LocalModel::size_bytes>("size_bytes"),
                    json::field<&LocalModel::ro_quality>("ro_quality"),
                    json::field<&LocalModel::speed>("speed"),
                    json::field<&LocalModel::recommended>("recommended"),
                    json::field<&LocalModel::status>("status"),
                    json::field<&LocalModel::progress>("progress"),
                    json::field<&LocalModel::path>("path"),
                    json::field<&LocalModel::coming_soon>("coming_soon"),
                    json::field<&LocalModel::error>("error"))
CORVANE_JSON_REGISTER(LocalModel);

}  // namespace corvane
