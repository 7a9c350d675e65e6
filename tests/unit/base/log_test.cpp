/*
 * Checks how a log record becomes text and which outputs it reaches: the line layout, the
 * formatter that reuses its last second, the journal's priority prefixes and the queue's records.
 * The layout tests compare against fixed text, and the formatter is then held to what format_line
 * gives for the same record. The tests further down log through log::get(), whose loggers share
 * the process-wide log::outputs(). A sink added there sees the lines of every named logger until
 * it is removed, so a test that adds one takes it out before it looks at the result.
 */
#include "base/log.hpp"
#include "base/exception_chain.hpp"
#include "base/log_format.hpp"
#include "base/log_queue.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace qor {
namespace {

// The name matters: the expected trace shows it as plain "IamException", without the namespaces
// around it.
struct IamException : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Logs "Call failed" as an error with the trace of an IamException caused by an out_of_range.
void log_call_failed_with_nested_cause() {
  // throw_with_nested stores the exception being handled inside the new one, so it has to run
  // within the inner handler. with_trace is handed no exception either, so it must be called while
  // the outer one is still being handled.
  try {
    try {
      throw std::out_of_range("inner reason");
    } catch (...) {
      std::throw_with_nested(IamException("outer failure"));
    }
  } catch (...) {
    log::with_trace(*log::get(), log::Level::err, "Call failed");
  }
}

// The field has a fixed width so that messages line up: "INFO" is padded with a space, while the
// longer names are cut to WARNI and CRITI.
TEST(LogFormat, LevelFieldsAreFiveCharacters) {
  EXPECT_EQ(log::level_field(log::Level::info), "INFO ");
  EXPECT_EQ(log::level_field(log::Level::warn), "WARNI");
  EXPECT_EQ(log::level_field(log::Level::err), "ERROR");
  EXPECT_EQ(log::level_field(log::Level::critical), "CRITI");
  EXPECT_EQ(log::level_field(log::Level::debug), "DEBUG");
}

TEST(LogFormat, LineLayoutWithMilliseconds) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 stand for May 2024.
  local.tm_year = 124, local.tm_mon = 4, local.tm_mday = 1, local.tm_hour = 13, local.tm_min = 2, local.tm_sec = 3;
  // With -1, mktime itself finds out whether daylight saving applies, so the expected local time
  // holds in whatever zone the test runs.
  local.tm_isdst = -1;
  const auto second = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // Milliseconds are padded with zeros to three digits: 7 must read ",007", since ",7" would look
  // like 700.
  const std::pair<int, const char*> cases[] = {{456, ",456"}, {0, ",000"}, {7, ",007"}, {40, ",040"}, {999, ",999"}};
  for (const auto& [millis, shown] : cases) {
    EXPECT_EQ(log::format_line(second + std::chrono::milliseconds(millis), log::Level::info, "hello", ""),
              std::string("2024-05-01 13:02:03") + shown + " [INFO ] hello");
  }
}

TEST(LogFormat, LongMessageIsCutButTraceIsWhole) {
  const std::string message(10005, 'm');
  const std::string trace(20000, 't');
  const std::string line = log::format_line(std::chrono::system_clock::now(), log::Level::err, message, trace);
  const auto bracket = line.find("] ");
  // Of the 10005 characters of the message 10000 remain, while all 20000 of the trace follow after
  // a line break. The limit applies to the message alone.
  EXPECT_EQ(line.substr(bracket + 2), std::string(10000, 'm') + "\n" + trace);
}

