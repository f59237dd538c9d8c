#pragma once
// Word tests that read one line of a call the way a person would, in the
// four call languages: is the caller only acknowledging, greeting, asking
// the agent to stop, reading out digits or saying goodbye; does the agent's
// line ask for something to be dictated, expect a yes/no answer, or invite
// an answer at all. Every test folds the text (lower case, no diacritics)
// and keeps no state.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine {

// What the agent's last line expects of the caller.
enum class ReplyExpectation : std::uint8_t {
  none = 0,
  dictation = 1,     // a number, code or address to be read out
  short_answer = 2,  // a yes/no question
};

// The words of an already folded text: maximal runs of letters, digits (any
// script) and hyphens, with hyphens at either end removed; empty runs are
// dropped.
std::vector<std::string> turn_phrases_collect(std::string_view folded);

// The first or second word is a stop word ("nu", "stai", "wait", ...).
bool turn_has_stop_word(std::string_view text);
// One to four words, each a back-channel word ("da", "ok", "mhm", ...).
bool turn_is_backchannel(std::string_view text);
// As `turn_is_backchannel`, greeting words ("alo", "buna ziua") allowed too.
bool turn_is_ack_or_greeting(std::string_view text);
// The caller is reading out digits or number words and has not finished.
bool turn_is_dictating(std::string_view text);
// The line holds a goodbye phrase as whole words.
bool turn_says_goodbye(std::string_view text);

ReplyExpectation reply_expectation(std::string_view agent_line);
// The line asks something ("?") or holds an answer invitation phrase.
bool reply_invites_answer(std::string_view agent_line);

}  // namespace corvane::engine
