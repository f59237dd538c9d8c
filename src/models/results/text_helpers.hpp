#pragma once
// Pure text helpers shared by the whole application. Characters are Unicode
// scalar values of UTF-8 texts, never bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace corvane {

std::string truncate_chars(std::string_view text, std::size_t n);
std::string skip_chars(std::string_view text, std::size_t n);
std::string digits_only(std::string_view text);
std::string dial_chars_only(std::string_view text, std::size_t n);
std::string strip_phone_separators(std::string_view text);
std::string strip_invisible_chars(std::string_view text);
std::string strip_whitespace(std::string_view text);
std::string version_file_chars(std::string_view text);
std::string charset_token(std::string_view text);
std::string host_token(std::string_view text);
std::string sentence_match_key(std::string_view text);
std::string reversed_chars(const std::vector<char32_t>& chars);
std::string json_text_parts(const std::vector<json::Value>& parts);
std::string concat_text_pieces(const std::vector<std::string>& pieces);
std::string format_byte_run(const std::vector<std::uint8_t>& bytes);

// UTF-8 form of one character, appended.
void append_utf8(std::string& out, char32_t c);

}  // namespace corvane
