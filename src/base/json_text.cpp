#include "base/json_text.hpp"

#include "base/nesting.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace qor::json {
namespace {

struct Style {
  int indent;  // < 0: single line
  std::string_view item_separator;
  std::string_view key_separator;
  bool ensure_ascii;
  // Writing stops soon after the text has reached this size (the caller cuts it there).
  std::size_t stop_at = std::string::npos;
};

void append_escaped_code_unit(std::string& out, unsigned unit) {
  out += fmt::format("\\u{:04x}", unit);
}

// A character written as it stands.
bool is_plain(unsigned char c, bool ensure_ascii) {
  return c >= 0x20 && c < 0x7F ? c != '"' && c != '\\' : c == 0x7F && !ensure_ascii;
}

// Whether any of the eight bytes in v might not be plain: a control character, DEL or a byte
// beyond ASCII, the quote or the backslash. (Exact for "none": the tests on a byte below n or
// equal to c never miss one.)
bool may_hold_special(std::uint64_t v) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGHS = 0x8080808080808080u;
  const auto below = [](std::uint64_t x, std::uint64_t n) { return (x - ONES * n) & ~x & HIGHS; };
  const auto equal = [&](std::uint64_t x, std::uint64_t c) { return below(x ^ (ONES * c), 1); };
  return ((v & HIGHS) | below(v, 0x20) | equal(v, 0x7F) | equal(v, '"') | equal(v, '\\')) != 0;
}

// The end of the run of plain characters from pos: eight bytes at a time while none of them
// needs a closer look, then byte by byte through the word that does.
std::size_t plain_run_end(std::string_view s, std::size_t pos, bool ensure_ascii) {
  while (pos < s.size()) {
    if (pos + 8 <= s.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + pos, sizeof word);
      if (!may_hold_special(word)) {
        pos += 8;
        continue;
      }
    }
    const std::size_t word_end = std::min(s.size(), pos + 8);
    while (pos < word_end && is_plain(static_cast<unsigned char>(s[pos]), ensure_ascii)) ++pos;
    if (pos < word_end) return pos;
  }
  return pos;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  for (std::size_t pos = 0; pos < s.size();) {
    // Runs of plain characters (most of a text) go in at once.
    const std::size_t end = plain_run_end(s, pos, ensure_ascii);
    out.append(s.data() + pos, end - pos);
    pos = end;
    if (pos == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || (ensure_ascii && c == 0x7F)) {
            append_escaped_code_unit(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    const char32_t cp = text::utf8_next(s, pos);
    if (!ensure_ascii) {
      text::utf8_append(out, cp);
    } else if (cp < 0x10000) {
      append_escaped_code_unit(out, cp);
    } else {
      const char32_t v = cp - 0x10000;
      append_escaped_code_unit(out, 0xD800 + (v >> 10));
      append_escaped_code_unit(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The serializer's own shortest form (a fraction or an exponent always shows), without
  // building a serializer and looking up the locale for every number.
  std::array<char, 64> digits{};
  const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

namespace {

void newline(std::string& out, const Style& style, std::size_t depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(style.indent) * depth, ' ');
}

void write(std::string& out, const Json& value, const Style& style, std::size_t depth);

// One member of an object at depth: "{" or the separator before it, its name and its value.
void write_member(std::string& out, std::string_view name, const Json& value, const Style& style, std::size_t depth,
                  bool& first) {
  out += first ? std::string_view("{") : style.item_separator;
  first = false;
  if (style.indent >= 0) newline(out, style, depth + 1);
  append_quoted(out, name, style.ensure_ascii);
  out += style.key_separator;
  write(out, value, style, depth + 1);
}

// The end of an object whose members write_member wrote; "{}" when it wrote none.
void close_object(std::string& out, const Style& style, std::size_t depth, bool first) {
  if (first) {
    out += "{}";
    return;
  }
  if (style.indent >= 0) newline(out, style, depth);
  out += '}';
}

void write(std::string& out, const Json& value, const Style& style, std::size_t depth) {
  if (out.size() >= style.stop_at) return;
  switch (value.type()) {
    case Json::value_t::object: {
      check_nesting(depth);
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (out.size() >= style.stop_at) return;
        write_member(out, key, member, style, depth, first);
      }
      close_object(out, style, depth, first);
      return;
    }
    case Json::value_t::array: {
      check_nesting(depth);
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (out.size() >= style.stop_at) return;
        if (!first) out += style.item_separator;
        first = false;
        if (style.indent >= 0) newline(out, style, depth + 1);
        write(out, item, style, depth + 1);
      }
      if (style.indent >= 0) newline(out, style, depth);
      out += ']';
      return;
    }
    case Json::value_t::string: append_quoted(out, value.get_ref<const std::string&>(), style.ensure_ascii); return;
    // Numbers, true, false and null as dump() writes them, without its serializer per value.
    case Json::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>());
      return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_float: append_real(out, value.get<double>()); return;
    default: out += value.dump();
  }
}

std::string render(const Json& value, const Style& style) {
  std::string out;
  write(out, value, style, 0);
  return out;
}

}  // namespace

std::string compact(const Json& value) {
  return render(value, {-1, ",", ":", false});
}
std::string indented(const Json& value) {
  return render(value, {2, ",", ": ", true});
}
std::string indented_prefix(const Json& value, std::size_t max_bytes) {
  std::string out = render(value, {2, ",", ": ", true, max_bytes});
  if (out.size() > max_bytes) out.resize(max_bytes);  // all ASCII: any cut is between characters
  return out;
}
std::string indented_tight(const Json& value) {
  return render(value, {2, ",", ":", true});
}
std::string indented_tight_with(const Json& object, const Json& overrides) {
  const Style style{2, ",", ":", true};
  std::string out;
  bool first = true;
  for (const auto& [name, value] : object.items()) {
    const auto overriding = overrides.find(name);
    write_member(out, name, overriding != overrides.end() ? *overriding : value, style, 0, first);
  }
  for (const auto& [name, value] : overrides.items()) {
    if (!object.contains(name)) write_member(out, name, value, style, 0, first);
  }
  close_object(out, style, 0, first);
  return out;
}
std::string spaced_ascii(const Json& value) {
  return render(value, {-1, ", ", ": ", true});
}

std::string quote(std::string_view text, bool ensure_ascii) {
  std::string out;
  append_quoted(out, text, ensure_ascii);
  return out;
}

}  // namespace qor::json
