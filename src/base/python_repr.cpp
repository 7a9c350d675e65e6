/*
 * Writes text the way Python's repr() does, one code point at a time. The quote is chosen first,
 * because it decides which quote character needs a backslash; each decoded character is then
 * copied, given a short escape or written as a hexadecimal escape. The list form applies the same
 * steps to each element.
 */
#include "base/python_repr.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace qor::text {
namespace {

// Characters Python does not print as they are: separators other than the space, format
// characters and private-use characters (the common members of those categories).
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F))
    return false;
  if (c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return false;
  if ((c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x180E) return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || (c >= 0xE0000 && c <= 0xE007F)) return false;
  return true;
}

void append_escaped(std::string& out, char32_t c) {
  if (c <= 0xFF) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
  } else if (c <= 0xFFFF) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
  }
}

}  // namespace

std::string py_repr(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Text with both kinds of quote stays in single quotes, and its single quotes are escaped in the
  // loop.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = utf8_next(text, pos);
    // U+FFFD can also stand in the text itself, spelled EF BF BD; only other bytes that decode to
    // it are invalid.
    const bool undecodable = c == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD";
    if (undecodable) {
      out += fmt::format("\\udc{:02x}", static_cast<unsigned char>(text[start]));
    } else if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (is_printable(c)) {
      out.append(text.substr(start, pos - start));
    } else {
      append_escaped(out, c);
    }
  }
  out += quote;
  return out;
}

std::string py_repr(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += py_repr(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace qor::text
