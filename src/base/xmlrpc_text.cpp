// Text forms of XML-RPC values, written the way the test tool's Python-speaking users expect.
#include "base/text.hpp"
#include "base/xmlrpc_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qor::xmlrpc {

namespace {

void append_hex_escape(std::string& out, unsigned code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", code & 0xffu);
  out += buf;
}

char pick_quote(std::string_view s) {
  return s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos ? '"' : '\'';
}

std::string quoted_text(std::string_view s) {
  const char quote = pick_quote(s);
  std::string out(1, quote);
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = text::utf8_next(s, pos);
    if (c == static_cast<char32_t>(quote) || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      append_hex_escape(out, static_cast<unsigned>(c));
    } else if (c == U'\uFFFD' && s.substr(start, pos - start) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";  // an invalid byte reads as the replacement character
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += quote;
  return out;
}

std::string bytes_repr(std::string_view bytes) {
  const char quote = pick_quote(bytes);
  std::string out = "b";
  out += quote;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      append_hex_escape(out, c);
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

std::string text_form(const Value& value, bool quote_texts);

std::string container_text(const Value& value) {
  std::string out;
  if (value.is_array()) {
    out = "[";
    bool first = true;
    for (const auto& item : value.as_array()) {
      if (!first) out += ", ";
      first = false;
      out += text_form(item, true);
    }
    return out + "]";
  }
  out = "{";
  bool first = true;
  for (const auto& member : value.as_struct()) {
    if (!first) out += ", ";
    first = false;
    out += quoted_text(member.name) + ": " + text_form(member.value, true);
  }
  return out + "}";
}

std::string text_form(const Value& value, bool quote_texts) {
  switch (value.kind()) {
    case Kind::nil: return "None";
    case Kind::boolean: return value.as_bool() ? "True" : "False";
    case Kind::integer: return std::to_string(value.as_int());
    case Kind::real: return real_text(value.as_double());
    case Kind::string: return quote_texts ? quoted_text(value.as_string()) : value.as_string();
    case Kind::datetime: return value.as_datetime().text;
    case Kind::binary: return bytes_repr(value.as_binary().bytes);
    case Kind::array:
    case Kind::structure: return container_text(value);
  }
  return {};
}

}  // namespace

std::string to_text(const Value& value) {
  return text_form(value, false);
}

std::string to_repr(const Value& value) {
  return text_form(value, true);
}

std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out as Python does: positional notation for decimal
  // exponents from -4 to 15, scientific otherwise.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  std::string_view mantissa = sci.substr(0, sci.find('e'));
  const int exponent = std::stoi(std::string(sci.substr(sci.find('e') + 1)));
  std::string sign;
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp_buf;
  }
  if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace qor::xmlrpc
