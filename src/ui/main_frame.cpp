/*
 * Builds the agent's main window and keeps the suite root folder in step between its text field,
 * the per-space map and "space.ini". The entries are bound to the shared persistentData_, so the
 * methods pass values through those settings and not through the widgets. A change of
 * "suiteRootFolder" runs on_suite_root_folder_changed, which sets the buttons and records a valid
 * folder under the current space id. on_logged_in reads the server, space and kc_settings_, so
 * these must be filled in before it is called; it prepares the asset manager that manage_suites
 * later hands to the dialog.
 */
#include "ui/main_frame.hpp"

#include "asset_manager/client/create_asset_manager.hpp"
#include "base/exception_chain.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "config/constants.hpp"
#include "config/kc_settings.hpp"
#include "config/verify_ssl.hpp"
#include "suites/suite_root_folder.hpp"
#include "ui/constrained_entry.hpp"
#include "ui/dialogs.hpp"
#include "ui/manage_suites_dialog.hpp"
#include "ui/qt_text.hpp"
#include "ui/spacing.hpp"
#include "ui/tool_tip.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <system_error>

namespace qor::ui {
namespace {

// The width is counted in average characters of the entry's own font, so it scales with the font.
// It is a minimum: the layout may still stretch the entry.
QLineEdit* make_entry(QWidget* parent, int width_chars) {
  auto* entry = new QLineEdit(parent);
  entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * width_chars);
  return entry;
}

// One labelled entry of a grid, bound to its setting: the label in `column`, the entry after it
// across `span` columns.
struct GridCell {
  // The entry starts at column + 1, so {3, 2, 1} puts the label in column 2 and the entry in
  // column 3, while {0, 0, 3} gives the entry columns 1 to 3.
  int row;
  int column;
  int span;
};

// The entry must already have its parent, because the label is created under that same parent. The
// buddy link lets a mnemonic in the label text move the focus to the entry.
void place_entry(QGridLayout& grid, GridCell cell, const QString& label_text, QLineEdit* entry, const char* name,
                 TextVariable& setting, const QString& tip) {
  entry->setObjectName(name);
  bind(*entry, setting);
  new CreateToolTip(entry, tip);
  auto* label = new QLabel(label_text, entry->parentWidget());
  label->setBuddy(entry);
  grid.addWidget(label, cell.row, cell.column);
  grid.addWidget(entry, cell.row, cell.column + 1, 1, cell.span);
}

}  // namespace

// The order matters: both build functions must have created start_ and manage_suites_ before the
// folder handler runs, since it uses them without a null check.
MainFrame::MainFrame(SettingsVariables& persistentData, std::shared_ptr<log::LogQueue> queue, QWidget* root,
                     std::function<void()> on_logout, std::shared_ptr<config::KcSettings> kc_settings,
                     MainFrameOptions options)
    : QWidget(root),
      persistentData_(persistentData),
      on_logout_(std::move(on_logout)),
      kc_settings_(std::move(kc_settings)),
      options_(std::move(options)),
      post_(GuiThreadPost::create(this)) {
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

  // The debug flag is looked up through argsInternal_ at each call, not copied here. Until a
  // session's settings exist it reads as false, whatever the check box shows.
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
  // Connecting does not report the value already stored, so the rule is run once by hand to give
  // the buttons their first state.
  on_suite_root_folder_changed();
}

