#pragma once
// JSON text from outside (server messages, server answers): parsed as nlohmann's parser does,
// but refusing nesting deeper than MAX_NESTING, so that no later walk over the value (a copy, a
// writer, a conversion) can exhaust the stack.

#include "base/json_text.hpp"

#include <string_view>

namespace qor::json {

// The value of the whole text. Throws Json::parse_error for text that is not JSON, and for
// arrays and objects nested deeper than MAX_NESTING.
Json parse_bounded(std::string_view text);

}  // namespace qor::json
