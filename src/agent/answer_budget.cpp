#include "agent/answer_budget.hpp"

#include <fmt/format.h>

namespace qor::agent {

std::string AnswerBudget::refusal() const {
  return fmt::format("the answer would hold more than {} bytes", limit_);
}

std::size_t AnswerBudget::escaped_size(std::string_view text) {
  std::size_t size = 2;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // A lead byte stands for its whole character: one \uXXXX, or a surrogate pair beyond the
      // basic plane; continuation bytes add nothing.
      if (byte >= 0xF0) {
        size += 12;
      } else if (byte >= 0xC0) {
        size += 6;
      }
    } else if (byte == '"' || byte == '\\' || byte == '\n' || byte == '\t' || byte == '\r' || byte == '\b' ||
               byte == '\f') {
      size += 2;
    } else if (byte < 0x20 || byte == 0x7F) {
      size += 6;
    } else {
      size += 1;
    }
  }
  return size;
}

}  // namespace qor::agent
