// The platform-independent part of process control; see process_posix.cpp and process_win32.cpp.
#include "base/process.hpp"

#include "base/process_tree.hpp"

#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace qor::process {

// Ends a line at "\n", "\r" or "\r\n" and reads another chunk only while the buffer holds no
// certain line end.
std::optional<std::string> ChildProcess::read_line() {
  while (true) {
    const auto end = buffer_.find_first_of("\r\n");
    // A "\r" that ends what has arrived so far may be the first half of "\r\n".
    if (end != std::string::npos && (buffer_[end] == '\n' || end + 1 < buffer_.size() || output_ended_)) {
      std::string line = buffer_.substr(0, end);
      // "50%\r" waits for more; when "\nok" follows, both characters are dropped and "ok" stays
      // buffered.
      const bool crlf = buffer_[end] == '\r' && end + 1 < buffer_.size() && buffer_[end + 1] == '\n';
      buffer_.erase(0, end + (crlf ? 2 : 1));
      return line;
    }
    if (output_ended_) {
      // Text left without a line end is returned as a last line; the call after that gives none.
      if (buffer_.empty()) return std::nullopt;
      std::string rest = std::move(buffer_);
      buffer_.clear();
      return rest;
    }
    if (!read_chunk()) output_ended_ = true;
  }
}

// Walks breadth first, so a parent comes before its children in the result, and pid itself is left
// out.
std::vector<int> descendants_in(const std::vector<ProcessLink>& table, int pid) {
  std::unordered_multimap<int, int> children;
  for (const auto& link : table) {
    if (link.pid != link.parent) children.emplace(link.parent, link.pid);
  }
  std::unordered_set<int> seen{pid};
  std::vector<int> found;
  std::deque<int> pending{pid};
  while (!pending.empty()) {
    const int current = pending.front();
    pending.pop_front();
    const auto [first, last] = children.equal_range(current);
    for (auto it = first; it != last; ++it) {
      // Links may form a loop, such as 5 to 6 and back to 5; seen keeps the walk finite.
      if (!seen.insert(it->second).second) continue;
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

}  // namespace qor::process
