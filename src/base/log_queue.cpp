/*
 * Formats each record on the thread that logs it, where its trace can still be read, and hands the
 * finished text to a mutex-guarded queue for the reader.
 */
#include "base/log_queue.hpp"

#include "base/log_format.hpp"

namespace qor::log {

void LogQueue::put(LogRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

std::optional<LogRecord> LogQueue::get_nowait() {
  std::lock_guard lock(mutex_);
  // Test and removal share one lock, so a reader needs no empty() call first.
  if (records_.empty()) return std::nullopt;
  LogRecord record = std::move(records_.front());
  records_.pop_front();
  return record;
}

bool LogQueue::empty() const {
  std::lock_guard lock(mutex_);
  return records_.empty();
}

std::size_t LogQueue::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

QueueSink::QueueSink(std::shared_ptr<LogQueue> queue) : queue_(std::move(queue)) {
  set_formatter(std::make_unique<LineFormatter>(false));
}

void QueueSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  queue_->put(LogRecord{level_number(msg.level), std::string(formatted.data(), formatted.size())});
}

}  // namespace qor::log
