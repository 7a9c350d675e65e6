#pragma once
// Text files as the server reads and writes them: UTF-8, a byte-order mark dropped on reading
// and written on saving, line ends read as "\n" and written as the platform's. They are read
// and written through what FileRoots opened, never by name: only regular files, never a
// device, a pipe or a socket, and a write never follows a link in the last component.

#include "base/beneath.hpp"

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

// The text of an opened file, named shown in errors: a leading byte-order mark dropped, "\r\n"
// and a lone "\r" turned into "\n". Throws TextFileError when it cannot be read, is not a
// regular file, holds more than max_bytes, or is not valid UTF-8 (the text is refused rather
// than altered, so that nothing the server saves back loses characters).
std::string read_text_file(const beneath::Handle& file, std::string_view shown,
                           std::uintmax_t max_bytes = MAX_TEXT_FILE_BYTES);

// "\r\n" and lone "\r" as "\n".
std::string normalize_line_ends(std::string_view text);

// Writes a byte-order mark and the text, each "\n" as the platform's line end, into the file
// name of the opened folder, replacing it or making a new one. Throws TextFileError when the
// name is a link, something other than a regular file, or a file that cannot be opened or
// written.
void write_text_file_with_bom(const beneath::Handle& folder, const std::filesystem::path& name, std::string_view shown,
                              std::string_view text);

}  // namespace qor::agent
