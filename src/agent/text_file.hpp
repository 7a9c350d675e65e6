#pragma once
// Text files as the server reads and writes them: UTF-8, a byte-order mark dropped on reading
// and written on saving, line ends read as "\n" and written as the platform's. Only regular
// files are read or written: never a device, a pipe or a socket, and a write never follows a
// link in the last component of its path.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::agent {

// The largest file read for the server: far above any script or data file, far below what
// would strain the workstation's memory once the reply is built.
inline constexpr std::uintmax_t MAX_TEXT_FILE_BYTES = std::uintmax_t{64} << 20;

// A file that could not be read as text or written.
struct TextFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text of a regular file (a link to one is followed): a leading byte-order mark dropped,
// "\r\n" and a lone "\r" turned into "\n". Throws TextFileError when the file cannot be read, is
// not a regular file, holds more than max_bytes, or is not valid UTF-8 (the text is refused
// rather than altered, so that nothing the server saves back loses characters).
std::string read_text_file(const std::filesystem::path& path, std::uintmax_t max_bytes = MAX_TEXT_FILE_BYTES);

// "\r\n" and lone "\r" as "\n".
std::string normalize_line_ends(std::string_view text);

// Writes a byte-order mark and the text, each "\n" as the platform's line end, replacing the
// file or making a new one. Throws TextFileError when the path names a link, something other
// than a regular file, or a file that cannot be opened or written.
void write_text_file_with_bom(const std::filesystem::path& path, std::string_view text);

}  // namespace qor::agent
