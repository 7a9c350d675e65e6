/*
 * Hashes the ASCII part of a text, and splits or rejoins paths as plain text without touching the
 * disk. No state is kept between calls.
 */
#include "agent/utilities.hpp"

#include "base/path_utf8.hpp"

namespace qor::agent {
namespace {

constexpr std::int64_t HASH_MODULUS = std::int64_t{1} << 25;

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace

std::int64_t Utilities::calculateCRC(std::string_view text) {
  std::int64_t h = 0;
  // Every byte of a multi-byte UTF-8 sequence is above 127, so skipping bytes skips characters.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 127) continue;
    // A lone line feed gives 13, then 31 * 13 + 10 = 413. Reducing at each step keeps h below
    // 2^25, so 31 * h cannot overflow.
    if (c == '\n') h = (31 * h + 13) % HASH_MODULUS;
    h = (31 * h + c) % HASH_MODULUS;
  }
  return h;
}

std::pair<std::string, std::string> split_path(std::string_view path) {
  std::size_t start = 0;
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') start = 2;  // the drive stays with the head
#endif
  std::size_t cut = path.size();
  while (cut > start && !is_separator(path[cut - 1])) --cut;
  std::string_view head = path.substr(0, cut);
  const std::string_view tail = path.substr(cut);
  std::size_t end = head.size();
  while (end > start && is_separator(head[end - 1])) --end;
  // A head of separators only stays whole: "/a//b" gives "/a" and "b", but "/b" gives "/" and "b".
  if (end > start) head = head.substr(0, end);
  return {std::string(head), std::string(tail)};
}

std::pair<std::string, std::string> Utilities::fileNameFromPath(std::string_view path) {
  auto [head, tail] = split_path(path);
  // "a/b/" first gives "a/b" and an empty tail; the name then becomes "b" while the folder part
  // stays "a/b".
  if (tail.empty()) tail = split_path(head).second;
  return {std::move(head), std::move(tail)};
}

std::string Utilities::toForwardSlash(const std::filesystem::path& relative_path) {
  std::string out;
  for (const auto& element : relative_path) {
    std::string part = path_utf8::to_generic_utf8(element);
    if (part.empty()) continue;
    // A root element already ends in "/", so "/a" does not become "//a".
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

}  // namespace qor::agent
