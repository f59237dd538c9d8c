#pragma once
// The password of a SIP login the application makes at a carrier.
#include <string>
#include <string_view>

namespace corvane::sip {

// Letters and digits without the look-alikes I, O, l, 0 and 1.
inline constexpr std::string_view kSipPasswordAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
// The fixed end of every generated password: carriers that ask for an
// upper-case letter, a lower-case letter and a digit always get them.
inline constexpr std::string_view kSipPasswordTail = "Kq7";

// 24 characters: 21 from the alphabet, drawn from the system's secure
// generator (never a weaker source), then the fixed tail.
std::string sip_password_generate();

}  // namespace corvane::sip
