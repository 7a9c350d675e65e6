#pragma once
// The body of an answer that sends a file from disk (server_connection.cpp).

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace qor::sandbox::connection {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// A file sent from disk in large blocks as the connection takes them, so that serving a big file
// neither holds it in memory nor crawls along in Beast's 4 KiB file-body blocks.
struct DiskFileBody {
  class value_type {
   public:
    value_type() = default;
    value_type(value_type&& other) noexcept : fd_(other.fd_), size_(other.size_), offset_(other.offset_) {
      other.fd_ = -1;
    }
    value_type& operator=(value_type&& other) noexcept {
      std::swap(fd_, other.fd_);
      std::swap(size_, other.size_);
      std::swap(offset_, other.offset_);
      return *this;
    }
    ~value_type() {
      if (fd_ >= 0) ::close(fd_);
    }
    // False when the path is not a readable regular file.
    bool open(const std::filesystem::path& path) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat status {};
      if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return false;
      size_ = static_cast<std::uint64_t>(status.st_size);
      return true;
    }
    // Narrows the body to `length` bytes from `offset` (a range answer); false beyond the file.
    bool select(std::uint64_t offset, std::optional<std::uint64_t> length) {
      if (offset > size_ || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
      offset_ = offset;
      size_ = std::min(length.value_or(size_ - offset), size_ - offset);
      return true;
    }
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t offset() const { return offset_; }

   private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body)
        : body_(body), remaining_(body.size()), buffer_(256 * 1024) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remaining_ == 0) return boost::none;
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), remaining_));
      ssize_t got = 0;
      do {
        got = ::read(body_.fd(), buffer_.data(), wanted);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        // A file that shrank while being sent cannot fill the length already announced.
        ec = got < 0 ? beast::error_code(errno, boost::system::system_category()) : http::error::short_read;
        return boost::none;
      }
      remaining_ -= static_cast<std::uint64_t>(got);
      return {{net::const_buffer(buffer_.data(), static_cast<std::size_t>(got)), remaining_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remaining_;
    std::vector<char> buffer_;
  };
};

}  // namespace qor::sandbox::connection
