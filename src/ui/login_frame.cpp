/*
 * Carries a tester from picking an environment to entering a space. Sections of the configuration
 * file become entries of exec_env_map_, keyed by display name; a login job turns the chosen entry
 * into merged settings and a token, and a second job fetches the spaces that fill the lower list.
 * Both jobs report back through callbacks, which alone write their results to the frame and the
 * shared text variables. The order is fixed: the spaces request reads the host, settings and
 * authenticator that the login stored, and entering needs the fetched list. return_action_ records
 * which of the two steps the Return key triggers.
 */
#include "ui/login_frame.hpp"

#include "agent/session_settings.hpp"
#include "base/exception_chain.hpp"
#include "config/constants.hpp"
#include "config/kc_settings.hpp"
#include "config/verify_ssl.hpp"
#include "iam/auth/token_verifier.hpp"
#include "suites/spaces_answer.hpp"
#include "suites/spaces_request.hpp"
#include "ui/background_job.hpp"
#include "ui/data_files.hpp"
#include "ui/dialogs.hpp"
#include "ui/message_label.hpp"
#include "ui/qt_text.hpp"
#include "utils/http_session.hpp"
#include "utils/url.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <fmt/format.h>

#include <algorithm>

namespace qor::ui {
namespace {

constexpr int MESSAGE_WRAP = 500;
constexpr int LOGO_SPACE = 60;

// Gives nullopt both for an absent key and for a value that is not a string, so a comparison with
// a real name or id simply fails for damaged records instead of raising.
std::optional<std::string> member_text(const json::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

LoginFrameKeycloak::LoginFrameKeycloak(TextVariable& server, TextVariable& env_name, TextVariable& is_ssl,
                                       TextVariable& token, TextVariable& host_url,
                                       std::function<void()> on_logged_in_callback, QWidget* parent,
                                       std::string config_path, std::shared_ptr<config::KcSettings> kc_settings,
                                       config::AgentSettings args, TextVariable& space_id, TextVariable& space_name,
                                       TextVariable& last_used_space_for_env_dict, LoginFrameOptions options)
    : QWidget(parent),
      server_(server),
      env_name_(env_name),
      is_ssl_(is_ssl),
      token_(token),
      host_url_(host_url),
      on_logged_in_callback_(std::move(on_logged_in_callback)),
      config_path_(std::move(config_path)),
      kc_settings_(std::move(kc_settings)),
      args_(std::move(args)),
      space_id_(space_id),
      space_name_(space_name),
      last_used_space_for_env_dict_(last_used_space_for_env_dict),
      options_(options) {
  // The widgets must exist before the environments are listed, because filling the list and
  // showing a message both write to them. load_environments therefore only collects its complaints
  // in problems_, and they are shown at the end.
  setObjectName("loginFrame");
  build_widgets();
  load_environments();

  // The initial choice: the environment the window last connected as, else the first name.
  std::string initial;
  // Display names also hold the host, so several entries can share one env_name; the first in the
  // order they were listed wins. With no match, initial stays empty and fill_environment_list
  // falls back to index 0 of the sorted names.
  for (const auto& [display, settings] : exec_env_map_) {
    if (config::config_item(settings, "env_name") == env_name_.str()) {
      initial = display;
      break;
    }
  }
  fill_environment_list(initial);
  if (!problems_.isEmpty()) set_message(problems_.join('\n'));
}

LoginFrameKeycloak::~LoginFrameKeycloak() = default;

void LoginFrameKeycloak::build_widgets() {
  auto* outer = new QGridLayout(this);
  // Only the outer rows and columns stretch, so spare space goes around the inner widget and keeps
  // the form centred at its own size.
  outer->setRowStretch(0, 1);
  outer->setRowStretch(2, 1);
  outer->setColumnStretch(0, 1);
  outer->setColumnStretch(2, 1);
  auto* inner = new QWidget(this);
  outer->addWidget(inner, 1, 1);

  auto* grid = new QGridLayout(inner);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(config::PADDING);
  grid->setColumnStretch(1, 1);

  auto* logo = new QLabel(inner);
  logo->setObjectName("logo");
  logo->setAccessibleName(tr("Tavelorn QOR Design Agent"));
  try {
    logo->setPixmap(load_image("resources/QOR_Agent_Logo.png"));
  } catch (const DataFileError&) {
    // A missing or unreadable picture must not keep the tester from logging in, so the name stands
    // in for it.
    logo->setText(tr("Tavelorn QOR Design Agent"));
  }
  logo->setAlignment(Qt::AlignCenter);
  logo->setContentsMargins(0, LOGO_SPACE, 0, LOGO_SPACE);
  grid->addWidget(logo, 0, 0, 1, 5);

  auto* environment_label = new QLabel(tr(" Execution Environment"), inner);
  environment_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(environment_label, 1, 0);

  environments_ = new QComboBox(inner);
  environments_->setObjectName("environments");
  environments_->setEditable(false);
  environments_->setMinimumWidth(360);
  environments_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  environment_label->setBuddy(environments_);
  grid->addWidget(environments_, 2, 0, 1, 4);
  // activated fires only when the user picks an entry, not when code sets the index. That is why
  // fill_environment_list calls on_box_value_changed itself.
  connect(environments_, &QComboBox::activated, this, [this] { on_box_value_changed(); });

  add_new_ = new QPushButton(tr("Add New"), inner);
  add_new_->setObjectName("addNew");
  grid->addWidget(add_new_, 2, 4);
  connect(add_new_, &QPushButton::clicked, this, &LoginFrameKeycloak::browsefunc);

  login_ = new QPushButton(tr("Login"), inner);
  login_->setObjectName("login");
  login_->setEnabled(false);
  grid->addWidget(login_, 3, 4);
  connect(login_, &QPushButton::clicked, this, &LoginFrameKeycloak::on_login_click);

  auto* space_label = new QLabel(tr("Space"), inner);
  space_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(space_label, 4, 0);

  spaces_ = new QComboBox(inner);
  spaces_->setObjectName("spaces");
  spaces_->setEditable(false);
  spaces_->setEnabled(false);
  space_label->setBuddy(spaces_);
  grid->addWidget(spaces_, 5, 0, 1, 4);
  // Unlike activated above, this signal also follows changes made by code, so on_spaces_fetched
  // blocks it while it rebuilds the list.
  connect(spaces_, &QComboBox::currentIndexChanged, this, [this] { on_spaces_box_value_changed(); });

  enter_ = new QPushButton(tr("Enter"), inner);
  enter_->setObjectName("enter");
  enter_->setEnabled(false);
  grid->addWidget(enter_, 5, 4);
  connect(enter_, &QPushButton::clicked, this, &LoginFrameKeycloak::on_enter_click);

  message_ = new MessageLabel(tr("Login message"), inner);
  message_->setObjectName("message");
  message_->setWordWrap(true);
  message_->setMaximumWidth(MESSAGE_WRAP);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(message_, 6, 0, 1, 3);

  setTabOrder(environments_, add_new_);
  setTabOrder(add_new_, login_);
  setTabOrder(login_, spaces_);
  setTabOrder(spaces_, enter_);
}

// The result is also the key under which an environment is stored and found again: env_name "Test"
// with host_url "host1" gives "Test (host1)", and two sections that agree in both values share one
// entry.
std::string LoginFrameKeycloak::get_display_name(const config::ConfigItems& section) {
  return fmt::format("{} ({})", config::config_item(section, "env_name").value_or(""),
                     config::config_item(section, "host_url").value_or(""));
}

void LoginFrameKeycloak::load_environments() {
  try {
    config_.read_ini_file(config_path_);
  } catch (const std::exception& error) {
    // The frame still comes up; the tester is told what to mend.
    problems_
        << QStringLiteral("The configuration file %1 cannot be read: %2").arg(qt_text(config_path_), error.what());
    // Starts again from an empty parser, so nothing from a partly read file remains. The flag
    // makes browsefunc refuse to save, since writing this empty configuration would wipe out the
    // tester's file.
    config_ = config::IniConfigParser();
    config_unreadable_ = true;
    return;
  }
  for (const std::string& section : config_.sections()) {
    // Each section has its own try, so one that cannot be read adds a line to problems_ and the
    // others are still listed.
    try {
      offer_environment(section, config_.get_config_items_by_section(section), false);
    } catch (const std::exception& error) {
      problems_ << QStringLiteral("The section [%1] cannot be read: %2").arg(qt_text(section), error.what());
    }
  }
}

// Lists a section under its display name, or returns false and notes in problems_ which required
// keys it lacks. When the name is already listed, the entry with the greater env_id stays, and on
// a tie the earlier one. With replace_any the new items win regardless, so a file the tester has
// just picked takes effect.
bool LoginFrameKeycloak::offer_environment(const std::string& section, const config::ConfigItems& items,
                                           bool replace_any) {
  QStringList missing;
  for (const char* key : {"env_name", "host_url", "env_id"}) {
    if (!config::config_item(items, key)) missing << key;
  }
  if (!missing.isEmpty()) {
    problems_
        << QStringLiteral("The section [%1] has no %2, so it is not listed.").arg(qt_text(section), missing.join(", "));
    return false;
  }
  const std::string display = get_display_name(items);
  auto entry = std::find_if(exec_env_map_.begin(), exec_env_map_.end(),
                            [&](const auto& known) { return known.first == display; });
  if (entry == exec_env_map_.end()) {
    exec_env_map_.emplace_back(display, items);
  } else if (replace_any || config::config_item(entry->second, "env_id").value_or("") <
                                config::config_item(items, "env_id").value_or("")) {
    // env_id values compare as text: of "9" and "10", "9" is kept.
    entry->second = items;
  }
  return true;
}

// Returns null for an unknown name. The pointer leads into exec_env_map_, so it must not be kept
// across a change to the map; on_login_click copies the settings into its job for this reason.
const config::ConfigItems* LoginFrameKeycloak::settings_of(const std::string& display_name) const {
  for (const auto& [display, settings] : exec_env_map_) {
    if (display == display_name) return &settings;
  }
  return nullptr;
}

void LoginFrameKeycloak::fill_environment_list(const std::string& select) {
  std::vector<std::string> names;
  for (const auto& entry : exec_env_map_) names.push_back(entry.first);
  // Sorting compares character codes, so capitals come before small letters: "Zeta" precedes
  // "alpha". exec_env_map_ itself keeps its order, which is why entries are looked up by name and
  // not by list index.
  std::sort(names.begin(), names.end());
  environments_->clear();
  for (const auto& name : names) environments_->addItem(qt_text(name));
  if (!names.empty()) {
    const auto chosen = std::find(names.begin(), names.end(), select);
    environments_->setCurrentIndex(chosen == names.end() ? 0 : static_cast<int>(chosen - names.begin()));
  }
  // Filling the list also withdraws any space choice, as picking an environment by hand does. With
  // no names the index is -1 and Login stays disabled.
  on_box_value_changed();
}

void LoginFrameKeycloak::set_message(const QString& text) {
  message_->show_message(text);
}

QString LoginFrameKeycloak::message() const {
  return message_->text();
}

void LoginFrameKeycloak::browsefunc() {
  const QString chosen_file = dialogs::open_file_name(this);
  if (chosen_file.isEmpty()) return;
  config::IniConfigParser chosen;
  std::string section;
  config::ConfigItems items;
  try {
    // The path goes over as UTF-16, so that names with characters outside the system's narrow
    // encoding still open.
    chosen.read_ini_file(std::filesystem::path(chosen_file.toStdU16String()));
    const auto sections = chosen.sections();
    if (sections.empty()) return;
    // Only the first section of the chosen file is taken; further ones are ignored.
    section = sections.front();
    items = chosen.get_config_items_by_section(section);
  } catch (const std::exception&) {
    return;  // not an INI file: nothing changes
  }
  if (config_unreadable_) {
    // Writing the configuration back would replace the file that could not be read.
    set_message(QStringLiteral("The configuration file %1 cannot be read, so nothing is added to it.")
                    .arg(qt_text(config_path_)));
    return;
  }
  // Drops complaints left from start-up, so the message below speaks only of the chosen file.
  problems_.clear();
  if (!offer_environment(section, items, true)) {
    set_message(problems_.join('\n'));
    return;
  }
  try {
    config_.add_configurations_to_section(section, items);
    config_.write_file(config_path_);
  } catch (const std::exception& error) {
    // A failed save does not undo the offer: the environment is already in exec_env_map_, so it is
    // listed and can be used in this run. Refilling the list leaves this message standing.
    set_message(QStringLiteral("The environment cannot be saved in %1: %2").arg(qt_text(config_path_), error.what()));
  }
  fill_environment_list(get_display_name(items));
}

// A token and a list of spaces belong to one environment, so a new choice closes the space
// controls and sends the Return key back to logging in.
void LoginFrameKeycloak::on_box_value_changed() {
  spaces_->setEnabled(false);
  enter_->setEnabled(false);
  return_action_ = ReturnAction::login;
  login_->setEnabled(environments_->currentIndex() >= 0);
}

void LoginFrameKeycloak::on_login_click() {
  const config::ConfigItems* chosen = settings_of(environments_->currentText().toStdString());
  if (!chosen) return;
  set_message(tr("Logging in..."));
  // The worker touches nothing of the frame: what it found comes back as its result.
  auto work = [settings = *chosen, args = args_]() -> LoginOutcome {
    LoginOutcome outcome;
    // This part stands outside the try: an error in reading or merging settings leaves no outcome
    // worth keeping and reaches logged_in as its error argument. From the try onwards, the outcome
    // carries either logged_in or failure.
    config::KcSettings env_vars = config::parse_keycloak_env_vars();
    outcome.kc_settings = config::merge_settings_and_env_vars(settings, env_vars, args);
    const config::KcSettings& merged = outcome.kc_settings;
    outcome.host_url = config::kc_value(merged, "host_url").value_or("");
    try {
      LoggedIn logged_in;
      logged_in.authenticator = iam::obtain_keycloak_authenticator(
          config::kc_value(merged, "tvf_client_id").value_or(""),
          config::kc_value(merged, "tvf_client_secret").value_or(""),
          config::kc_value(merged, "token_url").value_or(""), outcome.host_url,
          config::verify_ssl_enabled(config::kc_value(merged, "verify_ssl")), config::kc_value(merged, "certificate"));
      logged_in.token = logged_in.authenticator->access_token();
      logged_in.env_name = config::kc_value(merged, "env_name").value_or("");
      logged_in.server = agent::server_name_of(outcome.host_url);
      logged_in.ssl = utils::split_url(outcome.host_url).scheme == "https";
      outcome.logged_in = std::move(logged_in);
    } catch (...) {
      // The settings were taken before the token failed; the completion keeps them all the same.
      outcome.failure = std::current_exception();
    }
    return outcome;
  };
  run_background_job(this, JobCallback<LoginOutcome>([this](auto result, auto error) { logged_in(result, error); }),
                     std::move(work));
}

// Can run twice for one failed login. The first call gets an outcome with a failure, stores the
// settings and host, and rethrows; the second gets the error and shows it.
void LoginFrameKeycloak::logged_in(std::optional<LoginOutcome> outcome, std::exception_ptr error) {
  if (error) {
    set_message(QStringLiteral("Failed to login: %1").arg(qt_text(exception_message(error))));
    return;
  }
  // Merges key by key into the shared settings: keys that this login does not supply keep their
  // earlier values.
  for (const auto& [key, value] : outcome->kc_settings) (*kc_settings_)[key] = value;
  host_url_.set(outcome->host_url);
  // Raised here, the job runner logs the failure with its trace and calls back with it.
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  const LoggedIn& logged_in = *outcome->logged_in;
  authenticator_ = logged_in.authenticator;
  token_.set(logged_in.token);
  env_name_.set(logged_in.env_name);
  server_.set(logged_in.server);
  is_ssl_.set(std::string_view(logged_in.ssl ? "1" : "0"));
  // Must come after the assignments above, since it reads authenticator_, the settings and the
  // host at once, and its callback looks up the last used space by env_name_.
  populate_spaces_combobox();
  set_message(tr("Logged in successfully. Fetching Spaces..."));
  return_action_ = ReturnAction::enter;
}

void LoginFrameKeycloak::populate_spaces_combobox() {
  // Everything the job needs is copied here on the GUI thread. access_token() is called inside the
  // job, so that a wait for it does not block the window, and its failure arrives in
  // on_spaces_fetched like a failed request.
  const auto manager = authenticator_;
  const bool verify = config::verify_ssl_enabled(config::kc_value(*kc_settings_, "verify_ssl"));
  const config::OptionalText certificate = config::kc_value(*kc_settings_, "certificate");
  const std::string host_url = host_url_.str();
  const auto timeout = options_.spaces_timeout;
  run_background_job(
      this, JobCallback<utils::HttpResponse>([this](auto response, auto error) { on_spaces_fetched(response, error); }),
      [manager, verify, certificate, host_url, timeout] {
        if (!manager) throw std::runtime_error("Not logged in");
        return suites::request_spaces(host_url, manager->access_token(), verify, certificate, timeout);
      });
}

void LoginFrameKeycloak::on_spaces_fetched(std::optional<utils::HttpResponse> response, std::exception_ptr error) {
  if (error) {
    set_message(QStringLiteral("Failed to fetch Spaces: %1").arg(qt_text(exception_message(error))));
    return;
  }
  // A body that is not JSON, or not a list of spaces, raises here; the job runner hands the
  // error back to this function.
  suites::SpacesAnswer answer = suites::read_spaces_answer(response->status_code, response->body);
  if (!answer.error.empty()) {
    set_message(QStringLiteral("Failed to fetch Spaces: %1").arg(qt_text(answer.error)));
    return;
  }
  // Replaced only once the answer has been read without error, so a failed fetch leaves the
  // earlier map as it was.
  spaces_map_ = std::move(answer.spaces);
  if (spaces_map_.empty()) {
    set_message(tr("Failed to fetch Spaces: No Spaces available."));
    return;
  }

  // The space last entered from this environment, when the server still has it under that name.
  int preselect = 0;
  const json::Json last_used = load_last_used_space_for_env_dict_json();
  // Both name and id must match, so a space that was renamed, or recreated under the same name, is
  // not preselected; the first in the list is chosen instead.
  if (const auto record = last_used.find(env_name_.str()); record != last_used.end() && record->is_object()) {
    for (std::size_t i = 0; i < spaces_map_.size(); ++i) {
      if (member_text(*record, "space_name") == spaces_map_[i].first &&
          member_text(*record, "space_id") == spaces_map_[i].second) {
        preselect = static_cast<int>(i);
      }
    }
  }
  // Without the blocker, clearing and refilling would call the change handler for passing indexes.
  // It stays in force to the end of the function, hence the direct call once the box is enabled.
  const QSignalBlocker quiet(spaces_);
  spaces_->clear();
  for (const auto& [name, id] : spaces_map_) spaces_->addItem(qt_text(name));
  spaces_->setCurrentIndex(preselect);
  spaces_->setEnabled(true);
  on_spaces_box_value_changed();
  set_message(tr("Please select a Space and then click Enter."));
}

void LoginFrameKeycloak::on_spaces_box_value_changed() {
  enter_->setEnabled(spaces_->isEnabled() && spaces_->currentIndex() >= 0);
}

void LoginFrameKeycloak::on_enter_click() {
  const int index = spaces_->currentIndex();
  // The Return key can arrive here before the spaces have, so the state is checked again and not
  // left to the button. The list and spaces_map_ are filled in the same order, which lets the
  // index serve for both.
  if (!spaces_->isEnabled() || index < 0 || index >= static_cast<int>(spaces_map_.size())) return;
  set_message({});
  const auto& [name, id] = spaces_map_[static_cast<std::size_t>(index)];
  space_name_.set(name);
  space_id_.set(id);
  // Reads the whole record, changes this environment's entry and writes it all back, so the last
  // spaces of other environments survive.
  json::Json last_used = load_last_used_space_for_env_dict_json();
  last_used[env_name_.str()] = json::Json{{"space_id", id}, {"space_name", name}};
  dumps_last_used_space_for_env_dict_json(last_used);
  // Comes last, so that the callback finds the space's name and id already set.
  if (on_logged_in_callback_) on_logged_in_callback_();
}

// Leaves return_action_ alone; Return then does nothing in the enter state, because on_enter_click
// turns away a disabled box.
void LoginFrameKeycloak::reset_spaces_combobox() {
  spaces_->clear();
  spaces_->setCurrentIndex(-1);
  spaces_->setEnabled(false);
  enter_->setEnabled(false);
}

json::Json LoginFrameKeycloak::load_last_used_space_for_env_dict_json() const {
  // The false argument turns parse errors into a discarded value instead of an exception. That
  // value is not an object, so unreadable text, like valid JSON such as a list, counts as having
  // no records.
  const json::Json parsed = json::Json::parse(last_used_space_for_env_dict_.str(), nullptr, false);
  return parsed.is_object() ? parsed : json::Json::object();
}

void LoginFrameKeycloak::dumps_last_used_space_for_env_dict_json(const json::Json& map) {
  last_used_space_for_env_dict_.set(json::spaced_ascii(map));
}

void LoginFrameKeycloak::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Starting a login does not change return_action_ here, so one key press cannot go on to the
    // second step. Both Return and the keypad's Enter end here, even when nothing can be done, and
    // are not passed on.
    if (return_action_ == ReturnAction::login && login_->isEnabled()) on_login_click();
    if (return_action_ == ReturnAction::enter) on_enter_click();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace qor::ui
