// Program entry of the design agent: logging, the command line, then the window, or one
// session without a window (--headless).
#include "app/agent_gui.hpp"
#include "app/headless_run.hpp"
#include "app/logging_setup.hpp"
#include "app/version.hpp"
#include "base/log.hpp"
#include "base/log_queue.hpp"
#include "config/arguments.hpp"

#include <QApplication>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

int run_window(const qor::config::AgentSettings& settings, std::shared_ptr<qor::log::LogQueue> log_queue,
               char* program) {
  // Qt sees only the program's name: the command line is ours and has been parsed already.
  int qt_argc = 1;
  char* qt_argv[] = {program, nullptr};
  QApplication application(qt_argc, qt_argv);
  QApplication::setApplicationName(QStringLiteral("tavelornQORDesignAgent"));
  QApplication::setOrganizationName(QStringLiteral("tavelorn"));
  int status = 0;
  {
    qor::app::AgentGui gui(std::move(log_queue), settings);
    status = gui.startGui();
  }
  return status;
}

}  // namespace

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
    const int status = run_window(settings, std::move(log_queue), argv[0]);
    app::teardown_logging();
    return status;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
