/*
 * Assembles the sinks behind the shared logger and swaps them in as one set. setup_logging does
 * the steps that can stop start-up first (reading the environment, making the folder, opening the
 * file) and only then takes installed_mutex to exchange old for new, so a call that fails there
 * leaves the earlier set installed. Console and file sit inside background writers, which are
 * stopped after they have left the logger. teardown_logging empties the set, after which
 * setup_logging may be called again.
 */
#include "app/logging_setup.hpp"

#include "base/background_sink.hpp"
#include "base/batched_stream_sink.hpp"
#include "base/log_format.hpp"
#include "base/midnight_file_sink.hpp"
#include "base/platform.hpp"
#include "base/private_files.hpp"
#include "base/python_repr.hpp"
#include "base/text.hpp"
#include "config/constants.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace qor::app {
namespace {

std::string env_text(const char* name) {
  // getenv returns null for an unset variable, which a std::string must not be built from; callers
  // see unset and empty alike.
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The outputs the last setup_logging call installed, so that a second call replaces them.
std::mutex installed_mutex;
// Guarded by installed_mutex. Holds the very pointers given to log::outputs(), since remove_sink
// needs the same ones.
std::vector<spdlog::sink_ptr> installed;

// Writes out what the background outputs among sinks still hold.
void stop_writers(const std::vector<spdlog::sink_ptr>& sinks) {
  for (const auto& sink : sinks) {
    // The queue output is no BackgroundSink, so the cast gives null and it is passed over.
    if (auto* background = dynamic_cast<log::BackgroundSink*>(sink.get())) background->stop();
  }
}

}  // namespace

std::filesystem::path user_log_folder() {
#if defined(_WIN32)
  std::filesystem::path base = env_text("LOCALAPPDATA");
  if (base.empty()) base = config::home_folder() / "AppData" / "Local";
  return base / "tavelorn" / "agent" / "Logs";
#elif defined(__APPLE__)
  return config::home_folder() / "Library" / "Logs" / "agent";
#else
  std::filesystem::path cache = env_text("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, else the log's place would depend on the working
  // directory.
  if (cache.empty() || cache.is_relative()) cache = config::home_folder() / ".cache";
  return cache / "agent" / "log";
#endif
}

std::filesystem::path log_file_path() {
  const std::string configured = env_text("AGENT_LOG_FILE");
  return configured.empty() ? user_log_folder() / "log.txt" : std::filesystem::path(configured);
}

int max_rotated_log_count() {
  // Not read through env_text: a variable set to nothing goes on to parse_int instead of silently
  // giving the default.
  const char* value = std::getenv("QOR_SERVER_MAX_ROTATED_LOG_COUNT");
  if (!value) return DEFAULT_MAX_ROTATED_LOG_COUNT;
  long long count = 0;
  if (!text::parse_int(value, count)) {
    throw LoggingSetupError("QOR_SERVER_MAX_ROTATED_LOG_COUNT must be a whole number, not " + text::py_repr(value));
  }
  // Clamped before narrowing, so 3000000000 becomes 2147483647 and does not wrap to a negative
  // count.
  return static_cast<int>(std::clamp<long long>(count, INT_MIN, INT_MAX));
}

bool stderr_is_journal() {
  const std::string stream = env_text("JOURNAL_STREAM");
  const auto colon = stream.find(':');
  if (colon == std::string::npos) return false;
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 and is refused
  // only because end falls short of the text's end.
  const auto number = [](std::string_view digits, unsigned long long& out) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
  };
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!number(std::string_view(stream).substr(0, colon), device) ||
      !number(std::string_view(stream).substr(colon + 1), inode))
    return false;
  // Child processes inherit JOURNAL_STREAM even when their standard error is redirected, so having
  // the variable proves nothing until both numbers match.
  const auto standard_error = platform::standard_error_identity();
  return standard_error && device == standard_error->device && inode == standard_error->inode;
}

void setup_logging(log::Level level, std::shared_ptr<log::LogQueue> log_queue) {
  // Read before anything is created, so that a malformed count leaves no new folder behind.
  const int backup_count = max_rotated_log_count();
  const std::filesystem::path file = log_file_path();
  const std::filesystem::path folder = file.parent_path();
  // The log holds all server traffic at debug level: folders made for it are the tester's alone,
  // and so is the program's own folder when an earlier version made it open to others.
  try {
    // A bare file name such as "agent.log" has no parent path, and there is nothing to create.
    if (!folder.empty()) private_files::create_folders(folder);
  } catch (const std::filesystem::filesystem_error& error) {
    throw LoggingSetupError("Cannot create the log folder " + folder.string() + ": " + error.code().message());
  }
  // Only the default folder is restricted; one named through AGENT_LOG_FILE may be shared with
  // others. A failure here is reported but does not stop the set-up.
  if (env_text("AGENT_LOG_FILE").empty()) {
    try {
      private_files::restrict_to_owner(folder);
    } catch (const std::filesystem::filesystem_error& error) {
      std::fprintf(stderr, "Cannot make the log folder %s private: %s\n", folder.string().c_str(),
                   error.code().message().c_str());
    }
  }

  spdlog::sink_ptr console = std::make_shared<log::BatchedStreamSink>(stderr);
  spdlog::sink_ptr daily_file;
  try {
    daily_file = std::make_shared<log::MidnightFileSink>(file, backup_count);
  } catch (const std::system_error& open_error) {
    throw LoggingSetupError(std::string(open_error.what()));
  }
  console->set_level(level);
  daily_file->set_level(level);
  // The console and the file are written by a thread of their own, off the threads that log;
  // lines for the journal are formatted apart.
  std::vector<spdlog::sink_ptr> sinks;
  if (stderr_is_journal()) {
    sinks.push_back(
        std::make_shared<log::BackgroundSink>(std::vector{console}, std::make_unique<log::JournalFormatter>()));
    // A writer of its own without the journal formatter, so the file keeps the usual line format.
    sinks.push_back(std::make_shared<log::BackgroundSink>(std::vector{daily_file}));
  } else {
    sinks.push_back(std::make_shared<log::BackgroundSink>(std::vector{console, daily_file}));
  }
  if (log_queue) sinks.push_back(std::make_shared<log::QueueSink>(std::move(log_queue)));
  // The queue output gets its level only here; console and file have theirs from above, and now
  // their wrappers do too.
  for (const auto& sink : sinks) sink->set_level(level);

  std::lock_guard lock(installed_mutex);
  // Old outputs leave before the new ones join, so no line is written twice, and they are stopped
  // only once the logger can no longer hand them lines.
  for (const auto& old : installed) log::outputs()->remove_sink(old);
  stop_writers(installed);
  for (const auto& sink : sinks) log::outputs()->add_sink(sink);
  installed = std::move(sinks);
}

}  // namespace qor::app

namespace qor::app {

void teardown_logging() {
  std::lock_guard lock(installed_mutex);
  for (const auto& sink : installed) {
    // Removed first, so that no further lines arrive while the rest is flushed and the writers
    // stop.
    log::outputs()->remove_sink(sink);
    sink->flush();
  }
  stop_writers(installed);
  installed.clear();
}

}  // namespace qor::app
