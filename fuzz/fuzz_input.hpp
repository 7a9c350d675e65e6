#pragma once
// What the fuzz targets share: the entry point's signature, and the input split into the parts a
// target needs (a selector byte, texts separated by a marker line) so that seeds stay readable.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qor::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of text between lines that hold exactly the marker.
inline std::vector<std::string_view> split_parts(std::string_view text, std::string_view marker = "----") {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t line = 0;
  while (line <= text.size()) {
    const std::size_t end = std::min(text.find('\n', line), text.size());
    if (text.substr(line, end - line) == marker) {
      parts.push_back(text.substr(start, line > start ? line - 1 - start : 0));
      start = std::min(end + 1, text.size());
    }
    if (end == text.size()) break;
    line = end + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace qor::fuzz
