// qor-suites: the suite manager's operations from a shell, for lab machines and pipelines.
// Exit status: 0 done, 1 failed, 2 a command line or settings that do not fit.
#include "base/log.hpp"
#include "base/stop_signal_receiver.hpp"
#include "cli/suites_command_line.hpp"
#include "cli/suites_commands.hpp"
#include "cli/suites_environment.hpp"
#include "cli/suites_errors.hpp"
#include "cli/transfer_display.hpp"
#include "config/arguments.hpp"
#include "config/persistent_data.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stop_token>
#include <thread>

namespace {

using namespace qor;

constexpr int FAILED = 1;
constexpr int USAGE = 2;

// The library's log lines on standard error: warnings and errors, every level with --debug.
void log_to_standard_error(bool debug) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern("qor-suites: [%l] %v");
  sink->set_level(debug ? log::Level::debug : log::Level::warn);
  log::outputs()->add_sink(sink);
}

// SIGINT and SIGTERM ask a download to stop, which it does cleanly; they end any other command,
// and a second one a download, at once.
class StopOnSignal {
 public:
  explicit StopOnSignal(bool command_stops_itself) {
    watcher_ = std::jthread([this, command_stops_itself](std::stop_token done) {
      int received = 0;
      while (!done.stop_requested()) {
        const auto signal = receiver_.wait_for(std::chrono::milliseconds(100));
        if (signal != SIGINT && signal != SIGTERM) continue;
        if (!command_stops_itself || ++received > 1) std::_Exit(FAILED);
        stop_.request_stop();
      }
    });
  }
  std::stop_token token() const { return stop_.get_token(); }

 private:
  StopSignalReceiver receiver_;
  std::stop_source stop_;
  std::jthread watcher_;
};

int run(const std::vector<std::string>& args) {
  cli::SuitesCommandLine line;
  try {
    line = cli::parse_suites_command_line(args);
  } catch (const config::ArgumentsExit& exit) {
    (exit.to_standard_output() ? std::cout : std::cerr) << exit.output() << std::flush;
    return exit.status() == 0 ? 0 : USAGE;
  }
  log_to_standard_error(line.environment.debug);
  try {
    auto window = config::read_persistent_data();
    if (!window) {
      log::get()->warn("The window's settings in {} cannot be read; their defaults are used",
                       config::persistent_data_file().string());
      window = config::persistentDataDefaults();
    }
    const cli::SuitesEnvironment environment(line.environment, std::move(*window));
    StopOnSignal signals(line.command == cli::SuitesCommand::download);
    cli::run_suites_command(line, environment,
                            {std::cout, std::cerr, cli::standard_error_is_terminal(), cli::standard_error_width},
                            signals.token());
    std::cout.flush();
    return std::cout ? 0 : FAILED;
  } catch (const cli::SettingsUnusable& error) {
    std::cerr << "qor-suites: " << error.what() << '\n';
    return USAGE;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return FAILED;
  }
}

}  // namespace

int main(int argc, char** argv) {
  config::set_process_arguments(std::vector<std::string>(argv, argv + argc));
  const int status = run(std::vector<std::string>(argv + 1, argv + argc));
  log::outputs()->set_sinks({});
  return status;
}
