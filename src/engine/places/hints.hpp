#pragma once
// Place names to prime speech recognition with on a Romanian call: the towns
// and counties a text mentions first, then the largest cities.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/places/gazetteer.hpp"

namespace corvane::engine::places {

struct TextToken {
  std::string folded;
  bool capitalised = false;
};

// The text cut at every character that is not a letter or digit, folded.
std::vector<TextToken> text_tokens(std::string_view text);

// Where the name occurs among the tokens: the first position at which its
// folded words follow one another; a token written in lower case only
// matches the connector words de, la, lui and din (Curtea de Argeș).
std::optional<std::size_t> name_mentioned(const std::vector<TextToken>& tokens, std::string_view name);

// At most `budget` characters of names (a name after the first also counts
// the ", " that will join it), each name once, in the order: big places the
// text mentions, the towns of the counties it mentions, the county seats
// and the capital, then the other municipalities.
std::vector<std::string> place_hints(const Gazetteer& g, std::string_view text, std::size_t budget);

}  // namespace corvane::engine::places