void MainFrame::build_environment_frame(QWidget* frame) {
  auto& data = persistentData_;
  auto* grid = new QGridLayout(frame);
  grid->setColumnStretch(1, 1);

  server_ = make_entry(frame, options_.entry_width);
  place_entry(*grid, {0, 0, 3}, tr("Connected to server"), server_, "server", data["serverName"],
              tr("The location of the Tavelorn AI server"));
  // Disabled because the value comes from the login; the entry shows the setting but the tester
  // cannot type in it. The connection name and the space below are treated the same way.
  server_->setEnabled(false);

  connection_name_ = new ConstrainedEntry(50, {}, frame);
  place_entry(*grid, {1, 0, 3}, tr("Execution environment"), connection_name_, "connectionName", data["connectionName"],
              tr("A unique name for the execution environment, this will be referred to in the Manage "
                 "Execution Environments settings in Tavelorn AI"));
  connection_name_->setEnabled(false);

  space_ = make_entry(frame, options_.entry_width);
  place_entry(*grid, {2, 0, 3}, tr("Space"), space_, "space", data["spaceName"],
              tr("The name of the space this execution environment is currently working on"));
  space_->setEnabled(false);

  drive_exec_ = make_entry(frame, options_.entry_width);
  // This row holds two settings: the executable takes columns 0 and 1, the port columns 2 and 3.
  // Column 1 has the stretch, so the path gets the spare width.
  place_entry(*grid, {3, 0, 1}, tr("Tavelorn Functional drive executable"), drive_exec_, "driveExec", data["driveExec"],
              tr("The location of the Tavelorn Functional drive executable (only required when "
                 "Tavelorn Functional is not installed in the default location)"));
  port_ = make_entry(frame, 10);
  // The upper limit keeps the port entry short when the window is widened.
  port_->setMaximumWidth(port_->minimumWidth() + 2 * WIDGET_PADDING);
  place_entry(*grid, {3, 2, 1}, tr("Port"), port_, "port", data["port"],
              tr("The port for Tavelorn Function drive executable to communicate on (default 5400)"));

  debug_ = new QCheckBox(tr("Extra debug messages"), frame);
  debug_->setObjectName("debug");
  bind(*debug_, data["debug"]);
  grid->addWidget(debug_, 4, 0, 1, 4);

  auto* buttons = new QHBoxLayout;
  start_ = new QPushButton(tr("Start"), frame);
  start_->setObjectName("start");
  stop_ = new QPushButton(tr("Stop"), frame);
  stop_->setObjectName("stop");
  // No agent runs yet, so there is nothing to stop. Start is left alone here because the
  // constructor's last call decides it from the root folder.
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
  place_entry(*grid, {0, 0, 1}, tr("Suites root folder"), suite_root_folder_, "suiteRootFolder",
              persistentData_["suiteRootFolder"],
              tr("The full path of a folder - suites will be uploaded from and downloaded "
                 "to subfolders in this directory"));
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

// The post is disconnected before the stop is requested, while the members it was created for
// still exist.
MainFrame::~MainFrame() {
  post_->disconnect();
  // The end of the program has asked already (stop_and_wait).
  if (run_ && !stop_requested()) stopConnection();
}

void MainFrame::on_logged_in() {
  auto& data = persistentData_;
  try {
    // "ssl" is stored as text and counts as on only when it is exactly "1".
    asset_manager_ = assets::create_asset_manager(
        data["serverName"].str(), data["ssl"].str() == "1",
        config::verify_ssl_enabled(config::kc_value(*kc_settings_, "verify_ssl")),
        config::kc_value(*kc_settings_, "certificate"), std::nullopt, create_authenticator());
  } catch (const std::exception&) {
    // A failure does not undo the login: the pointer is cleared so that no manager of an earlier
    // login stays in use, and manage_suites tells the tester when it finds none.
    asset_manager_ = nullptr;
    log::with_trace(*log::get(), log::Level::err, "Cannot set up the asset store client for this login");
  }
  init_space_suite_root_folder();
}

json::Json MainFrame::load_space_id_to_suite_root_folder_json() const {
  // With exceptions turned off, bad text parses to a discarded value, which is not an object and
  // so ends as an empty map.
  const json::Json parsed = json::Json::parse(persistentData_["spaceIdToSuiteRootFolder"].str(), nullptr, false);
  return parsed.is_object() ? parsed : json::Json::object();
}

void MainFrame::dumps_space_id_to_suite_root_folder_json(const json::Json& map) {
  persistentData_["spaceIdToSuiteRootFolder"].set(json::spaced_ascii(map));
}

// Looks up the current space first, then the entry under GLOBAL_SPACE_ID. When neither holds a
// non-empty string, the present folder stays as it is.
void MainFrame::init_space_suite_root_folder() {
  const json::Json folders = load_space_id_to_suite_root_folder_json();
  const auto folder_of = [&](const std::string& space) -> std::string {
    const auto found = folders.find(space);
    return found != folders.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::string folder = folder_of(persistentData_["spaceId"].str());
  if (folder.empty()) folder = folder_of(std::string(config::GLOBAL_SPACE_ID));
  if (folder.empty()) return;
  persistentData_["suiteRootFolder"].set(suites::normalised_folder(folder));
  // Called explicitly because setting an equal text reports no change. It also stores a folder
  // found through the global entry: if the global entry is "/a" and space "s1" has none, "s1" maps
  // to "/a" afterwards, provided the folder is valid.
  on_suite_root_folder_changed();
}

// Start needs a valid folder and no running agent, whereas Manage Suites stays available during a
// run. An invalid text, such as a half-typed path, is not recorded, so the space keeps its last
// valid folder.
void MainFrame::on_suite_root_folder_changed() {
  const bool valid = suites::valid_suite_root_folder(persistentData_["suiteRootFolder"].str());
  start_->setEnabled(valid && !running());
  manage_suites_->setEnabled(valid);
  if (valid) update_space_id_to_suite_root_folder_persistent_data();
}

// Reads the whole map, replaces one entry and writes it back, which keeps the folders of the other
// spaces.
void MainFrame::update_space_id_to_suite_root_folder_persistent_data() {
  json::Json folders = load_space_id_to_suite_root_folder_json();
  folders[persistentData_["spaceId"].str()] = persistentData_["suiteRootFolder"].str();
  dumps_space_id_to_suite_root_folder_json(folders);
}

void MainFrame::choose_root_folder() {
  const std::string current = persistentData_["suiteRootFolder"].str();
  std::error_code error;
  // The error_code overload returns false instead of throwing when the path cannot be examined;
  // the chooser then gets an empty start folder.
  const QString start = !current.empty() && std::filesystem::is_directory(path_utf8::from_utf8(current), error)
                            ? qt_text(current)
                            : QString();
  const QString chosen =
      dialogs::existing_directory(this, tr("Choose the folder that contains your TVF suites"), start);
  if (chosen.isEmpty()) return;
  const std::string folder = suites::normalised_folder(chosen.toStdString());
  // Tested before the setting is touched, so a refused choice leaves the previous folder in place.
  if (suites::is_run_folder(folder)) {
    dialogs::show_error(
        this, tr("Invalid root folder"),
        tr("%1 cannot be used as the suite root folder").arg(qt_text(std::string(config::VAM_RUN_FOLDER))));
    return;
  }
  // A folder made in the chooser may be the one already typed: the text does not change then, so
  // the rule is run here (the folder now exists and is remembered for the space).
  const bool unchanged = persistentData_["suiteRootFolder"].str() == folder;
  persistentData_["suiteRootFolder"].set(folder);
  if (unchanged) on_suite_root_folder_changed();
}

void MainFrame::create_space_ini_file(const std::filesystem::path& path) const {
  suites::write_space_ini(path, {persistentData_["spaceId"].str(), persistentData_["spaceName"].str()});
}

std::optional<suites::SpaceIni> MainFrame::read_space_ini_file(const std::filesystem::path& path) const {
  return suites::read_space_ini(path);
}

// True means that managing suites may go on, including when the file names another space: that
// case brings a warning and leaves the file untouched.
bool MainFrame::validate_or_create_space_ini_file() {
  const std::filesystem::path path =
      path_utf8::from_utf8(persistentData_["suiteRootFolder"].str()) / path_utf8::from_utf8(config::SPACE_INI_FILE);
  try {
    std::error_code error;
    // An error while checking also reads as "missing"; the attempt to write then decides, and an
    // exception from it ends in the handler below.
    if (!std::filesystem::exists(path, error)) {
      create_space_ini_file(path);
      return true;
    }
    const auto space = read_space_ini_file(path);
    if (!space) {
      log::get()->warn("Invalid space.ini file found at {}, recreating it with the current space information.",
                       path_utf8::to_utf8(path));
      create_space_ini_file(path);
      return true;
    }
    if (space->space_id != persistentData_["spaceId"].str()) {
      dialogs::show_warning(this, {},
                            tr("This suite root folder is already associated with a different space: %1.")
                                .arg(qt_text(space->space_name)));
    }
    return true;
  } catch (const std::exception& error) {
    log::get()->error("{}", error.what());
    dialogs::show_error(this, tr("Manage Suites"), qt_text(error.what()));
    return false;
  }
}

void MainFrame::manage_suites() {
  // The check comes first, so neither the dialog nor its replacement opens on a folder whose
  // "space.ini" could not be put in order.
  if (!validate_or_create_space_ini_file()) return;
  const std::string root_folder = persistentData_["suiteRootFolder"].str();
  const std::string space_id = persistentData_["spaceId"].str();
  // The replacement is called before the null check, so it may receive a null asset manager.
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
  // Calling an empty std::function would throw, hence the test.
  if (on_logout_) on_logout_();
}

}  // namespace qor::ui
