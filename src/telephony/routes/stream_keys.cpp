/*
 * Keeps the keys of calls waiting for their media stream in one process-wide map behind a mutex.
 * Issuing stores the full URL, the token that will sign it and an expiry; claiming finds the key,
 * checks the signature against that stored URL and removes the entry. Expired keys are swept when
 * one is issued or counted, not by a timer.
 */
#include "telephony/routes/stream_keys.hpp"

#include <map>
#include <mutex>

#include "telephony/routes/media_stream.hpp"
#include "telephony/signature.hpp"
#include "util/ids.hpp"

namespace corvane::telephony {
namespace {

struct Issued {
  std::string url;
  std::string auth_token;
  runtime::TimePoint until;
};

struct Keys {
  std::mutex mu;
  std::map<std::string, Issued, std::less<>> by_key;

  void prune(runtime::TimePoint now) {
    std::erase_if(by_key, [now](const auto& kv) { return kv.second.until <= now; });
  }
};

Keys& keys() {
  static Keys k;
  return k;
}

}  // namespace

std::string twilio_stream_key_issue(std::string_view stream_url, std::string auth_token, runtime::TimePoint now) {
  std::string key = one_time_token();
  std::string url(stream_url);
  url += '/';
  url += key;
  auto& k = keys();
  std::lock_guard lock(k.mu);
  k.prune(now);
  k.by_key.insert_or_assign(std::move(key), Issued{url, std::move(auth_token), now + kStreamKeyLife});
  return url;
}

bool twilio_stream_key_claim(std::string_view target, std::string_view signature, runtime::TimePoint now) {
  // The length test comes before the index, so the slash is within the string and at least one key
  // character follows it.
  if (signature.empty() || target.size() <= kStreamPath.size() + 1 || !target.starts_with(kStreamPath) ||
      target[kStreamPath.size()] != '/') {
    return false;
  }
  const std::string_view key = target.substr(kStreamPath.size() + 1);
  auto& k = keys();
  std::lock_guard lock(k.mu);
  auto it = k.by_key.find(key);
  // Claiming doesn't prune, so an expired key may still be found and is tested here. A failed
  // claim leaves the entry in place for the carrier's own upgrade.
  if (it == k.by_key.end() || it->second.until <= now) return false;
  // The carrier signs the URL it was given, with no parameters.
  if (!twilio_signature_check(it->second.auth_token, it->second.url, {}, signature)) return false;
  // Erased under the same lock as the lookup, so two upgrades racing on one key can't both
  // succeed.
  k.by_key.erase(it);
  return true;
}

std::size_t twilio_stream_keys_open(runtime::TimePoint now) {
  auto& k = keys();
  std::lock_guard lock(k.mu);
  k.prune(now);
  return k.by_key.size();
}

}  // namespace corvane::telephony
