#pragma once
// Shortened forms of telephone numbers and secrets, for displays and logs.
#include <string>
#include <string_view>

namespace corvane {

// "+40 722 *** 456" for a Romanian number in international form, else the
// optional "+", the first min(n-3, 5) digits, " *** " and the last 3 digits.
// Inputs with fewer than 6 digits are returned trimmed but otherwise as
// given. A display text: log lines escape it with log::outside_text.
std::string phone_mask(std::string_view number);

// "••••" followed by the last 4 characters of the trimmed secret when it has
// more than 7 characters, else "••••" alone.
std::string secret_mask(std::string_view secret);

// `text` with the secret, and every run of 8 or more of its characters in a
// row (a shorter secret: the secret whole), replaced by "••••": what a peer
// echoes of a key (whole, cut or partly starred) is kept or shown without
// it. Shorter runs stay (they are common words as often as pieces of the
// key). When any other form of the key is left in it (secret_echo_found),
// the text is "••••" alone.
std::string secret_echo_mask(std::string_view text, std::string_view secret);
// Whether `text` holds the secret in any form a peer may echo: as it is,
// percent-encoded (once or twice) or in Base64 (a Basic header), a run of 8
// of its characters in a row (all of a shorter one); or spaced, cut by
// other characters, in another letter case or reversed, a run of 12 of its
// letters and digits (all of fewer).
bool secret_echo_found(std::string_view text, std::string_view secret);

// A header value the interface sent back as it was shown: its first twelve
// bytes are the four mask bullets.
bool header_value_is_masked(std::string_view value);

}  // namespace corvane
