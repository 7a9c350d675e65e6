#include "agent/text_file.hpp"

#include "base/path_utf8.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qor::agent {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

#ifdef _WIN32
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif

std::string failure(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path_utf8::to_utf8(path) + ": " + std::strerror(errno);
}

}  // namespace

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw TextFileError("Unable to read " + path_utf8::to_utf8(path) + ": it is a folder");
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TextFileError(failure("Unable to open", path));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw TextFileError(failure("Unable to read", path));
  std::string_view content = bytes;
  if (content.starts_with(BOM)) content.remove_prefix(BOM.size());
  if (!text::is_valid_utf8(content)) {
    throw TextFileError("The file " + path_utf8::to_utf8(path) + " is not UTF-8 text");
  }
  return normalize_line_ends(content);
}

void write_text_file_with_bom(const std::filesystem::path& path, std::string_view text) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw TextFileError(failure("Unable to open", path));
  out << BOM;
  if constexpr (LINE_END == "\n") {
    out << text;
  } else {
    out << text::replace_all(text, "\n", LINE_END);
  }
  out.close();
  if (!out) throw TextFileError(failure("Unable to write", path));
}

}  // namespace qor::agent
