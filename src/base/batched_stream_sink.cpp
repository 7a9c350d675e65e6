#include "base/batched_stream_sink.hpp"

namespace qor::log {

BatchedStreamSink::~BatchedStreamSink() {
  std::lock_guard lock(mutex_);
  flush_();
}

void BatchedStreamSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  pending_.append(formatted.data(), formatted.size());
  if (pending_.size() >= MAX_PENDING_BYTES) flush_();
}

void BatchedStreamSink::flush_() {
  if (pending_.empty()) return;
  // As for a line-by-line console: a console that cannot be written to loses its lines, and
  // the program goes on.
  std::fwrite(pending_.data(), 1, pending_.size(), stream_);
  std::fflush(stream_);
  pending_.clear();
}

}  // namespace qor::log
