// The main frame's agent: the settings a Start builds, the agent thread, Stop, and the return to
// the stopped state, whoever ended the agent.
#include "ui/main_frame.hpp"

#include "agent/asset_controller.hpp"
#include "agent/authenticator.hpp"
#include "agent/session_settings.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/arguments.hpp"
#include "config/constants.hpp"
#include "ui/constrained_entry.hpp"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qor::ui {

// One Start: the session object once the agent thread has built it, and what the GUI thread
// and the end of the program need to stop it and wait for it.
struct MainFrame::AgentRun {
  config::AgentSettings settings;
  std::shared_ptr<assets::AssetManager> asset_manager;
  std::shared_ptr<iam::TokenManager> token_manager;
  agent::TopOptions top_options;
  std::shared_ptr<GuiThreadPost> post;
  MainFrame* frame = nullptr;  // only touched on the GUI thread, through post

  std::mutex mutex;
  std::condition_variable ended_signal;
  std::shared_ptr<agent::Top> top;
  bool stop_requested = false;
  bool ended = false;
};

std::shared_ptr<iam::TokenManager> MainFrame::create_authenticator() const {
  config::AgentSettings environment;
  environment.apply_kc_settings(*kc_settings_);
  return agent::create_token_manager(environment);
}

std::string MainFrame::setupArgs() {
  auto& data = persistentData_;
  // The same merge as a session without a window: the command line with the environment's
  // identity settings folded in. The window's fields then take their place.
  config::AgentSettings record = agent::session_settings(config::Arguments().parse_args(), *kc_settings_);
  std::string text(config::COMMAND_LINE_EXE);

  const std::string server = data["serverName"].str();
  if (server != config::DEFAULT_SERVER) text += " --server " + server;
  record.server = server;

  long long port = 0;
  if (!text::parse_int(data["port"].str(), port))
    throw std::invalid_argument("The port is not a whole number: " + data["port"].str());
  if (port < 0 || port > 65535)
    throw std::out_of_range(fmt::format("Cannot start the agent: the port {} is not between 0 and 65535", port));
  if (port != config::DEFAULT_TAVDRIVE_PORT) {
    text += " --port " + data["port"].str();
    record.port = static_cast<int>(port);
  }

  const std::string drive_exec = data["driveExec"].str();
  if (drive_exec != config::DEFAULT_TAVDRIVE_EXECUTABLE && !drive_exec.empty()) {
    text += " --driveExec " + drive_exec;
    record.driveExec = drive_exec;
  }

  text += record.tvfgui ? " --tvfgui" : " --no-tvfgui";

  record.ssl = data["ssl"].str() == "1";
  if (!record.ssl) text += " --no-ssl";

  const std::string name = data["connectionName"].str();
  if (!name.empty()) {
    text += " --name " + name;
    record.env_name = name;
  }

  record.debug = data["debug"].str() == "1";
  if (record.debug) text += " --debug";

  record.designMode = data["designMode"].str() == "1";
  if (record.designMode) text += " --design-mode";

  const std::string folder = data["suiteRootFolder"].str();
  if (!folder.empty()) {
    text += " --suite-root-folder \"" + folder + "\"";
    record.suiteRootFolder = folder;
  }

  const std::string token = data["token"].str();
  if (!token.empty()) {
    text += " --token " + std::string(TOKEN_MASK);
    record.token = token;
  }

  argsInternal_ = std::move(record);
  return text;
}

void MainFrame::startConnection() {
  if (run_) return;
  std::string command_line;
  try {
    command_line = setupArgs();
  } catch (const std::out_of_range& error) {
    log::get()->error("{}", error.what());
    return;
  } catch (const std::exception&) {
    return;  // a port that is not a whole number: Start does nothing
  }
  auto run = std::make_shared<AgentRun>();
  run->settings = *argsInternal_;
  run->asset_manager = asset_manager_;
  run->top_options = options_.top_options;
  run->post = post_;
  run->frame = this;
  try {
    run->token_manager = create_authenticator();
  } catch (const std::exception& error) {
    log::with_trace(*log::get(), log::Level::err, fmt::format("Error running agent: {}", error.what()));
    return;
  }
  run_ = run;
  std::thread([run] { executeAgentCmdLine(run); }).detach();
  log::get()->info("Agent started with command line \"{}\"", command_line);
  set_running(true);
}

void MainFrame::executeAgentCmdLine(std::shared_ptr<AgentRun> run) {
  try {
    std::shared_ptr<agent::DownloadController> controller;
    if (run->asset_manager) controller = std::make_shared<agent::AssetController>(run->asset_manager);
    auto on_stop = [post = run->post, run_ptr = std::weak_ptr<AgentRun>(run)] {
      post->call([run_ptr] {
        if (auto r = run_ptr.lock(); r && r->frame->run_ == r) r->frame->on_connection_stop();
      });
    };
    auto top = std::make_shared<agent::Top>(run->settings, std::move(controller),
                                            std::make_shared<agent::TokenManagerAuthenticator>(run->token_manager),
                                            on_stop, run->top_options);
    bool stop_now = false;
    {
      std::lock_guard lock(run->mutex);
      run->top = top;
      stop_now = run->stop_requested;
    }
    // A Stop that came while the session was being built ends it before it connects.
    if (stop_now) top->close();
    top->run();
  } catch (const std::exception& error) {
    log::with_trace(*log::get(), log::Level::err, fmt::format("Error running agent: {}", error.what()));
  }
  {
    std::lock_guard lock(run->mutex);
    run->ended = true;
  }
  run->ended_signal.notify_all();
  // An agent that failed, or ended without its close having been asked for, still returns the
  // controls to the stopped state.
  run->post->call([run] {
    if (run->frame->run_ == run) run->frame->on_connection_stop();
  });
}

bool MainFrame::stop_requested() const {
  if (!run_) return false;
  std::lock_guard lock(run_->mutex);
  return run_->stop_requested;
}

void MainFrame::stopConnection() {
  log::get()->info("Stopping agent");
  if (!run_) return;
  std::shared_ptr<agent::Top> top;
  {
    std::lock_guard lock(run_->mutex);
    run_->stop_requested = true;
    top = run_->top;
  }
  if (!top) return;
  try {
    top->close();
  } catch (const std::exception& error) {
    log::get()->error("Unable to stop agent: {}", error.what());
  }
}

void MainFrame::on_connection_stop() {
  run_ = nullptr;
  log::get()->info("Agent Stopped");
  set_running(false);
}

void MainFrame::set_running(bool running) {
  stop_->setEnabled(running);
  for (QWidget* control : std::initializer_list<QWidget*>{connection_name_, drive_exec_, port_, debug_, logout_,
                                                          choose_, suite_root_folder_}) {
    control->setEnabled(!running);
  }
  // Stopped, Start is offered whatever the folder holds.
  start_->setEnabled(!running);
}

void MainFrame::stop_and_wait(std::chrono::milliseconds limit) {
  const auto run = run_;
  if (!run) return;
  stopConnection();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::shared_ptr<agent::Top> top;
  {
    std::unique_lock lock(run->mutex);
    run->ended_signal.wait_until(lock, deadline, [&] { return run->ended; });
    top = run->top;
  }
  if (top && !top->wait_for_driver_closed(std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()))))
    log::get()->warn("The test tool did not finish quitting in time");
}

}  // namespace qor::ui
