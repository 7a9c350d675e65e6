#pragma once
// The requests the sandbox has served (its own control requests excepted), for tests that
// count or inspect what a client sent. Kept in memory, oldest dropped beyond a limit.

#include "http_types.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace qor::sandbox {

class RequestLog {
 public:
  void record(const Request& request, int status, std::uint64_t body_bytes);
  // Each entry: {"seq", "at_ms", "method", "path", "query", "headers": [[name, value]...], "body",
  // "status", "body_bytes", "alpn": [protocols offered over TLS]}, "body_bytes" counting the bytes
  // of the answer's body that were sent (of a stalled or cut answer, those before the stall), "at_ms" counting
  // milliseconds on a steady clock from the log's creation; only those whose path begins with path_prefix.
  json::Json entries(std::string_view path_prefix = {}) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<json::Json> entries_;
  std::uint64_t next_seq_ = 1;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace qor::sandbox
