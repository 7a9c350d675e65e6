/*
 * Cuts a multipart/form-data body into parts without copying their content. The boundary from the
 * content type gives the delimiter; the text between two delimiters goes to a reader that takes
 * the name and file name from its headers and leaves the rest as a view into the body. Malformed
 * input throws std::invalid_argument, so a caller gets either the whole list or none of it. The
 * lookups at the end work on that list.
 */
#include "multipart.hpp"

#include "base/text.hpp"

namespace qor::sandbox {
namespace {

// The value of a "key=value" parameter of a header, quotes removed.
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
  // The key must be passed in lower case, since only the header's side is lowered. Pieces without
  // '=', such as "form-data", are passed over.
  for (const auto& piece : text::split(header, ";")) {
    const std::string_view item = text::trim(piece);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    if (text::to_lower(text::trim(item.substr(0, equals))) != key) continue;
    std::string_view value = text::trim(item.substr(equals + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// Takes the text between two delimiters: header lines, an empty line, then the content. Headers
// other than Content-Disposition are ignored, and a part without a name is refused.
MultipartPart read_part(std::string_view raw) {
  const auto end_of_headers = raw.find("\r\n\r\n");
  if (end_of_headers == std::string_view::npos) throw std::invalid_argument("a multipart part has no header end");
  MultipartPart part;
  bool named = false;
  for (const auto& line : text::split(raw.substr(0, end_of_headers), "\r\n")) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (text::to_lower(text::trim(std::string_view(line).substr(0, colon))) != "content-disposition") continue;
    const std::string_view value = std::string_view(line).substr(colon + 1);
    if (auto name = parameter(value, "name")) {
      part.name = *name;
      named = true;
    }
    part.filename = parameter(value, "filename");
  }
  if (!named) throw std::invalid_argument("a multipart part has no name");
  // Skips the four characters of the empty line. The content may be empty, and it stays a view, so
  // the bytes are not altered.
  part.content = raw.substr(end_of_headers + 4);
  return part;
}

}  // namespace

std::vector<MultipartPart> parse_multipart(std::string_view content_type, std::string_view body) {
  if (!text::to_lower(content_type).starts_with("multipart/form-data"))
    throw std::invalid_argument("expected a multipart/form-data body");
  const auto boundary = parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) throw std::invalid_argument("the multipart body has no boundary");
  const std::string delimiter = "--" + *boundary;
  // Text before the first delimiter is ignored.
  auto position = body.find(delimiter);
  if (position == std::string_view::npos) throw std::invalid_argument("the multipart body has no parts");
  std::vector<MultipartPart> parts;
  for (;;) {
    // Each round starts with position on a delimiter. With boundary "X" that is "--X": a following
    // "--" ends the body, a line break opens a part.
    position += delimiter.size();
    if (body.substr(position).starts_with("--")) return parts;  // the closing delimiter
    if (!body.substr(position).starts_with("\r\n")) throw std::invalid_argument("a multipart delimiter is malformed");
    position += 2;
    // The line break before a delimiter belongs to the delimiter, so it is searched for along with
    // it and does not end up in the content.
    const auto next = body.find("\r\n" + delimiter, position);
    if (next == std::string_view::npos) throw std::invalid_argument("the multipart body is cut short");
    parts.push_back(read_part(body.substr(position, next - position)));
    // Steps over the line break only, which leaves position on the "--" that the next round
    // expects.
    position = next + 2;
  }
}

// Returns copies, which stay valid after the request body is gone; the list is empty when no part
// has that name.
std::vector<std::string> multipart_values(const std::vector<MultipartPart>& parts, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& part : parts) {
    if (part.name == name) values.emplace_back(part.content);
  }
  return values;
}

// The pointer refers into the given vector, so it holds only while that vector lives unchanged;
// null when no part has the name.
const MultipartPart* find_part(const std::vector<MultipartPart>& parts, std::string_view name) {
  for (const auto& part : parts) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

}  // namespace qor::sandbox
