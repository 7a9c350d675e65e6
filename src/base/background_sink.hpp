#pragma once
// A log output that hands lines to a writer thread of its own, so that a thread that logs (the
// session, between a server message and its reply) does not wait for the console or the disk.
// Each line is formatted on the thread that logs it (the trace of log::with_trace is only known
// there), once for all the outputs behind it. The writer gathers a burst of lines for a moment
// (two milliseconds), gives them to those outputs in the order they came and flushes
// them. A full queue makes the logging thread wait, so memory stays bounded when an output is
// slow.

#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::log {

class BackgroundSink final : public spdlog::sinks::sink {
 public:
  static constexpr std::size_t MAX_WAITING_LINES = 10000;

  // outputs get each line as formatter wrote it (their own formatters are replaced); by default
  // the program's LineFormatter.
  explicit BackgroundSink(std::vector<spdlog::sink_ptr> outputs, std::unique_ptr<spdlog::formatter> formatter = nullptr);
  // Writes what is waiting, then ends the writer.
  ~BackgroundSink() override;
  BackgroundSink(const BackgroundSink&) = delete;
  BackgroundSink& operator=(const BackgroundSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  // Nothing to do here: the writer flushes the outputs after every batch. (The loggers call
  // this after every line; waiting here would make every line synchronous again.)
  void flush() override {}
  // Lines keep the one format of the program.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // Writes every line logged so far, flushes, and ends the writer; lines logged later are
  // written at once on the logging thread.
  void stop();

 private:
  struct Line {
    std::chrono::system_clock::time_point time;
    spdlog::level::level_enum level;
    std::string text;
  };

  void run();
  void write(const std::vector<Line>& lines);

  std::vector<spdlog::sink_ptr> outputs_;
  std::unique_ptr<spdlog::formatter> formatter_;
  std::mutex mutex_;
  std::condition_variable waiting_;  // lines for the writer, or stop
  std::condition_variable room_;     // the queue has room again
  std::vector<Line> queue_;
  bool stopping_ = false;
  bool writer_finished_ = false;
  std::mutex write_mutex_;  // the writer's batch and lines written after stop() take turns
  std::string last_failure_;
  std::thread writer_;
};

}  // namespace qor::log
