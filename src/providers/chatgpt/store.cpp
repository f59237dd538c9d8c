/*
 * Keeps the credentials, registration and host id in the vault and combines them with the
 * in-memory state into one status. Credentials go through the cache in ChatGptAuthState, while the
 * registration is read from the vault on each load. chatgpt_status_snapshot derives the login
 * state from both records and the pending attempt, and chatgpt_require_session bases its decision
 * on that snapshot. The helpers at the top read timestamps and Unicode white space for the public
 * functions below them.
 */
#include "providers/chatgpt/store.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "providers/chatgpt/not_connected.hpp"
#include "providers/mod.hpp"
#include "secrets/vault.hpp"
#include "util/ids.hpp"

namespace corvane::chatgpt {

namespace texts {
CORVANE_TEXT(kChatgptNotEnabled, "providers.chatgpt.not_enabled",
             "Contul ChatGPT e conectat, dar fără permisiunea de a folosi abonamentul. Activeaz-o în Furnizori cloud → ChatGPT.",
             "The ChatGPT account is connected, but without permission to use the plan. Turn it on in Cloud providers → ChatGPT.",
             "L'account ChatGPT è collegato, ma senza il permesso di usare l'abbonamento. Attivalo in Fornitori cloud → ChatGPT.",
             "La cuenta de ChatGPT está conectada, pero sin permiso para usar la suscripción. Actívalo en Proveedores en la nube → ChatGPT.");
CORVANE_TEXT(kChatgptReconnectRequired, "providers.chatgpt.reconnect_required",
             "Sesiunea ChatGPT a expirat sau a fost revocată. Reconectează-te în Furnizori cloud → ChatGPT.",
             "The ChatGPT session expired or was revoked. Reconnect in Cloud providers → ChatGPT.",
             "La sessione ChatGPT è scaduta o è stata revocata. Ricollegati in Fornitori cloud → ChatGPT.",
             "La sesión de ChatGPT ha caducado o se ha revocado. Vuelve a conectarte en Proveedores en la nube → ChatGPT.");
}  // namespace texts

namespace {

// Paths that start with a slash are appended to these bases, as in revocation_endpoint, so a slash
// left here would be doubled.
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the end of the year. For 1970-01-01 that
  // gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 becomes year -1, which belongs to era
  // -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

// Reads exactly n decimal digits at a position and checks the bounds itself, so callers may pass a
// position past the end. On false, out may be unset or hold a partial number.
bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + unsigned(s[i] - '0');
  }
  return true;
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", T and Z in either case.
std::optional<std::int64_t> rfc3339_ms(std::string_view s) {
  unsigned y, mo, d, h, mi, sec;
  // The length test comes before the first direct index; 20 characters are the 19 of date and time
  // plus at least a Z.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes kDays. Second 60 is accepted for leap seconds
  // and counts as second 0 of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap(y)) || h > 23 || mi > 59 || sec > 60) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t ms = 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t n = 0;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
      // Digits after the third are dropped, not rounded, and shorter fractions are padded below:
      // ".1239" gives 123 ms and ".5" gives 500 ms.
      if (n < 3) ms = ms * 10 + (s[i] - '0');
    }
    if (n == 0) return std::nullopt;
    for (; n < 3; ++n) ms *= 10;
  }
  std::int64_t offset_s = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    unsigned oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted later to reach UTC: 12:00+02:00 has 7200 s here and ends as 10:00Z.
    offset_s = (s[i] == '+' ? 1 : -1) * std::int64_t(oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Text left after the zone makes the whole timestamp invalid.
  if (i != s.size()) return std::nullopt;
  const std::int64_t secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset_s;
  return secs * 1000 + ms;
}

// The next code point of UTF-8 text (U+FFFD for a broken sequence) and its length.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  // A stray continuation byte or a cut-off sequence counts as one broken byte, so the caller's
  // position still moves on and reading resumes at the next byte.
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  // Keeps the payload bits of the lead byte. For C2 A0, n is 2 and the mask 0x1F, leaving 2; the
  // next byte then makes it 0xA0, the no-break space.
  char32_t cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Empty text counts as blank; a broken sequence does not, since U+FFFD is not white space.
bool unicode_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, n] = next_code_point(s, i);
    if (!unicode_white_space(cp)) return false;
    i += n;
  }
  return true;
}

ChatGptAuthConfig chatgpt_auth_config(const ProviderContext& ctx) {
  return ChatGptAuthConfig{ctx.vault, ctx.http,
                           without_trailing_slashes(provider_setting_lookup(ctx, "chatgpt_auth", kChatgptAuthBase)),
                           without_trailing_slashes(provider_setting_lookup(ctx, "chatgpt", kChatgptApiBase)),
                           ctx.account_session ? ctx.account_session->blocking.load() : nullptr};
}

// A clock set before 1970 gives 0 instead of a negative time.
std::int64_t wall_ms(const runtime::Clock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return ms < 0 ? 0 : std::int64_t(ms);
}

