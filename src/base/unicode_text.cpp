/*
 * Strips white space and lowers case by code point rather than by byte, on top of utf8_next.
 * Stripping from the left decodes forward; stripping from the right first finds where the last
 * code point begins, then decodes it the same way. Lower case beyond ASCII comes from a locale
 * facet, so it depends on the locales the system has.
 */
#include "base/unicode_text.hpp"

#include "base/text.hpp"

#include <cwctype>
#include <locale>

namespace qor::text {
namespace {

// The length in bytes of the code point that ends at s[end - 1].
std::size_t last_code_point_length(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  utf8_next(s, pos);
  // If decoding from start does not land on end, the last byte belongs to no sequence and counts
  // alone: for C3 A9 80 the decoder stops after two bytes, so the result is 1.
  return pos == end ? end - start : 1;
}

const std::ctype<wchar_t>* unicode_ctype() {
  // Static, because the facet pointer returned below is valid only while a locale holds the facet.
  static const std::locale locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::runtime_error&) {
      }
    }
    return std::locale::classic();
  }();
  return &std::use_facet<std::ctype<wchar_t>>(locale);
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view unicode_lstrip(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_unicode_space(utf8_next(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view unicode_rstrip(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t length = last_code_point_length(s, end);
    std::size_t pos = end - length;
    if (!is_unicode_space(utf8_next(s, pos))) break;
    end -= length;
  }
  return s.substr(0, end);
}

std::string_view unicode_strip(std::string_view s) {
  return unicode_rstrip(unicode_lstrip(s));
}

std::size_t unicode_indent(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) {
    if (!is_unicode_space(utf8_next(s, pos))) break;
  }
  return count;
}

std::string utf8_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* ctype = unicode_ctype();
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t c = utf8_next(s, pos);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (c == 0xFFFD || c > static_cast<char32_t>(WCHAR_MAX)) {
      // Copying the source bytes keeps an invalid byte as it was instead of turning it into
      // U+FFFD, and passes on characters too large for a 16-bit wchar_t.
      out.append(s.substr(start, pos - start));
    } else {
      utf8_append(out, static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(c))));
    }
  }
  return out;
}

}  // namespace qor::text
