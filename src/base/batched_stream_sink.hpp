#pragma once
// A log output to a stdio stream (standard error for the console) that writes a batch of lines
// at a time: lines gather in memory and go out with one write when flushed. The background
// writer (background_sink.hpp) flushes its outputs after every batch, so a burst of lines costs
// one write, and one wake-up of whatever reads the other end (a terminal, the journal, the
// pipe of a parent process), instead of one per line.

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace qor::log {

class BatchedStreamSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Lines waiting beyond this many bytes are written at once, so that memory stays bounded.
  static constexpr std::size_t MAX_PENDING_BYTES = std::size_t{64} << 10;

  explicit BatchedStreamSink(std::FILE* stream) : stream_(stream) {}
  // Writes what is still waiting.
  ~BatchedStreamSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::FILE* const stream_;
  std::string pending_;
};

}  // namespace qor::log
