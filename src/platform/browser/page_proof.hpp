#pragma once
// What shows a request comes from the page that holds this launch's key:
// the key itself (/ipc), a capability (the MAC of what it opens under the
// key), or a proof of the key to a page that asks before it sends it.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// GET ?c=<challenge>: proves to a page that this listener knows its key,
// before the page sends the key or anything else (another program may hold
// the port once this one stops). The answer carries the HMAC-SHA256 of the
// challenge under the key (X-Corvane-Proof, in hex), marked as this
// listener's (X-Corvane-Session: proof), so a page kept from an earlier run
// tells a restart (a proof that isn't its key's) from a program that
// doesn't answer. A foreign origin is refused as everywhere.
inline constexpr std::string_view kSessionPath = "/__corvane/session";
// What a capability is the MAC of, before the name or path it opens; none
// is a proof's challenge (hexadecimal alone), so none proves the key.
inline constexpr std::string_view kRecordingSubject = "recording:";
inline constexpr std::string_view kDownloadSubject = "download:";
inline constexpr std::string_view kUploadSubject = "upload:";

// Compares two secrets in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);
// The value of one query parameter (first occurrence), decoded as a form
// value ("+" is a space, as every client of a query string writes it).
std::optional<std::string> query_param(std::string_view query, std::string_view name);
// A page's challenge: fresh random bytes in lowercase hexadecimal, 32 to
// 64 of them (enough that no earlier answer can be replayed).
bool session_challenge_valid(std::string_view c);
// HMAC-SHA256 of a text (a challenge, a capability's subject), keyed with
// the key text, in hex.
std::string keyed_mac(std::string_view key, std::string_view text);

}  // namespace corvane::shell
