/*
 * Collects log records in memory through an extra sink, attached to the program's log outputs for
 * as long as the object lives. The sink formats each record as it arrives; lines() returns a copy
 * of them, and text() and contains() build on that copy.
 */
#include "support/log_capture.hpp"

#include "base/log.hpp"
#include "base/log_format.hpp"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace qor::test {

struct LogCapture::Impl : spdlog::sinks::base_sink<std::mutex> {
  Impl() { set_formatter(std::make_unique<log::LineFormatter>(false)); }
  std::vector<std::string> captured;
  // base_sink holds its own mutex during sink_it_, but lines() does not take that one, so this
  // second lock keeps readers and logging threads apart.
  mutable std::mutex read_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::lock_guard lock(read_mutex);
    captured.emplace_back(formatted.data(), formatted.size());
  }
  void flush_() override {}
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) { log::outputs()->add_sink(impl_); }

LogCapture::~LogCapture() { log::outputs()->remove_sink(impl_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(impl_->read_mutex);
  return impl_->captured;
}

std::string LogCapture::text() const {
  std::string all;
  for (const auto& line : lines()) {
    all += line;
    all += '\n';
  }
  return all;
}

bool LogCapture::contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

}  // namespace qor::test
