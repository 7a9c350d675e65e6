#pragma once
// Texts as Python writes them with repr(): messages that users and tools already know show
// arguments and values in this form ("Invalid argument(s): ['-x', 'y']", "invalid int value: 'a'").

#include <string>
#include <string_view>
#include <vector>

namespace qor::text {

// 'text' in single quotes (double quotes when the text holds a single quote and no double
// quote), with backslash escapes for control and non-printable characters. Bytes that are not
// valid UTF-8 appear as '\udcXX', as Python shows undecodable command-line bytes.
std::string py_repr(std::string_view text);

// ['a', 'b']: the repr of a list of texts.
std::string py_repr(const std::vector<std::string>& texts);

}  // namespace qor::text
