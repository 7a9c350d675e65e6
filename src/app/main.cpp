// Program entry of the design agent: logging, then the command line, then a session without a
// window (--headless); the window arrives in a later step of the project.
#include "app/headless_run.hpp"
#include "app/logging_setup.hpp"
#include "app/version.hpp"
#include "base/log.hpp"
#include "base/log_queue.hpp"
#include "config/arguments.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace qor;
  config::set_process_arguments(std::vector<std::string>(argv, argv + argc));
  try {
    auto log_queue = std::make_shared<log::LogQueue>();
    app::setup_logging(log::Level::debug, log_queue);

    config::AgentSettings settings;
    try {
      settings = config::Arguments().parse_args();
    } catch (const config::ArgumentsExit& exit) {
      (exit.to_standard_output() ? std::cout : std::cerr) << exit.output() << std::flush;
      app::teardown_logging();
      return exit.status();
    }

    log::get()->info("Tavelorn QOR Design Agent {} (build {}) started", app::versionOrBuild(), app::build_number());
    if (settings.headless) {
      // Without a window nobody reads the log queue.
      app::setup_logging(log::Level::debug);
      const int status = app::run_headless(settings);
      app::teardown_logging();
      return status;
    }
    std::cout << "The agent session and the window are not built yet, so the program stops here.\n";
    app::teardown_logging();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
