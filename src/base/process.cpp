// The platform-independent part of process control; see process_posix.cpp and process_win32.cpp.
#include "base/process.hpp"

namespace qor::process {

std::optional<std::string> ChildProcess::read_line() {
  while (true) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (output_ended_) {
      if (buffer_.empty()) return std::nullopt;
      std::string rest = std::move(buffer_);
      buffer_.clear();
      return rest;
    }
    if (!read_chunk()) output_ended_ = true;
  }
}

}  // namespace qor::process
