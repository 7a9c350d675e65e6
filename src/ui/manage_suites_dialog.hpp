#pragma once
// The "Manage Suites" dialog: the suites of the space and suite root folder with their states,
// what has changed in the selected one, and Download and Upload. The suite manager does the
// server work and calls back into the dialog; the information line says what happened.
//
//   ManageSuitesDialog dialog(main_frame, asset_manager, root_folder, space_id);
//   dialog.run();   // modal; returns when the tester closes it

#include "asset_manager/client/asset_manager.hpp"
#include "base/global_space.hpp"
#include "suites/suite_manager.hpp"
#include "ui/base_dialog.hpp"

#include <QPixmap>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace qor::ui {

class ChangedFilesFrame;
class CreateToolTip;
class MessageLabel;
class SuiteListFrame;
class TransferProgressBar;

class ManageSuitesDialog final : public BaseDialog, public suites::SuiteDialog {
  Q_OBJECT

 public:
  // Builds the dialog and starts loading the suites (the dialog is busy at once).
  ManageSuitesDialog(QWidget* parent, std::shared_ptr<assets::AssetManager> asset_manager, std::string root_folder,
                     std::string space_id = std::string(GLOBAL_SPACE_ID),
                     QString title = QStringLiteral("Suite Upload"));
  ~ManageSuitesDialog() override;

  // What the suite manager calls.
  void busy() override;
  void not_busy() override;
  void set_suite_information(const std::string& message, std::optional<suites::Severity> severity) override;
  void set_lasting_suite_information(const std::string& message, suites::Severity severity) override;
  void suite_list_loading(bool loading) override;
  void populate_suites(const std::vector<suites::Suite>& suites) override;
  void populate_deltas(const std::optional<std::string>& suite_name, suites::SuiteState state,
                       const suites::Folder& folder) override;
  void enable_download() override;
  void transfer_started(std::shared_ptr<const suites::TransferProgress> progress) override;
  void transfer_ended(const suites::TransferProgress& progress) override;

  // The dialog's own actions.
  void on_suite_selected(const std::optional<std::string>& suite_name);
  void upload();
  void download();

  void set_default_upload_download_button_tooltips();
  void set_busy_upload_download_button_tooltips();
  void update_upload_button_tooltip(bool can_upload);
  void update_download_button_tooltip(bool can_download);

  // The parts, for tests and pictures.
  suites::SuiteManager& suite_manager() { return *suite_manager_; }
  SuiteListFrame* widget_suites() const { return widget_suites_; }
  ChangedFilesFrame* widget_delta_files() const { return widget_delta_files_; }
  QPushButton* button_download() const { return button_download_; }
  QPushButton* button_upload() const { return button_upload_; }
  QPushButton* button_close() const { return button_close_; }
  CreateToolTip* download_button_tooltip() const { return download_button_tooltip_; }
  CreateToolTip* upload_button_tooltip() const { return upload_button_tooltip_; }
  QString suite_information() const;
  // The severity whose icon the information line shows, or none.
  std::optional<suites::Severity> suite_information_severity() const { return information_severity_; }
  TransferProgressBar* transfer_progress() const { return transfer_progress_; }

 protected:
  QWidget* body(QWidget* frame) override;
  void buttonbox(QBoxLayout& row) override;

 private:
  void set_buttons(bool can_upload, bool can_download);

  const QPixmap error_icon_;
  const QPixmap warning_icon_;
  const QPixmap information_icon_;
  SuiteListFrame* widget_suites_ = nullptr;
  ChangedFilesFrame* widget_delta_files_ = nullptr;
  QPushButton* button_download_ = nullptr;
  QPushButton* button_upload_ = nullptr;
  QPushButton* button_close_ = nullptr;
  CreateToolTip* download_button_tooltip_ = nullptr;
  CreateToolTip* upload_button_tooltip_ = nullptr;
  QLabel* information_icon_label_ = nullptr;
  MessageLabel* information_text_ = nullptr;
  std::optional<suites::Severity> information_severity_;
  // A success message outlasting the busy states of the reload after it (see suites::SuiteDialog).
  bool information_lasts_ = false;
  // Whether the suite list gets the focus back when a load ends (it has the initial focus).
  bool list_had_focus_ = true;
  TransferProgressBar* transfer_progress_ = nullptr;
  std::unique_ptr<suites::SuiteManager> suite_manager_;
};

}  // namespace qor::ui
