#pragma once
// The text the place tool returns to the language model: a verdict line
// ("REZULTAT: sigur." / "probabil." / "ambiguu." / "negăsit.") followed by
// what to tell the caller next, in Romanian whatever the call's language.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/places/gazetteer.hpp"
#include "engine/places/search.hpp"

namespace corvane::engine::places {

// One line that describes a locality ("Oarda — localitate a municipiului
// Alba Iulia, județul Alba").
std::string locality_line(const Gazetteer& g, std::uint32_t locality);

// The name with its county, for questions and lists ("Oarda, județul Alba",
// "București, sectorul 3").
std::string locality_short_name(const Gazetteer& g, std::uint32_t locality);

// The candidates' localities in order, one per folded name and county;
// `skip_first` leaves out the first one kept.
std::vector<std::uint32_t> distinct_candidates(const Gazetteer& g, const SearchResult& r, bool skip_first);

// "A", "A sau B", "A, B sau C".
std::string join_or(const std::vector<std::string>& items);

// The tool's answer. `asked_before` counts the earlier ambiguous or
// not-found answers of the same conversation; after one, the model is told
// not to ask the same question again.
std::string address_answer(const Gazetteer& g, const SearchResult& r, std::uint32_t asked_before);

}  // namespace corvane::engine::places
