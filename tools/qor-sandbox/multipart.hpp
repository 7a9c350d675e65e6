#pragma once
// multipart/form-data bodies as the asset uploads send them: text fields and file parts. The
// parts refer into the request body, which must outlive them.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qor::sandbox {

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::string_view content;
};

// Throws std::invalid_argument for a content type without boundary or a malformed body.
std::vector<MultipartPart> parse_multipart(std::string_view content_type, std::string_view body);

// The text of every field of that name, in order.
std::vector<std::string> multipart_values(const std::vector<MultipartPart>& parts, std::string_view name);
// The first part of that name.
const MultipartPart* find_part(const std::vector<MultipartPart>& parts, std::string_view name);

}  // namespace qor::sandbox
