#include "iam/auth/response_text.hpp"

#include "base/text.hpp"

namespace qor::iam {

std::string decode_dropping_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t code_point = text::utf8_next(bytes, pos);
    // U+FFFD stands for an invalid sequence unless the bytes really spell it.
    if (code_point == 0xFFFD && bytes.substr(start, pos - start) != "\xEF\xBF\xBD") continue;
    out.append(bytes.substr(start, pos - start));
  }
  return out;
}

}  // namespace qor::iam
