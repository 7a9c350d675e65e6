#include "base/batched_stream_sink.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qor::log {
namespace {

// A stream in a temporary file, and what has reached the file so far.
struct TemporaryStream {
  std::FILE* file = std::tmpfile();
  ~TemporaryStream() { std::fclose(file); }
  std::string written() const {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fseek(file, 0, SEEK_END);
    return text;
  }
};

std::shared_ptr<spdlog::logger> logger_to(std::shared_ptr<BatchedStreamSink> sink) {
  sink->set_pattern("%v");
  return std::make_shared<spdlog::logger>("batched-test", std::move(sink));
}

TEST(BatchedStreamSink, LinesGoOutTogetherInOrderWhenFlushed) {
  TemporaryStream stream;
  ASSERT_NE(stream.file, nullptr);
  const auto logger = logger_to(std::make_shared<BatchedStreamSink>(stream.file));
  logger->info("first");
  logger->info("second");
  EXPECT_EQ(stream.written(), "") << "nothing is written before the flush";
  logger->flush();
  EXPECT_EQ(stream.written(), "first\nsecond\n");
  logger->info("third");
  logger->flush();
  EXPECT_EQ(stream.written(), "first\nsecond\nthird\n");
}

TEST(BatchedStreamSink, MemoryStaysBoundedAndNothingIsLostAtTheEnd) {
  TemporaryStream stream;
  ASSERT_NE(stream.file, nullptr);
  const std::string line(1000, 'x');
  std::string expected;
  {
    auto sink = std::make_shared<BatchedStreamSink>(stream.file);
    const auto logger = logger_to(sink);
    // Two and a half times the bound, never flushed: the bound writes the first lines...
    const std::size_t count = 5 * BatchedStreamSink::MAX_PENDING_BYTES / 2 / (line.size() + 1);
    for (std::size_t i = 0; i < count; ++i) {
      logger->info(line);
      expected += line + "\n";
    }
    EXPECT_GE(stream.written().size(), BatchedStreamSink::MAX_PENDING_BYTES);
    EXPECT_LT(stream.written().size(), expected.size());
  }
  // ...and the end of the sink writes the rest.
  EXPECT_EQ(stream.written(), expected);
}

}  // namespace
}  // namespace qor::log
