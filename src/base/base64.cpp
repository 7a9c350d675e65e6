/*
 * Turns bytes into base64 text and back for the standard and the URL-safe alphabet. Both encoders
 * share one loop that differs only in the alphabet passed in. The decoders first map characters to
 * 6-bit values through one table that knows both alphabets, each applying its own rules on foreign
 * characters and padding, then hand those values to a common routine that packs them into bytes.
 * Nothing here keeps state between calls.
 */
#include "base/base64.hpp"

#include <array>

namespace qor::base64 {
namespace {

constexpr std::string_view STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URLSAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view bytes, std::string_view alphabet) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Without the cast, a byte from 0x80 up could be sign-extended and spoil the bits of its
  // neighbours.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills two characters, the second padded with zero bits: "M" (0x4D) gives 19 and 16,
  // so "TQ==".
  if (rest == 1) {
    const unsigned v = at(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Values of both alphabets; -1 for anything else.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  // Zero is the value of "A", so unknown characters need a mark of their own.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(STANDARD[i])] = i;
    table[static_cast<unsigned char>(URLSAFE[i])] = i;
  }
  return table;
}
constexpr auto TABLE = make_table();

// Decodes a run of sextets (no padding) into bytes.
std::string decode_sextets(const std::string& sextets) {
  if (sextets.size() % 4 == 1) throw DecodeError("Invalid base64 data: a single character cannot form a byte");
  std::string out;
  out.reserve(sextets.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char s : sextets) {
    // Old bits shift out at the top harmlessly, as at most 12 are still needed. For "TQ", 19 and
    // 16 make 1232; shifted right by 4 that is 77, "M", and the 4 bits left over are dropped
    // unchecked.
    buffer = (buffer << 6) | static_cast<unsigned char>(s);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
  return encode_with(bytes, STANDARD);
}
std::string encode_urlsafe(std::string_view bytes) {
  return encode_with(bytes, URLSAFE);
}

std::string encode_urlsafe_unpadded(std::string_view bytes) {
  std::string text = encode_with(bytes, URLSAFE);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string decode_urlsafe_unpadded(std::string_view text) {
  std::string sextets;
  sextets.reserve(text.size());
  for (const char c : text) {
    const int v = TABLE[static_cast<unsigned char>(c)];
    // "=" has no value in the table, so padding is refused here too.
    if (v < 0 || c == '+' || c == '/') throw DecodeError("Invalid base64url data");
    sextets += static_cast<char>(v);
  }
  return decode_sextets(sextets);
}

std::string decode(std::string_view text) {
  if (text.size() % 4 != 0) throw DecodeError("Invalid base64 data: incorrect padding");
  std::string sextets;
  sextets.reserve(text.size());
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = TABLE[static_cast<unsigned char>(c)];
    // The table also accepts the URL-safe characters, so they are excluded by name; data after a
    // "=" is refused as well.
    if (padding > 0 || v < 0 || c == '-' || c == '_') throw DecodeError("Invalid base64 data");
    sextets += static_cast<char>(v);
  }
  // Catches "====", which would otherwise decode to nothing.
  if (padding > 2) throw DecodeError("Invalid base64 data: incorrect padding");
  return decode_sextets(sextets);
}

std::string decode_lenient(std::string_view text) {
  std::string sextets;
  sextets.reserve(text.size());
  for (char c : text) {
    if (c == '=') break;  // padding ends the data
    const int v = TABLE[static_cast<unsigned char>(c)];
    // Skipped characters don't count towards the length check in decode_sextets.
    if (v >= 0) sextets += static_cast<char>(v);
  }
  return decode_sextets(sextets);
}

}  // namespace qor::base64
