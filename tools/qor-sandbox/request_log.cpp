/*
 * Turns each request and its outcome into a JSON entry in a bounded queue, which is read back by
 * path prefix. The entry is built before the lock is taken, so concurrent requests wait only for
 * the numbering and the append.
 */
#include "request_log.hpp"

#include "base/text.hpp"

namespace qor::sandbox {
namespace {

constexpr std::size_t MAX_ENTRIES = 10000;
constexpr std::size_t MAX_LOGGED_BODY = 64 * 1024;

}  // namespace

void RequestLog::record(const Request& request, int status, std::uint64_t body_bytes) {
  json::Json headers = json::Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  // The cut counts bytes and may split a UTF-8 character, so utf8_sanitize has to run after it.
  std::string body = request.body.size() > MAX_LOGGED_BODY ? request.body.substr(0, MAX_LOGGED_BODY) : request.body;
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  json::Json entry{{"seq", 0},
                   {"at_ms", at.count()},
                   {"method", request.method},
                   {"path", request.path},
                   {"query", request.query},
                   {"headers", std::move(headers)},
                   {"body", text::utf8_sanitize(body)},
                   {"status", status},
                   {"body_bytes", body_bytes},
                   {"alpn", request.offered_protocols}};
  std::lock_guard lock(mutex_);
  // Numbered under the lock, so that the queue's order is the order of seq.
  entry["seq"] = next_seq_++;
  entries_.push_back(std::move(entry));
  if (entries_.size() > MAX_ENTRIES) entries_.pop_front();
}

json::Json RequestLog::entries(std::string_view path_prefix) const {
  json::Json out = json::Json::array();
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry["path"].get_ref<const std::string&>().starts_with(path_prefix)) out.push_back(entry);
  }
  return out;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  // next_seq_ runs on, so numbers are not reused after a clear.
  entries_.clear();
}

}  // namespace qor::sandbox
