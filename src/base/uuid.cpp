/*
 * Makes random UUIDs and normalizes written ones. Both paths fill sixteen bytes and hand them to
 * format, so their results share one spelling and compare as plain strings. A lack of random bytes
 * throws, whereas unreadable text gives nullopt.
 */
#include "base/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace qor::uuid {
namespace {

constexpr std::string_view HEX = "0123456789abcdef";

std::string format(const std::array<unsigned char, 16>& b) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 15];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string uuid4() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("Unable to obtain random bytes for a UUID");
  }
  // The high half of byte 6 holds the version, 4, and the top two bits of byte 8 the variant: 0xAB
  // becomes 0x4B here, and 0xFF becomes 0xBF below.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return format(bytes);
}

std::optional<std::string> canonical(std::string_view text) {
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  std::array<unsigned char, 16> bytes{};
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    const int v = hex_value(c);
    if (v < 0 || digits >= 32) return std::nullopt;
    // The first digit of a pair fills the high half and the second is merged in: "3f" gives 0x30,
    // then 0x3F.
    bytes[digits / 2] = static_cast<unsigned char>(digits % 2 == 0 ? v << 4 : bytes[digits / 2] | v);
    ++digits;
  }
  if (digits != 32) return std::nullopt;
  return format(bytes);
}

}  // namespace qor::uuid
