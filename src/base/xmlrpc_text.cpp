// Text forms of XML-RPC values, written the way the test tool's Python-speaking users expect.
#include "base/nesting.hpp"
#include "base/text.hpp"
#include "base/xmlrpc_layout.hpp"
#include "base/xmlrpc_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qor::xmlrpc {

namespace {

// Written into one text, runs of characters that need no escape copied at once: the session
// logs the text form of the tool's whole answer for every command.

void append_hex_escape(std::string& out, unsigned code) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  const char escape[] = {'\\', 'x', DIGITS[(code >> 4) & 0xfu], DIGITS[code & 0xfu]};
  out.append(escape, sizeof escape);
}

char pick_quote(std::string_view s) {
  return s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos ? '"' : '\'';
}

// Copies the run from pos of printable ASCII characters other than quote and the backslash, and
// moves pos past it; false when that reached the end of s.
bool copy_plain_run(std::string& out, std::string_view s, std::size_t& pos, char quote) {
  const std::size_t start = pos;
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x20 || c >= 0x7f || c == static_cast<unsigned char>(quote) || c == '\\') break;
    ++pos;
  }
  out.append(s.data() + start, pos - start);
  return pos < s.size();
}

// The escapes texts and bytes share: the quote, the backslash, line feed, carriage return and
// tab. False for any other character.
bool append_short_escape(std::string& out, char32_t c, char quote) {
  if (c == static_cast<char32_t>(static_cast<unsigned char>(quote)) || c == U'\\') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c == U'\n') {
    out += "\\n";
  } else if (c == U'\r') {
    out += "\\r";
  } else if (c == U'\t') {
    out += "\\t";
  } else {
    return false;
  }
  return true;
}

void append_quoted(std::string& out, std::string_view s) {
  const char quote = pick_quote(s);
  out += quote;
  std::size_t pos = 0;
  while (copy_plain_run(out, s, pos, quote)) {
    const std::size_t start = pos;
    const char32_t c = text::utf8_next(s, pos);
    if (append_short_escape(out, c, quote)) continue;
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      append_hex_escape(out, static_cast<unsigned>(c));
    } else if (c == U'\uFFFD' && s.substr(start, pos - start) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";  // an invalid byte reads as the replacement character
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += quote;
}

void append_bytes_repr(std::string& out, std::string_view bytes) {
  const char quote = pick_quote(bytes);
  out += 'b';
  out += quote;
  std::size_t pos = 0;
  while (copy_plain_run(out, bytes, pos, quote)) {
    const auto c = static_cast<unsigned char>(bytes[pos++]);
    if (!append_short_escape(out, c, quote)) append_hex_escape(out, c);
  }
  out += quote;
}

void append_text_form(std::string& out, const Value& value, bool quote_texts, std::size_t depth) {
  switch (value.kind()) {
    case Kind::nil: out += "None"; return;
    case Kind::boolean: out += value.as_bool() ? "True" : "False"; return;
    case Kind::integer: {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, value.as_int()).ptr;
      out.append(digits, end);
      return;
    }
    case Kind::real: out += real_text(value.as_double()); return;
    case Kind::string:
      if (quote_texts) {
        append_quoted(out, value.as_string());
      } else {
        out += value.as_string();
      }
      return;
    case Kind::datetime: out += value.as_datetime().text; return;
    case Kind::binary: append_bytes_repr(out, value.as_binary().bytes); return;
    case Kind::array:
      check_nesting(depth);
      append_joined(out, '[', value.as_array(), ']',
                    [&out, depth](const Value& item) { append_text_form(out, item, true, depth + 1); });
      return;
    case Kind::structure:
      check_nesting(depth);
      append_joined(out, '{', value.as_struct(), '}', [&out, depth](const Member& member) {
        append_quoted(out, member.name);
        out += ": ";
        append_text_form(out, member.value, true, depth + 1);
      });
      return;
  }
}

}  // namespace

std::string to_text(const Value& value) {
  std::string out;
  append_text_form(out, value, false, 0);
  return out;
}

void append_text(std::string& out, const Value& value) {
  append_text_form(out, value, false, 0);
}

std::string to_repr(const Value& value) {
  std::string out;
  append_text_form(out, value, true, 0);
  return out;
}

std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out as Python does: positional notation for decimal
  // exponents from -4 to 15, scientific otherwise.
  char sci[40];
  const char* p = sci;
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* const e = std::find(p, sci_end, 'e');
  std::string out;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digit_buf[32];
  std::size_t count = 0;
  for (; p < e; ++p) {
    if (*p != '.') digit_buf[count++] = *p;
  }
  const std::string_view digits(digit_buf, count);
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), sci_end, exponent);
  if (exponent < -4 || exponent >= 16) {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    char exponent_digits[8];
    out.append(exponent_digits,
               std::to_chars(exponent_digits, exponent_digits + sizeof exponent_digits, magnitude).ptr);
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    out += ".0";
    return out;
  }
  out += digits.substr(0, whole);
  out += '.';
  out += digits.substr(whole);
  return out;
}

}  // namespace qor::xmlrpc
