#pragma once
// log_queue: the unbounded FIFO of formatted log records that feeds the log view.
// Many threads put records in; one reader (the GUI thread) takes them out without waiting.

#include <spdlog/sinks/base_sink.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qor::log {

struct LogRecord {
  int levelno = 0;   // 10 debug, 20 info, 30 warning, 40 error, 50 critical
  std::string line;  // the complete formatted line, trace included
};

class LogQueue {
 public:
  void put(LogRecord record);
  std::optional<LogRecord> get_nowait();
  bool empty() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<LogRecord> records_;
};

// The output that appends every record to a LogQueue.
class QueueSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueueSink(std::shared_ptr<LogQueue> queue);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::shared_ptr<LogQueue> queue_;
};

}  // namespace qor::log
