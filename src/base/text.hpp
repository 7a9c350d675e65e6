#pragma once
// Small text helpers shared by every layer. Texts are UTF-8 in std::string.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor::text {

bool is_space(char c);  // ASCII white space: space, \t, \n, \v, \f, \r
std::string_view trim(std::string_view s);
std::string_view trim_left(std::string_view s);
std::string_view trim_right(std::string_view s);
std::string to_lower(std::string_view s);  // ASCII letters only

std::vector<std::string> split(std::string_view s, std::string_view separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::string remove_chars(std::string_view s, std::string_view chars);

// Number of code points of valid UTF-8 (an invalid byte counts as one).
std::size_t utf8_length(std::string_view s);
// The first max_chars code points of s, never cutting a multi-byte sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t max_chars);
// s with every invalid UTF-8 sequence replaced by U+FFFD, as a lenient decoder reads bytes.
std::string utf8_sanitize(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Decodes one code point at s[pos]; advances pos. Returns U+FFFD for an invalid sequence
// (consuming one byte).
char32_t utf8_next(std::string_view s, std::size_t& pos);
void utf8_append(std::string& out, char32_t code_point);

// Whole-text integer parsing as a user would type it (surrounding blanks allowed, sign allowed).
bool parse_int(std::string_view s, long long& out);

}  // namespace qor::text
