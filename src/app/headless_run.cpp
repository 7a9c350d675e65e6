#include "app/headless_run.hpp"

#include "agent/asset_controller.hpp"
#include "agent/authenticator.hpp"
#include "agent/session_asset_manager.hpp"
#include "agent/session_settings.hpp"
#include "agent/top.hpp"
#include "base/log.hpp"
#include "base/stop_signal_receiver.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

namespace qor::app {
namespace {

// How long the end of the program waits for the test tool to quit (the driver's own limits: the
// quit call and the wait before killing).
constexpr auto DRIVER_CLOSE_WAIT = std::chrono::seconds(60);

int settings_failure(const std::string& reason) {
  log::get()->error("Cannot run the agent session: {}", reason);
  std::cerr << "Cannot run the agent session: " << reason << "\n";
  return HEADLESS_SETTINGS_INCOMPLETE;
}

// Turns SIGINT and SIGTERM into close() of the session on a watcher thread; the previous
// handlers come back at the end.
class StopSignals {
 public:
  StopSignals() = default;
  ~StopSignals() { stop_watching(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Ends the watcher; the session may be gone afterwards.
  void stop_watching() {
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
  }

  void watch(agent::Top& top) {
    watcher_ = std::thread([this, &top] {
      while (!done_) {
        const auto signal = receiver_.wait_for(std::chrono::milliseconds(200));
        if (signal == SIGINT || signal == SIGTERM) {
          log::get()->info("Signal {} received, closing the session", signal == SIGINT ? "SIGINT" : "SIGTERM");
          top.close();
          return;
        }
      }
    });
  }

 private:
  StopSignalReceiver receiver_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

}  // namespace

int run_headless(const config::AgentSettings& args) {
  // First, so that a signal during the set-up is not lost.
  StopSignals stop_signals;
  config::AgentSettings settings;
  std::shared_ptr<agent::Authenticator> authenticator;
  std::shared_ptr<agent::DownloadController> downloads;
  try {
    settings = agent::headless_session_settings(args);
    authenticator = agent::create_authenticator(settings);
    downloads = std::make_shared<agent::AssetController>(agent::create_session_asset_manager(settings));
  } catch (const std::exception& error) {
    return settings_failure(error.what());
  }

  agent::Top top(settings, downloads, authenticator);
  stop_signals.watch(top);
  top.run();
  stop_signals.stop_watching();
  top.close();  // after an "error" message or a signal this does nothing
  if (!top.wait_for_driver_closed(DRIVER_CLOSE_WAIT)) log::get()->warn("The test tool did not finish quitting in time");
  log::get()->info("Agent session ended");
  return 0;
}

}  // namespace qor::app
