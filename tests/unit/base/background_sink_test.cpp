/*
 * Puts an spdlog logger in front of a BackgroundSink that feeds two collecting sinks, and checks
 * that lines arrive complete, in order per thread and with their exception trace. The tests that
 * read the collected text first call stop(), because until then lines may still be waiting for the
 * writer. Each test builds its own Outputs, so no lines carry over. The signal test, left out on
 * Windows, looks at the writer thread itself instead of its output.
 */
#include "base/background_sink.hpp"

#include "base/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#if !defined(_WIN32)
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qor::log {
namespace {

// Keeps what it is given, formatted by whatever formatter it is handed.
class Collected final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the mutex base_sink holds while it calls sink_it_, and returns a copy, so the text can
  // be read while another thread writes.
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  // base_sink calls this with mutex_ already locked. Locking it again here would deadlock, as
  // std::mutex is not recursive.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// The order of the members matters: background is built from first and second, and logger from
// background.
struct Outputs {
  std::shared_ptr<Collected> first = std::make_shared<Collected>();
  std::shared_ptr<Collected> second = std::make_shared<Collected>();
  std::shared_ptr<BackgroundSink> background =
      std::make_shared<BackgroundSink>(std::vector<spdlog::sink_ptr>{first, second});
  spdlog::logger logger{"background-test", background};
  // spdlog loggers start at info, which would drop the debug lines some tests count.
  Outputs() { logger.set_level(Level::trace); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // After the last line feed, start points just behind it. For "a\nb\n" it ends at 4, the size of
  // the text; an unfinished last line would leave it short.
  for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "a line without its line feed";
  return lines;
}

TEST(BackgroundSink, LinesFromSeveralThreadsReachEveryOutputWholeAndInTheirOrder) {
  Outputs outputs;
  constexpr int threads = 4, per_thread = 500;
  std::vector<std::thread> loggers;
  for (int t = 0; t < threads; ++t) {
    loggers.emplace_back([&outputs, t] {
      for (int i = 0; i < per_thread; ++i) outputs.logger.info("thread {} line {}", t, i);
    });
  }
  for (auto& thread : loggers) thread.join();
  // Called after the joins, so all 2000 lines have been logged before the sink stops.
  outputs.background->stop();

  const std::string text = outputs.first->text();
  EXPECT_EQ(outputs.second->text(), text);
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), std::size_t{threads * per_thread});
  // Holds the next number due from each thread. Lines of different threads may mix freely, but
  // within one thread a lost, doubled or swapped line breaks the count.
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    const auto at = line.find("[INFO ] thread ");
    ASSERT_NE(at, std::string::npos) << line;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "[INFO ] thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    EXPECT_EQ(i, next[t]++) << line;
  }
}

TEST(BackgroundSink, TheTraceOfTheLoggingThreadIsWrittenWithItsLine) {
  Outputs outputs;
  try {
    throw std::runtime_error("the reason");
  } catch (...) {
    // The exception being handled is known only to the thread inside the catch block. Its text
    // must be taken here, because the writer thread could not find it later.
    with_trace(outputs.logger, Level::err, "it failed");
  }
  outputs.background->stop();
  const std::string text = outputs.first->text();
  EXPECT_NE(text.find("[ERROR] it failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("the reason"), std::string::npos) << text;
}

TEST(BackgroundSink, StopWritesWhatWaitsAndLaterLinesGoOutAtOnce) {
  Outputs outputs;
  for (int i = 0; i < 1000; ++i) outputs.logger.debug("early {}", i);
  outputs.background->stop();
  EXPECT_EQ(lines_of(outputs.first->text()).size(), 1000u);
  // After stop() the line must be in the outputs by the time warn returns, so they are read
  // without stopping again.
  outputs.logger.warn("late");
  const auto lines = lines_of(outputs.second->text());
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_NE(lines.back().find("[WARNI] late"), std::string::npos) << lines.back();
}

#if !defined(_WIN32)
// The program blocks SIGINT and SIGTERM after logging has started and waits for them on a thread
// of its own; a writer that took such a signal would let its default action end the program.
TEST(BackgroundSink, TheWriterTakesNoSignals) {
  Outputs outputs;  // started while this thread blocks nothing
  outputs.logger.info("the writer runs");
  sigset_t wanted{};
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGUSR2);
  sigset_t previous{};
  // A new thread inherits the signal mask of its creator, so the writer started with SIGUSR2 open
  // unless it blocks signals itself. If it did not, the signal sent to the process would go to it
  // and end the program.
  pthread_sigmask(SIG_BLOCK, &wanted, &previous);
  ::kill(::getpid(), SIGUSR2);
  // With the signal blocked it stays pending until it is collected. The five seconds turn a lost
  // signal into a failure instead of a hang.
  const timespec wait{5, 0};
  EXPECT_EQ(sigtimedwait(&wanted, nullptr, &wait), SIGUSR2);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
#endif

}  // namespace
}  // namespace qor::log
