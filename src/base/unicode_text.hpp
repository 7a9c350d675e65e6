#pragma once
// White space and lower case as Python's str methods see them, for file dialects that users
// write with Python-like tools (the INI configuration file).

#include <string>
#include <string_view>

namespace qor::text {

// Python's str.isspace(): ASCII blanks, the separators U+001C..U+001F, U+0085, U+00A0 and the
// Unicode space and line separators.
bool is_unicode_space(char32_t c);

// str.strip(), lstrip(), rstrip() over UTF-8 texts.
std::string_view unicode_strip(std::string_view s);
std::string_view unicode_lstrip(std::string_view s);
std::string_view unicode_rstrip(std::string_view s);

// Number of code points of leading Unicode white space.
std::size_t unicode_indent(std::string_view s);

// Lower case of every letter, Unicode simple case mapping where the platform knows it
// (ASCII letters always).
std::string utf8_lower(std::string_view s);

}  // namespace qor::text