// The formatter keeps the date and time of the last second it wrote; records that move on by
// less than a second, by a second, across midnight or back in time must still read as their own.
TEST(LogFormat, FormatterWritesEachRecordsOwnTime) {
  std::tm local{};
  local.tm_year = 124, local.tm_mon = 4, local.tm_mday = 1, local.tm_hour = 23, local.tm_min = 59, local.tm_sec = 58;
  local.tm_isdst = -1;
  const auto start = std::chrono::system_clock::from_time_t(std::mktime(&local));
  using std::chrono::milliseconds;
  log::LineFormatter formatter(true);
  // From 23:59:58, the offsets up to 999 stay in one second, 1000 and 1999 share the next, and
  // 2001 is 00:00:00.001 of the following day. 900 then goes back before midnight, and 86400000
  // has the time of day of the first record but another date, so comparing the time of day alone
  // would not do.
  for (const auto offset : {0, 400, 999, 1000, 1999, 2001, 3500, 900, 86400000}) {
    const auto when = start + milliseconds(offset);
    spdlog::details::log_msg record(when, spdlog::source_loc{}, "root", log::Level::info, "tick");
    spdlog::memory_buf_t out;
    formatter.format(record, out);
    EXPECT_EQ(fmt::to_string(out), log::format_line(when, log::Level::info, "tick", "") + "\n") << offset;
  }
}

TEST(Log, NamedLoggersShareTheOutputs) {
  test::LogCapture capture;
  log::get()->info("root line");
  log::get("tvf")->debug("tool line");
  log::get("versioned-asset-manager")->warn("vam line");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[INFO ] root line"), std::string::npos);
  EXPECT_NE(lines[1].find("[DEBUG] tool line"), std::string::npos);
  EXPECT_NE(lines[2].find("[WARNI] vam line"), std::string::npos);
}

TEST(Log, TraceListsTheChainOutermostFirst) {
  test::LogCapture capture;
  log_call_failed_with_nested_cause();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERROR] Call failed\nIamException: outer failure\nCaused by: out_of_range: inner reason"),
            std::string::npos)
      << lines[0];
  log::get()->info("after");  // the trace belongs to one line only
  EXPECT_EQ(capture.lines().back().find('\n'), std::string::npos);
}

// Lines for the journal: the priority it reads from "<N>" in front of every line, a trace's lines
// included, and no time of our own; a long message is cut as in every other output.
TEST(JournalFormat, EveryLineCarriesTheRecordsPriority) {
  std::ostringstream written;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(written);
  sink->set_formatter(std::make_unique<log::JournalFormatter>());
  log::outputs()->add_sink(sink);
  log::get()->info("connected");
  log::get("tvf")->debug("tool line");
  log::get()->warn("slow");
  log_call_failed_with_nested_cause();
  log::get()->critical(std::string(10005, 'm'));
  // The sink refers to the local stream, so it must leave the shared outputs before the stream
  // goes out of scope.
  log::outputs()->remove_sink(sink);
  // The numbers are syslog priorities, where a lower one is more severe: 7 debug, 6 info, 4
  // warning, 3 error, 2 critical. The one error record yields three lines, each with its own
  // "<3>".
  EXPECT_EQ(written.str(),
            "<6>connected\n<7>tool line\n<4>slow\n"
            "<3>Call failed\n<3>IamException: outer failure\n<3>Caused by: out_of_range: inner reason\n"
            "<2>" +
                std::string(10000, 'm') + "\n");
}

TEST(LogQueue, SinkPutsFormattedRecordsWithLevelNumbers) {
  auto queue = std::make_shared<log::LogQueue>();
  auto sink = std::make_shared<log::QueueSink>(queue);
  log::outputs()->add_sink(sink);
  log::get()->warn("careful");
  log::outputs()->remove_sink(sink);
  auto record = queue->get_nowait();
  ASSERT_TRUE(record);
  // The record carries 30 for a warning, not the value of spdlog's own level enum.
  EXPECT_EQ(record->levelno, 30);
  EXPECT_NE(record->line.find("[WARNI] careful"), std::string::npos);
  // One logged line gives exactly one record, and an empty queue answers with an empty result.
  EXPECT_FALSE(queue->get_nowait());
}

TEST(ExceptionChain, TypeNamesAndFinding) {
  try {
    try {
      throw IamException("root cause");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("wrapper"));
    }
  } catch (...) {
    const auto chain = exception_chain(std::current_exception());
    ASSERT_EQ(chain.size(), 2u);
    // The chain runs from the outermost exception inwards, so the search has to pass the wrapper
    // at index 0 to reach the IamException that caused it.
    const auto* found = find_in_chain<IamException>(chain);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->what(), "root cause");
    EXPECT_EQ(exception_message(chain[0]), "wrapper");
  }
}

}  // namespace
}  // namespace qor
