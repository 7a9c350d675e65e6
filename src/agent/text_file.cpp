#include "agent/text_file.hpp"

#include "base/path_utf8.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qor::agent {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::size_t READ_CHUNK = 64 * 1024;

#ifdef _WIN32
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif

std::string failure(std::string_view what, const fs::path& path) {
  return std::string(what) + " " + path_utf8::to_utf8(path) + ": " + std::strerror(errno);
}

TextFileError not_a_file(std::string_view what, const fs::path& path, bool folder) {
  return TextFileError(std::string(what) + " " + path_utf8::to_utf8(path) +
                       (folder ? ": it is a folder" : ": it is not a regular file"));
}

TextFileError too_large(const fs::path& path, std::uintmax_t max_bytes) {
  return TextFileError("Unable to read " + path_utf8::to_utf8(path) + ": it holds more than " +
                       std::to_string(max_bytes) + " bytes");
}

#ifndef _WIN32

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failure to write back shows; false when closing failed.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Not blocking on open: a pipe without writer, or a device, opens at once and is refused below.
std::string read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  errno = 0;
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) throw TextFileError(failure("Unable to open", path));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw TextFileError(failure("Unable to read", path));
  if (!S_ISREG(status.st_mode)) throw not_a_file("Unable to read", path, S_ISDIR(status.st_mode));
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) throw too_large(path, max_bytes);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char chunk[READ_CHUNK];
  while (true) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw TextFileError(failure("Unable to read", path));
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > max_bytes) throw too_large(path, max_bytes);  // it grew meanwhile
  }
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw TextFileError(failure("Unable to write", path));
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void write_regular_file(const fs::path& path, std::string_view bom, std::string_view text) {
  errno = 0;
  // O_NOFOLLOW: a link in the last component is refused, not written through.
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (file.get() < 0) {
    std::error_code ec;
    if (errno == ELOOP && fs::is_symlink(fs::symlink_status(path, ec)))
      throw TextFileError("Unable to write " + path_utf8::to_utf8(path) + ": it is a link");
    throw TextFileError(failure("Unable to open", path));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw TextFileError(failure("Unable to write", path));
  if (!S_ISREG(status.st_mode)) throw not_a_file("Unable to write", path, S_ISDIR(status.st_mode));
  if (::ftruncate(file.get(), 0) != 0) throw TextFileError(failure("Unable to write", path));
  write_all(file.get(), bom, path);
  write_all(file.get(), text, path);
  if (!file.close()) throw TextFileError(failure("Unable to write", path));
}

#else

std::string read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw not_a_file("Unable to read", path, fs::is_directory(status));
  const auto size = fs::file_size(path, ec);
  if (!ec && size > max_bytes) throw too_large(path, max_bytes);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TextFileError(failure("Unable to open", path));
  std::string bytes;
  char chunk[READ_CHUNK];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_bytes) throw too_large(path, max_bytes);
  }
  if (in.bad()) throw TextFileError(failure("Unable to read", path));
  return bytes;
}

void write_regular_file(const fs::path& path, std::string_view bom, std::string_view text) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status)) throw TextFileError("Unable to write " + path_utf8::to_utf8(path) + ": it is a link");
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw not_a_file("Unable to write", path, fs::is_directory(status));
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw TextFileError(failure("Unable to open", path));
  out << bom << text;
  out.close();
  if (!out) throw TextFileError(failure("Unable to write", path));
}

#endif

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

std::string read_text_file(const fs::path& path, std::uintmax_t max_bytes) {
  const std::string bytes = read_regular_file(path, max_bytes);
  std::string_view content = bytes;
  if (content.starts_with(BOM)) content.remove_prefix(BOM.size());
  if (!text::is_valid_utf8(content)) {
    throw TextFileError("The file " + path_utf8::to_utf8(path) + " is not UTF-8 text");
  }
  return normalize_line_ends(content);
}

void write_text_file_with_bom(const fs::path& path, std::string_view text) {
  if constexpr (LINE_END == "\n") {
    write_regular_file(path, BOM, text);
  } else {
    write_regular_file(path, BOM, text::replace_all(text, "\n", LINE_END));
  }
}

}  // namespace qor::agent
