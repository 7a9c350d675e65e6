/*
 * Reads an opened file whole as UTF-8 text with "\n" line ends, and writes text with a byte-order
 * mark and the platform's line ends. A read checks kind and size first, then drops the mark,
 * validates the encoding and only then touches line ends. System errors from the beneath calls
 * become TextFileError, worded with the name the caller wants shown.
 */
#include "agent/text_file.hpp"

#include "base/text.hpp"

#include <cerrno>

namespace qor::agent {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::size_t READ_CHUNK = 64 * 1024;

#ifdef _WIN32
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif

TextFileError failure(std::string_view what, std::string_view shown, const std::system_error& error) {
  return TextFileError(std::string(what) + " " + std::string(shown) + ": " + error.code().message());
}

TextFileError not_a_file(std::string_view what, std::string_view shown, beneath::Kind kind) {
  return TextFileError(std::string(what) + " " + std::string(shown) +
                       (kind == beneath::Kind::folder ? ": it is a folder" : ": it is not a regular file"));
}

TextFileError too_large(std::string_view shown, std::uintmax_t max_bytes) {
  return TextFileError("Unable to read " + std::string(shown) + ": it holds more than " + std::to_string(max_bytes) +
                       " bytes");
}

std::string read_regular_file(const beneath::Handle& file, std::string_view shown, std::uintmax_t max_bytes) {
  try {
    // Asked of the open handle, not of a path, so the answer concerns the very file that is read
    // below.
    const beneath::Status status = beneath::status(file);
    if (status.kind != beneath::Kind::file) throw not_a_file("Unable to read", shown, status.kind);
    if (status.size > max_bytes) throw too_large(shown, max_bytes);
    std::string bytes(static_cast<std::size_t>(status.size), '\0');
    std::size_t filled = 0;
    while (true) {
      // One more chunk than the size said: a file that grew meanwhile shows.
      if (bytes.size() - filled < READ_CHUNK) bytes.resize(filled + READ_CHUNK);
      const std::size_t got = beneath::read_some(file, bytes.data() + filled, bytes.size() - filled);
      filled += got;
      // Checked again on the bytes really read, because the file may have grown since its size was
      // taken. Exactly max_bytes is still accepted.
      if (filled > max_bytes) throw too_large(shown, max_bytes);
      if (got == 0) break;
    }
    // Cuts off the unused zero bytes of the last chunk.
    bytes.resize(filled);
    return bytes;
  } catch (const std::system_error& error) {
    // The TextFileError exceptions thrown above are not system errors, so they pass this handler
    // without being wrapped a second time.
    throw failure("Unable to read", shown, error);
  }
}

}  // namespace

// "a\r\nb\rc\n" becomes "a\nb\nc\n". The result is never longer than the input, so the reserved
// space suffices.
std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the second half of a "\r\n" pair, which would otherwise count as another line end. The
    // bounds test covers a "\r" as the last character.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string read_text_file(const beneath::Handle& file, std::string_view shown, std::uintmax_t max_bytes) {
  std::string bytes = read_regular_file(file, shown, max_bytes);
  std::string_view content = bytes;
  // content is a view into bytes, so bytes must stay unchanged as long as the view is used. Only
  // one leading mark is dropped.
  if (content.starts_with(BOM)) content.remove_prefix(BOM.size());
  if (!text::is_valid_utf8(content)) {
    throw TextFileError("The file " + std::string(shown) + " is not UTF-8 text");
  }
  // Most files hold no "\r" at all: they are kept as read, without a second copy.
  if (content.find('\r') == std::string_view::npos) {
    // Differing sizes mean that a mark was dropped from the view; it is now removed from the
    // string too. The view must not be used after this.
    if (content.size() != bytes.size()) bytes.erase(0, BOM.size());
    return bytes;
  }
  return normalize_line_ends(content);
}

void write_text_file_with_bom(const beneath::Handle& folder, const std::filesystem::path& name, std::string_view shown,
                              std::string_view text) {
  beneath::Handle file;
  try {
    file = beneath::open_for_writing(folder, name);
  } catch (const std::system_error& error) {
    // The error codes of opening are told apart here because the plain system message would not
    // say that the name itself is of the wrong kind.
    if (error.code() == std::errc::too_many_symbolic_link_levels)
      throw TextFileError("Unable to write " + std::string(shown) + ": it is a link");
    if (error.code() == std::errc::is_a_directory) throw not_a_file("Unable to write", shown, beneath::Kind::folder);
    if (error.code() == std::errc::invalid_argument) throw not_a_file("Unable to write", shown, beneath::Kind::other);
    throw failure("Unable to open", shown, error);
  }
  try {
    // Written even for an empty text, which gives a file of three bytes.
    beneath::write_all(file, BOM);
    if constexpr (LINE_END == "\n") {
      beneath::write_all(file, text);
    } else {
      // The text is expected to have "\n" alone as its line end: a "\r\n" passed in would come out
      // as "\r\r\n".
      beneath::write_all(file, text::replace_all(text, "\n", LINE_END));
    }
  } catch (const std::system_error& error) {
    throw failure("Unable to write", shown, error);
  }
  // Closed explicitly because some write errors show only at this point, and a destructor could
  // not report them.
  if (!file.close()) throw TextFileError("Unable to write " + std::string(shown) + ": closing failed");
}

}  // namespace qor::agent
