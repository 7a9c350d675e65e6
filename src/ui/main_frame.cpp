#include "ui/main_frame.hpp"

#include "agent/asset_controller.hpp"
#include "agent/authenticator.hpp"
#include "agent/session_settings.hpp"
#include "asset_manager/client/create_asset_manager.hpp"
#include "base/exception_chain.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/arguments.hpp"
#include "config/constants.hpp"
#include "config/ini_config_parser.hpp"
#include "ui/constrained_entry.hpp"
#include "ui/dialogs.hpp"
#include "ui/manage_suites_dialog.hpp"
#include "ui/spacing.hpp"
#include "ui/tool_tip.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace qor::ui {
namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

std::filesystem::path as_path(const std::string& text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string as_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A folder as the tester sees it: without redundant separators, "." and ".." parts or a
// trailing separator, with the platform's separator.
std::string normalised(const std::string& folder) {
  if (folder.empty()) return ".";
  std::filesystem::path path = as_path(folder).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (path.empty()) path = ".";
  return as_text(path.make_preferred());
}

std::string text_of(const config::KcSettings& settings, std::string_view key) {
  const auto found = settings.find(key);
  return found != settings.end() && found->second ? *found->second : std::string();
}

QLineEdit* make_entry(QWidget* parent, int width_chars) {
  auto* entry = new QLineEdit(parent);
  entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * width_chars);
  return entry;
}