// Overflow needs two operands of the same sign, so the sign of b alone tells which limit to
// return.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t seconds_to_ms(std::int64_t seconds) {
  std::int64_t out;
  if (!__builtin_mul_overflow(seconds, std::int64_t(1000), &out)) return out;
  return seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Accepts an RFC 3339 string or an integer in seconds or milliseconds, told apart by size:
// 1,700,000,000 is taken as seconds and becomes 1,700,000,000,000, which itself would pass
// unchanged. Fractions and other JSON types give nullopt.
std::optional<std::int64_t> timestamp_millis_read(const json::Value& v) {
  if (v.is_string()) return rfc3339_ms(v.get_ref<const std::string&>());
  // Must come before the is_number_integer test, which is true for unsigned values as well.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    const auto n = std::int64_t(u);
    return n < 100'000'000'000 ? n * 1000 : n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // Negative values of any size land in this branch, hence the saturating product; the unsigned
    // branch above cannot overflow below its threshold.
    return n < 100'000'000'000 ? seconds_to_ms(n) : n;
  }
  return std::nullopt;
}

// Splits at Unicode white space, keeping order and duplicates. A run of spaces adds no empty
// words: in "a  b" the second space finds i equal to start and only moves start on.
std::vector<std::string> scope_words_collect(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    auto [cp, n] = next_code_point(text, i);
    if (unicode_white_space(cp)) {
      if (i > start) words.emplace_back(text.substr(start, i - start));
      start = i + n;
    }
    i += n;
  }
  if (text.size() > start) words.emplace_back(text.substr(start));
  return words;
}

// Changes the cache before the vault, so a load that is still reading the vault finds known set
// and discards its older result. If the vault call fails, the error is returned but the cache
// keeps the new value. An empty optional deletes the entry and caches the absence.
Status chatgpt_creds_write(ChatGptAuthState& st, const SecretVault& vault, std::optional<Creds> creds) {
  {
    auto lock = st.creds_mu.lock();
    if (lock) st.creds = CredsCache{true, creds};
  }
  if (creds) {
    auto stored = secret_set(vault, kCredsKey, json::to_text(*creds));
    if (!stored) return std::move(stored).error();
    return Status{};
  }
  return secret_delete(vault, kCredsKey);
}

// Answers from the cache once it is known, otherwise reads the vault with the lock released. A
// vault error is returned and not cached, so the next call tries again.
Result<std::optional<Creds>> chatgpt_creds_load(ChatGptAuthState& st, const SecretVault& vault) {
  {
    auto lock = st.creds_mu.lock();
    if (lock && st.creds.known) return st.creds.creds;
  }
  auto stored = secret_get(vault, kCredsKey);
  if (!stored) return std::move(stored).error();
  std::optional<Creds> creds;
  if (stored->has_value()) {
    auto read = json::read_text<Creds>(**stored);
    // Stored text that can't be read counts as no credentials, and that absence is cached below.
    if (read) creds = std::move(read).value();
  }
  {
    // A write since the read above is newer than what was read: it stays.
    auto lock = st.creds_mu.lock();
    if (lock && st.creds.known) return st.creds.creds;
    if (lock) st.creds = CredsCache{true, creds};
  }
  return creds;
}

// A vault failure is an error, while a missing or unreadable record is a success holding an empty
// optional; callers have to tell the two apart.
Result<std::optional<Registration>> chatgpt_registration_load(const SecretVault& vault) {
  auto stored = secret_get(vault, kRegistrationKey);
  if (!stored) return std::move(stored).error();
  if (!stored->has_value()) return std::optional<Registration>{};
  auto read = json::read_text<Registration>(**stored);
  if (!read) return std::optional<Registration>{};
  return std::optional<Registration>(std::move(read).value());
}

Status chatgpt_registration_save(const SecretVault& vault, const Registration& registration) {
  auto stored = secret_set(vault, kRegistrationKey, json::to_text(registration));
  if (!stored) return std::move(stored).error();
  return Status{};
}

// Ends a session that can no longer be used: the credentials go, the registration stays and
// carries the reason. Vault failures are ignored, yet the cached credentials are cleared
// regardless of them. Without a registration the reason is stored nowhere and the status reads
// signed_out.
void chatgpt_mark_reconnect(ChatGptAuthState& st, const SecretVault& vault, std::string reason, bool forget_client) {
  (void)chatgpt_creds_write(st, vault, std::nullopt);
  auto registration = chatgpt_registration_load(vault);
  if (registration && registration->has_value()) {
    Registration r = **registration;
    r.reconnect = std::move(reason);
    // An empty client id also makes chatgpt_logout skip the revocation.
    if (forget_client) r.client_id.clear();
    (void)chatgpt_registration_save(vault, r);
  }
  chatgpt_model_cache_clear(st);
  chatgpt_status_notify(st);
}

void chatgpt_model_cache_clear(ChatGptAuthState& st) { st.set_model_cache(std::nullopt); }

