#pragma once
// The standard reason phrases and short descriptions of HTTP status codes.

#include <string_view>

namespace qor::utils {

struct HttpStatus {
  int code = 0;
  std::string_view phrase;       // "Not Found"; empty for a code without a standard meaning
  std::string_view description;  // "Nothing matches the given URI"
  bool known() const { return !phrase.empty(); }
};

HttpStatus http_status(int code);

}  // namespace qor::utils
