/*
 * Decodes URL-encoded text into ordered field lists and builds the common kinds of response.
 * Request parses its body, query and headers anew on each call and caches nothing.
 */
#include "http_types.hpp"

#include "base/text.hpp"

namespace qor::sandbox {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> find_field(const Fields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// "%41" becomes 4 * 16 + 1 = 65, the letter A. An escape that is cut short or has a non-hex digit,
// such as "%4" or "%zz", is kept as it stands.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its name or value. Only the first
// "=" separates: "a=b=c" gives "a" the value "b=c". Repeated names are all kept, and find_field()
// returns the first.
Fields parse_urlencoded(std::string_view text) {
  Fields fields;
  for (const auto& pair : text::split(text, "&")) {
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    if (equals == std::string::npos) {
      fields.emplace_back(percent_decode(pair, true), "");
    } else {
      fields.emplace_back(percent_decode(std::string_view(pair).substr(0, equals), true),
                          percent_decode(std::string_view(pair).substr(equals + 1), true));
    }
  }
  return fields;
}

std::optional<std::string> Request::header(std::string_view name) const {
  const std::string wanted = text::to_lower(name);
  for (const auto& [key, value] : headers) {
    if (text::to_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

Fields Request::form() const {
  return parse_urlencoded(body);
}

Fields Request::query_fields() const {
  return parse_urlencoded(query);
}

// The scheme is compared without regard to case, and its 7 characters include the blank. A missing
// header, a shorter value and another scheme all give an empty string.
std::string Request::bearer_token() const {
  const auto authorization = header("Authorization");
  if (!authorization) return {};
  const std::string_view value = text::trim(*authorization);
  if (value.size() < 7 || text::to_lower(value.substr(0, 7)) != "bearer ") return {};
  return std::string(text::trim(value.substr(7)));
}

Response Response::json(int status, const json::Json& value) {
  return Response{status, {{"Content-Type", "application/json"}}, json::compact(value)};
}

Response Response::text(int status, std::string body, std::string content_type) {
  return Response{status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

Response Response::detail(int status, std::string_view detail) {
  return json(status, json::Json{{"detail", detail}});
}

}  // namespace qor::sandbox
