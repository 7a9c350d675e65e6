#pragma once
// The program's log outputs: the console (standard error), the daily log file and, when the
// window runs, the queue that feeds the log view. All take the same line format and level.

#include "base/log.hpp"
#include "base/log_queue.hpp"

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qor::app {

// Logging cannot be set up; start-up stops with this message.
class LoggingSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int DEFAULT_MAX_ROTATED_LOG_COUNT = 60;

// The per-user log folder of the agent: below the user's cache folder on Linux
// ($XDG_CACHE_HOME or ~/.cache, then "agent/log"), ~/Library/Logs/agent on macOS,
// %LOCALAPPDATA%\tavelorn\agent\Logs on Windows.
std::filesystem::path user_log_folder();

// AGENT_LOG_FILE when set, else "log.txt" in user_log_folder().
std::filesystem::path log_file_path();

// QOR_SERVER_MAX_ROTATED_LOG_COUNT, 60 when not set; throws LoggingSetupError when the value
// is not a whole number.
int max_rotated_log_count();

// True when standard error is a stream of the systemd journal: JOURNAL_STREAM names the device
// and inode of standard error ("dev:inode"). The journal stamps each line itself, so the console
// then writes lines without their own time, with the priority in front that the journal reads.
bool stderr_is_journal();

// Sets the three outputs at level (the queue output only when log_queue is given), creating
// missing folders of the log file. Outputs of an earlier call are replaced. Throws
// LoggingSetupError.
void setup_logging(log::Level level, std::shared_ptr<log::LogQueue> log_queue = nullptr);

// Removes the outputs setup_logging installed (flushing them first).
void teardown_logging();

}  // namespace qor::app