// The outer optional tells whether the model is in the cache, the inner one whether it has a
// lowest effort. An empty outer value therefore means unknown, not that the model lacks efforts.
std::optional<std::optional<std::string>> chatgpt_model_cache_effort(ChatGptAuthState& st, std::string_view slug) {
  auto cache = st.model_cache();
  if (!cache) return std::nullopt;
  for (const auto& model : cache->models) {
    if (model.id != slug) continue;
    auto lowest = reasoning_effort_lowest(model);
    return std::optional<std::string>(lowest ? std::optional<std::string>(std::string(*lowest)) : std::nullopt);
  }
  return std::nullopt;
}

// Builds the status from the vault records and the state; a failed vault read counts as an absent
// record here instead of being reported. The result is also published through set_state for
// readers without vault access.
ChatGptStatus chatgpt_status_snapshot(ChatGptAuthState& st, const SecretVault& vault) {
  std::optional<Registration> registration;
  if (auto r = chatgpt_registration_load(vault)) registration = std::move(r).value();
  std::optional<Creds> creds;
  if (auto c = chatgpt_creds_load(st, vault)) creds = std::move(c).value();
  std::optional<std::string> login_url;
  std::optional<std::string> message;
  {
    // Read together: an attempt's end changes both under the pending lock.
    auto lock = st.pending_mu.lock();
    if (lock && st.pending) login_url = st.pending->authorize_url;
    auto message_lock = st.message_mu.lock();
    if (message_lock) message = st.message;
  }
  ChatGptStatus out;
  // The order matters: a pending attempt hides any existing session, and reconnect is tested
  // before missing credentials because chatgpt_mark_reconnect deletes them and would otherwise
  // show as signed_out.
  if (login_url) out.state = ChatGptLoginState::pending;
  else if (!registration) out.state = ChatGptLoginState::signed_out;
  else if (registration->reconnect) out.state = ChatGptLoginState::reconnect_required;
  else if (!creds) out.state = ChatGptLoginState::signed_out;
  else out.state = registration->plan_usage ? ChatGptLoginState::connected : ChatGptLoginState::not_enabled;
  out.message = std::move(message);
  if (registration) {
    out.email = registration->email;
    out.plan = registration->plan;
  }
  if (creds && (out.state == ChatGptLoginState::connected || out.state == ChatGptLoginState::not_enabled)) {
    out.session_expires_at = saturating_add(creds->issued_at, kSessionLifetimeMs);
    out.access_expires_at = creds->expires_at;
  }
  out.login_url = std::move(login_url);
  // A message already set wins over the stored reason. The registration is present here, since
  // this state is chosen only when it is.
  if (!out.message && out.state == ChatGptLoginState::reconnect_required) out.message = registration->reconnect;
  out.usage_url = std::string(kChatgptUsageUrl);
  out.has_registration = registration.has_value();
  st.set_state(out.state);
  return out;
}

Status chatgpt_require_session(ChatGptAuthState& st, const SecretVault& vault) {
  const ChatGptStatus status = chatgpt_status_snapshot(st, vault);
  switch (status.state) {
    case ChatGptLoginState::connected:
      return Status{};
    case ChatGptLoginState::not_enabled:
      return app_error_with_message(codes::missing_key, i18n::tr(texts::kChatgptNotEnabled));
    case ChatGptLoginState::reconnect_required:
      return app_error_with_message(codes::missing_key, i18n::tr(texts::kChatgptReconnectRequired));
    case ChatGptLoginState::signed_out:
    case ChatGptLoginState::pending:
      break;
  }
  // A pending attempt hides a session that may still work, so the records are read directly and
  // requests can go on during a new sign-in. This also brings up vault errors that the snapshot
  // turned into signed_out.
  CV_TRY(creds, chatgpt_creds_load(st, vault));
  if (creds) {
    CV_TRY(registration, chatgpt_registration_load(vault));
    if (registration && !registration->reconnect && registration->plan_usage) return Status{};
  }
  return chatgpt_not_connected_error();
}

// Reuses the stored id if it has the expected prefix and otherwise replaces it. A new id is
// returned only after it was saved, so a caller does not get one that the next call would not
// find.
Result<std::string> chatgpt_host_id(const SecretVault& vault) {
  CV_TRY(stored, secret_get(vault, kHostIdKey));
  if (stored && stored->starts_with("urn:uuid:")) return *stored;
  std::string fresh = "urn:uuid:" + uuid_v4_text();
  auto saved = secret_set(vault, kHostIdKey, fresh);
  if (!saved) return std::move(saved).error();
  return fresh;
}

// False for the three entries managed here, whatever the set holds. Other keys give true unless
// the set contains them, so an empty set lets them all through.
bool chatgpt_key_filter(std::string_view key, const std::set<std::string, std::less<>>& keys) {
  if (key == kHostIdKey || key == kRegistrationKey || key == kCredsKey) return false;
  return keys.empty() || !keys.contains(key);
}

}  // namespace corvane::chatgpt
