#include "base/background_sink.hpp"

#include "base/log_format.hpp"

#include <fmt/format.h>

#include <exception>

#if !defined(_WIN32)
#include <pthread.h>

#include <csignal>
#endif

namespace qor::log {
namespace {

constexpr auto GATHER_TIME = std::chrono::milliseconds(2);
constexpr std::size_t GATHER_LINES = BackgroundSink::MAX_WAITING_LINES / 2;

// The outputs behind the writer get lines already formatted.
class VerbatimFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<VerbatimFormatter>(); }
};

// The writer takes no signals: the program's own threads decide what SIGINT and SIGTERM do, and
// a thread started before they block them would otherwise take one and let it end the program.
template <class F>
std::thread start_without_signals(F&& run) {
#if defined(_WIN32)
  return std::thread(std::forward<F>(run));
#else
  sigset_t all{};
  sigset_t previous{};
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    std::thread thread(std::forward<F>(run));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
#endif
}

}  // namespace

BackgroundSink::BackgroundSink(std::vector<spdlog::sink_ptr> outputs, std::unique_ptr<spdlog::formatter> formatter)
    : outputs_(std::move(outputs)), formatter_(formatter ? std::move(formatter) : std::make_unique<LineFormatter>(true)) {
  for (const auto& output : outputs_) output->set_formatter(std::make_unique<VerbatimFormatter>());
  writer_ = start_without_signals([this] { run(); });
}

BackgroundSink::~BackgroundSink() {
  stop();
}

void BackgroundSink::log(const spdlog::details::log_msg& msg) {
  std::unique_lock lock(mutex_);
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  Line line{msg.time, msg.level, fmt::to_string(formatted)};
  room_.wait(lock, [this] { return queue_.size() < MAX_WAITING_LINES || stopping_; });
  if (!stopping_) {
    queue_.push_back(std::move(line));
    // The writer waits for a first line, then gathers until the time is up or half the queue
    // is full; waking it for every line in between would cost a thread switch each.
    if (queue_.size() == 1 || queue_.size() == GATHER_LINES) waiting_.notify_one();
    return;
  }
  // After stop(): once the writer has written the lines before this one, it goes out at once.
  room_.wait(lock, [this] { return writer_finished_; });
  lock.unlock();
  write({std::move(line)});
}

void BackgroundSink::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  waiting_.notify_one();
  room_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void BackgroundSink::run() {
  std::vector<Line> batch;
  std::unique_lock lock(mutex_);
  while (true) {
    waiting_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) {
      writer_finished_ = true;
      room_.notify_all();
      return;
    }
    // Lines come in bursts (a command and its reply log several, in three bursts around the
    // tool's call); waiting a moment writes a command's lines, or several commands', in one go
    // instead of waking for every burst.
    waiting_.wait_for(lock, GATHER_TIME, [this] { return stopping_ || queue_.size() >= GATHER_LINES; });
    batch.swap(queue_);
    lock.unlock();
    room_.notify_all();
    write(batch);
    batch.clear();
    lock.lock();
  }
}

void BackgroundSink::write(const std::vector<Line>& lines) {
  std::lock_guard lock(write_mutex_);
  for (const auto& output : outputs_) {
    try {
      for (const auto& line : lines) {
        if (!output->should_log(line.level)) continue;
        output->log(spdlog::details::log_msg(line.time, spdlog::source_loc{}, spdlog::string_view_t{}, line.level,
                                             spdlog::string_view_t(line.text.data(), line.text.size())));
      }
      output->flush();
      last_failure_.clear();
    } catch (const std::exception& error) {
      // Told once on standard error, not for every batch while an output keeps failing.
      if (error.what() != last_failure_) {
        last_failure_ = error.what();
        fmt::print(stderr, "Log output failed: {}\n", last_failure_);
      }
    }
  }
}

}  // namespace qor::log
