// Every test program keeps what it logged: a file in the build's test-logs folder per run of the
// program, so that the log check at the end of the suite can read everything the suite logged.
// The output is added before the first test and removed after the last, on the main thread, so
// no log line outlives it.
#include "base/log.hpp"
#include "base/log_format.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>

namespace {

class TestLogFile : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::filesystem::path folder = QOR_TEST_LOG_DIR;
    std::filesystem::create_directories(folder);
    const std::string name = std::string(program_invocation_short_name) + "-" + std::to_string(::getpid()) + ".log";
    sink_ = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / name).string(), true);
    sink_->set_formatter(std::make_unique<qor::log::LineFormatter>());
    qor::log::outputs()->add_sink(sink_);
  }
  void TearDown() override {
    qor::log::outputs()->remove_sink(sink_);
    sink_->flush();
    sink_.reset();
  }

 private:
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink_;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new TestLogFile);

}  // namespace
