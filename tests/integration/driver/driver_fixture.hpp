/*
 * Gives the driver tests a real driver and a simulated tool whose behaviour they can change while
 * it runs. A test calls start(), which prepares the suite folder and the control file and launches
 * the tool, then writes rules, sends commands through the driver and looks at the answers and the
 * captured log. The log fills independently of the answers, which is why the tests poll it with
 * eventually(). TearDown() closes the driver and kills whatever is left of the tool, also after a
 * failed test.
 */
#pragma once
// A driver that launches tvf-sim on a free port, with a control file for changing its behaviour.

#include "agent/tav_drive_starter.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace qor::agent {

using namespace std::chrono_literals;
using xmlrpc::Array;
using xmlrpc::Binary;
using xmlrpc::Struct;
using xmlrpc::Value;

// Asks every 10 ms and returns as soon as the condition holds. The check after the loop catches a
// condition that came true during the last sleep, and makes a limit of zero still ask once. The
// steady clock keeps the limit independent of changes to the system time.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The failure text of a result pair, or empty when the command did not fail.
inline std::string failure_of(const TavDriveResult& got) {
  // An empty return says that no failure was reported, not that the command succeeded: a session
  // command or an unknown one has an empty map and ends here too.
  const Value* result = got.result_map.find("Result");
  if (!result || !result->is_struct()) return {};
  const Value* status = result->as_struct().find("Status");
  if (!status || *status != Value("Failure")) return {};
  return result->as_struct().at("faultString").as_string();
}

class DriverAgainstSim : public ::testing::Test {
 protected:
  static TavDriveTimeouts test_timeouts() {
    return {.xmlrpc_timeout = 20s, .quit_wait = 10s, .max_answer_bytes = MAX_XMLRPC_ANSWER_BYTES};
  }

  // Launches tvf-sim through the driver; with `wait`, until its drive interface listens.
  void start(std::vector<std::string> sim_args = {}, TavDriveTimeouts timeouts = test_timeouts(), bool wait = true) {
    // Both the suite folder and an empty control file exist before the launch, as the tool is
    // given their paths.
    std::filesystem::create_directories(suite);
    std::ofstream(control).flush();
    sim_args.insert(sim_args.begin(), {"-sim-control", control.string()});
    driver =
        std::make_unique<TavDriveStarter>(TVF_SIM, port, false, "Lab 7", "DESIGN", suite.string(), "qor.example", true,
                                          false, true, sim_args, "client-7", "s3cret!", "", "env-42", timeouts);
    driver->init_ed();
    // A tool that is told to exit at once may never listen, so such a test passes false and
    // watches the log instead.
    if (wait) {
      ASSERT_TRUE(test::wait_until_listening(port, 60s)) << log.text();
    }
  }

  // Appends, so rules add up until clear_rules(). The temporary stream closes at the end of the
  // statement, which puts the line in the file before the test sends its next command.
  void rule(const std::string& line) { std::ofstream(control, std::ios::app) << line << "\n"; }
  void clear_rules() { std::ofstream(control, std::ios::trunc).flush(); }

  // Counts lines, not occurrences: a line holding the fragment twice counts once.
  std::size_t count(const std::string& fragment) const {
    const auto lines = log.lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
  }

  void TearDown() override {
    if (!driver) return;
    // The process id is taken while the driver still runs the tool. It is needed after close(),
    // which can leave a tool alive that ignores the request to quit.
    const auto pid = driver->tool_pid();
    driver->close();
    if (pid) test::kill_process_tree(*pid);
    driver.reset();
  }

  test::LogCapture log;
  // Declared before the two paths below, whose initialisers use it.
  test::TempDir dir;
  int port = test::free_port();
  std::filesystem::path control = dir / "control.txt";
  std::filesystem::path suite = dir / "My Suite.suite";
  std::unique_ptr<TavDriveStarter> driver;
};

}  // namespace qor::agent