QLabel* label_for(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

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

MainFrame::MainFrame(SettingsVariables& persistentData, std::shared_ptr<log::LogQueue> queue, QWidget* root,
                     std::function<void()> on_logout, std::shared_ptr<config::KcSettings> kc_settings,
                     MainFrameOptions options)
    : QWidget(root),
      persistentData_(persistentData),
      on_logout_(std::move(on_logout)),
      kc_settings_(std::move(kc_settings)),
      options_(std::move(options)),
      post_(std::make_shared<GuiThreadPost>(this)) {
  setObjectName("mainFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding_frame());
  layout->setSpacing(WIDGET_PADDING);

  auto* environment = new QGroupBox(tr("Execution environment"), this);
  environment->setFlat(true);
  build_environment_frame(environment);
  layout->addWidget(environment);

  auto* suites = new QGroupBox(tr("Suites"), this);
  suites->setFlat(true);
  build_suites_frame(suites);
  layout->addWidget(suites);

  log_view_ = new LogView(
      std::move(queue), [this] { return argsInternal_ && argsInternal_->debug; }, options_.borderwidth,
      options_.log_check_period, this);
  layout->addWidget(log_view_, 1);

  logout_ = new QPushButton(tr("Logout"), this);
  logout_->setObjectName("logout");
  connect(logout_, &QPushButton::clicked, this, &MainFrame::logout);
  layout->addWidget(logout_, 0, Qt::AlignRight);

  connect(&persistentData_["suiteRootFolder"], &TextVariable::changed, this,
          [this] { on_suite_root_folder_changed(); });
  on_suite_root_folder_changed();
}

void MainFrame::build_environment_frame(QWidget* frame) {
  auto& data = persistentData_;
  auto* grid = new QGridLayout(frame);
  grid->setColumnStretch(1, 1);

  server_ = make_entry(frame, options_.entry_width);
  server_->setObjectName("server");
  bind(*server_, data["serverName"]);
  server_->setEnabled(false);
  new CreateToolTip(server_, tr("The location of the Tavelorn AI server"));
  grid->addWidget(label_for(tr("Connected to server"), server_, frame), 0, 0);
  grid->addWidget(server_, 0, 1, 1, 3);

  connection_name_ = new ConstrainedEntry(50, {}, frame);
  connection_name_->setObjectName("connectionName");
  bind(*connection_name_, data["connectionName"]);
  connection_name_->setEnabled(false);
  new CreateToolTip(connection_name_,
                    tr("A unique name for the execution environment, this will be referred to in the Manage "
                       "Execution Environments settings in Tavelorn AI"));
  grid->addWidget(label_for(tr("Execution environment"), connection_name_, frame), 1, 0);
  grid->addWidget(connection_name_, 1, 1, 1, 3);

  space_ = make_entry(frame, options_.entry_width);
  space_->setObjectName("space");
  bind(*space_, data["spaceName"]);
  space_->setEnabled(false);
  new CreateToolTip(space_, tr("The name of the space this execution environment is currently working on"));
  grid->addWidget(label_for(tr("Space"), space_, frame), 2, 0);
  grid->addWidget(space_, 2, 1, 1, 3);

  drive_exec_ = make_entry(frame, options_.entry_width);
  drive_exec_->setObjectName("driveExec");
  bind(*drive_exec_, data["driveExec"]);
  new CreateToolTip(drive_exec_, tr("The location of the Tavelorn Functional drive executable (only required when "
                                    "Tavelorn Functional is not installed in the default location)"));
  grid->addWidget(label_for(tr("Tavelorn Functional drive executable"), drive_exec_, frame), 3, 0);
  grid->addWidget(drive_exec_, 3, 1);
  port_ = make_entry(frame, 10);
  port_->setObjectName("port");
  port_->setMaximumWidth(port_->minimumWidth() + 2 * WIDGET_PADDING);
  bind(*port_, data["port"]);
  new CreateToolTip(port_, tr("The port for Tavelorn Function drive executable to communicate on (default 5400)"));
  grid->addWidget(label_for(tr("Port"), port_, frame), 3, 2);
  grid->addWidget(port_, 3, 3);

  debug_ = new QCheckBox(tr("Extra debug messages"), frame);
  debug_->setObjectName("debug");
  bind(*debug_, data["debug"]);
  grid->addWidget(debug_, 4, 0, 1, 4);

  auto* buttons = new QHBoxLayout;
  start_ = new QPushButton(tr("Start"), frame);
  start_->setObjectName("start");
  stop_ = new QPushButton(tr("Stop"), frame);
  stop_->setObjectName("stop");
  stop_->setEnabled(false);
  connect(start_, &QPushButton::clicked, this, &MainFrame::startConnection);
  connect(stop_, &QPushButton::clicked, this, &MainFrame::stopConnection);
  buttons->addStretch();
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addStretch();
  grid->addLayout(buttons, 5, 0, 1, 4);
}

void MainFrame::build_suites_frame(QWidget* frame) {
  auto* grid = new QGridLayout(frame);
  grid->setColumnStretch(1, 1);
  suite_root_folder_ = make_entry(frame, options_.entry_width);
  suite_root_folder_->setObjectName("suiteRootFolder");
  bind(*suite_root_folder_, persistentData_["suiteRootFolder"]);
  new CreateToolTip(suite_root_folder_, tr("The full path of a folder - suites will be uploaded from and downloaded "
                                           "to subfolders in this directory"));
  grid->addWidget(label_for(tr("Suites root folder"), suite_root_folder_, frame), 0, 0);
  grid->addWidget(suite_root_folder_, 0, 1);
  choose_ = new QPushButton(tr("Choose..."), frame);
  choose_->setObjectName("choose");
  choose_->setAccessibleName(tr("Choose the suites root folder"));
  connect(choose_, &QPushButton::clicked, this, &MainFrame::choose_root_folder);
  grid->addWidget(choose_, 0, 2);
  manage_suites_ = new QPushButton(tr("Manage Suites..."), frame);
  manage_suites_->setObjectName("manageSuites");
  connect(manage_suites_, &QPushButton::clicked, this, &MainFrame::manage_suites);
  grid->addWidget(manage_suites_, 1, 1, Qt::AlignLeft);
}

MainFrame::~MainFrame() {
  post_->disconnect();
  if (run_) stopConnection();
}

std::shared_ptr<iam::TokenManager> MainFrame::create_authenticator() const {
  config::AgentSettings environment;
  environment.apply_kc_settings(*kc_settings_);
  return agent::create_token_manager(environment);
}

void MainFrame::on_logged_in() {
  auto& data = persistentData_;
  try {
    asset_manager_ = assets::create_asset_manager(
        data["serverName"].str(), data["ssl"].str() == "1", text_of(*kc_settings_, "verify_ssl") == "1",
        kc_settings_->contains("certificate") ? kc_settings_->at("certificate") : std::nullopt, std::nullopt,
        create_authenticator());
  } catch (const std::exception&) {
    asset_manager_ = nullptr;
    log::with_trace(*log::get(), log::Level::err, "Cannot set up the asset store client for this login");
  }
  init_space_suite_root_folder();
}

json::Json MainFrame::load_space_id_to_suite_root_folder_json() const {
  const json::Json parsed = json::Json::parse(persistentData_["spaceIdToSuiteRootFolder"].str(), nullptr, false);
  return parsed.is_object() ? parsed : json::Json::object();
}

void MainFrame::dumps_space_id_to_suite_root_folder_json(const json::Json& map) {
  persistentData_["spaceIdToSuiteRootFolder"].set(json::spaced_ascii(map));
}

void MainFrame::init_space_suite_root_folder() {
  const json::Json folders = load_space_id_to_suite_root_folder_json();
  const auto folder_of = [&](const std::string& space) -> std::string {
    const auto found = folders.find(space);
    return found != folders.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::string folder = folder_of(persistentData_["spaceId"].str());
  if (folder.empty()) folder = folder_of(std::string(config::GLOBAL_SPACE_ID));
  if (folder.empty()) return;
  persistentData_["suiteRootFolder"].set(normalised(folder));
  on_suite_root_folder_changed();
}

bool MainFrame::suite_root_folder_valid() const {
  const std::string folder = persistentData_["suiteRootFolder"].str();
  if (folder.empty()) return false;
  std::error_code error;
  if (!std::filesystem::is_directory(as_path(folder), error)) return false;
  return as_path(normalised(folder)).filename() != as_path(std::string(config::VAM_RUN_FOLDER));
}

void MainFrame::on_suite_root_folder_changed() {
  const bool valid = suite_root_folder_valid();
  start_->setEnabled(valid && !running());
  manage_suites_->setEnabled(valid);
  if (valid) update_space_id_to_suite_root_folder_persistent_data();
}

void MainFrame::update_space_id_to_suite_root_folder_persistent_data() {
  json::Json folders = load_space_id_to_suite_root_folder_json();
  folders[persistentData_["spaceId"].str()] = persistentData_["suiteRootFolder"].str();
  dumps_space_id_to_suite_root_folder_json(folders);
}

void MainFrame::choose_root_folder() {
  const std::string current = persistentData_["suiteRootFolder"].str();
  std::error_code error;
  const QString start =
      !current.empty() && std::filesystem::is_directory(as_path(current), error) ? q(current) : QString();
  const QString chosen =
      dialogs::existing_directory(this, tr("Choose the folder that contains your TVF suites"), start);
  if (chosen.isEmpty()) return;
  const std::string folder = normalised(chosen.toStdString());
  if (as_path(folder).filename() == as_path(std::string(config::VAM_RUN_FOLDER))) {
    dialogs::show_error(this, tr("Invalid root folder"),
                        tr("%1 cannot be used as the suite root folder").arg(q(std::string(config::VAM_RUN_FOLDER))));
    return;
  }
  persistentData_["suiteRootFolder"].set(folder);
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
  if (!text::parse_int(data["port"].str(), port) || port < 0 || port > 65535)
    throw std::invalid_argument("The port is not a whole number: " + data["port"].str());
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

void MainFrame::create_space_ini_file(const std::filesystem::path& path) const {
  // A line break in a value would end the line; like other INI writers, continue it indented.
  const auto value = [](std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
      text.insert(at + 1, "\t");
    return text;
  };
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[space]\n"
      << "space_id = " << value(persistentData_["spaceId"].str()) << "\n"
      << "space_name = " << value(persistentData_["spaceName"].str()) << "\n\n";
  out.flush();
  if (!out) throw std::system_error(errno, std::generic_category(), "Cannot write " + as_text(path));
}

std::optional<SpaceIni> MainFrame::read_space_ini_file(const std::filesystem::path& path) const {
  try {
    config::IniConfigParser ini;
    ini.read_ini_file(path);
    if (!ini.has_section("space")) return std::nullopt;
    SpaceIni space{ini.get("space", "space_id").value_or(""), ini.get("space", "space_name").value_or("")};
    if (space.space_id.empty() || space.space_name.empty()) return std::nullopt;
    return space;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool MainFrame::validate_or_create_space_ini_file() {
  const std::filesystem::path path = as_path(persistentData_["suiteRootFolder"].str()) / config::SPACE_INI_FILE;
  try {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
      create_space_ini_file(path);
      return true;
    }
    const auto space = read_space_ini_file(path);
    if (!space) {
      log::get()->warn("Invalid space.ini file found at {}, recreating it with the current space information.",
                       as_text(path));
      create_space_ini_file(path);
      return true;
    }
    if (space->space_id != persistentData_["spaceId"].str()) {
      dialogs::show_warning(
          this, {},
          tr("This suite root folder is already associated with a different space: %1.").arg(q(space->space_name)));
    }
    return true;
  } catch (const std::exception& error) {
    log::get()->error("{}", error.what());
    dialogs::show_error(this, tr("Manage Suites"), q(error.what()));
    return false;
  }
}

void MainFrame::manage_suites() {
  if (!validate_or_create_space_ini_file()) return;
  const std::string root_folder = persistentData_["suiteRootFolder"].str();
  const std::string space_id = persistentData_["spaceId"].str();
  if (options_.open_manage_suites) {
    options_.open_manage_suites(this, asset_manager_, root_folder, space_id);
    return;
  }
  if (!asset_manager_) {
    dialogs::show_error(this, tr("Manage Suites"),
                        tr("The asset store cannot be reached from this login; the log says why."));
    return;
  }
  ManageSuitesDialog dialog(this, asset_manager_, root_folder, space_id, tr("Suite Upload"));
  dialog.run();
}

void MainFrame::logout() {
  if (on_logout_) on_logout_();
}

}  // namespace qor::ui
