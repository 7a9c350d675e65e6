#pragma once
// Text files as the server reads and writes them: UTF-8, a byte-order mark dropped on reading
// and written on saving, line ends read as "\n" and written as the platform's.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::agent {

// A file that could not be read as text or written.
struct TextFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text of a file: a leading byte-order mark dropped, "\r\n" and a lone "\r" turned into
// "\n". Throws TextFileError when the file cannot be read or is not valid UTF-8 (the text is
// refused rather than altered, so that nothing the server saves back loses characters).
std::string read_text_file(const std::filesystem::path& path);

// "\r\n" and lone "\r" as "\n".
std::string normalize_line_ends(std::string_view text);

// Writes a byte-order mark and the text, each "\n" as the platform's line end, replacing the
// file. Throws TextFileError when the file cannot be opened or written.
void write_text_file_with_bom(const std::filesystem::path& path, std::string_view text);

}  // namespace qor::agent
