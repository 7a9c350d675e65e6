/*
 * Shows the suites of a space and runs their scans, uploads and downloads through a suite manager,
 * which reports back by calling the dialog's overrides. A click in the list goes through
 * on_suite_selected to scan_suite, and populate_deltas takes a scan's result: changed files,
 * button states and the message for the suite's state. While the manager is busy, the transfer
 * buttons and Close are disabled; not_busy gives back Close alone, and the transfer buttons wait
 * for a call that knows the selected suite's state. The flag information_lasts_ decides whether a
 * message survives the next busy state.
 */
#include "ui/manage_suites_dialog.hpp"

#include "suites/suite_state_view.hpp"
#include "ui/changed_files_frame.hpp"
#include "ui/data_files.hpp"
#include "ui/existing_suite_dialog.hpp"
#include "ui/message_label.hpp"
#include "ui/spacing.hpp"
#include "ui/suite_list_frame.hpp"
#include "ui/tool_tip.hpp"
#include "ui/transfer_progress_bar.hpp"
#include "ui/upload_dialog.hpp"
#include "ui/widget_job_starter.hpp"

#include <QBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace qor::ui {
namespace {

// These hints are both the tooltips the buttons start with and the ones not_busy puts back.
const QString SELECT_TO_DOWNLOAD = QStringLiteral("Select a suite to download");
const QString SELECT_TO_UPLOAD = QStringLiteral("Select a suite to upload");

// The caller needs two things: the box, to place it in the outer layout, and the box's inner
// layout, to fill it. The second comes back through content, whatever pointer was passed in.
QGroupBox* labelled_frame(const QString& title, QWidget* parent, QBoxLayout*& content) {
  auto* box = new QGroupBox(title, parent);
  content = new QVBoxLayout(box);
  content->setContentsMargins(padding_frame());
  return box;
}

}  // namespace

ManageSuitesDialog::ManageSuitesDialog(QWidget* parent, std::shared_ptr<assets::AssetManager> asset_manager,
                                       std::string root_folder, std::string space_id, QString title)
    : BaseDialog(parent, std::move(title)),
      error_icon_(load_image("resources/ERROR.png")),
      warning_icon_(load_image("resources/exclamation-triangle-solid_12.png")),
      information_icon_(load_image("resources/info-circle-solid.png")) {
  // The widgets have to exist before load_suites runs, because the manager's callbacks, busy()
  // among them, use the widget pointers without a null check. The icons are loaded earlier still,
  // in the initializer list, since body() measures them.
  build();
  setMinimumSize(1000, 620);
  resize(1200, 620);
  suite_manager_ =
      std::make_unique<suites::SuiteManager>(std::move(asset_manager), std::move(root_folder), std::move(space_id),
                                             *this, std::make_unique<WidgetJobStarter>(this));
  suite_manager_->load_suites();
}

// Members are destroyed in reverse order and before the QWidget base deletes the child widgets, so
// suite_manager_, declared last, goes while the widgets its callbacks touch still exist.
ManageSuitesDialog::~ManageSuitesDialog() = default;

QWidget* ManageSuitesDialog::body(QWidget* frame) {
  // The frame must arrive with a box layout; for another kind the cast gives null and the first
  // addWidget fails.
  auto* layout = qobject_cast<QBoxLayout*>(frame->layout());

  QBoxLayout* select = nullptr;
  // Stretch 0 here and 1 for the two groups below leave the list at its own height, while the
  // information and the updates share what a taller window adds.
  layout->addWidget(labelled_frame(tr("Select Suite"), frame, select), 0);
  // The callback reaches suite_manager_, which is still null at this point. That holds because the
  // list has no rows, and so no selection to report, until the manager populates it.
  widget_suites_ =
      new SuiteListFrame([this](const std::optional<std::string>& name) { on_suite_selected(name); }, frame);
  select->addWidget(widget_suites_);
  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(padding({Side::top}));
  button_download_ = make_button(tr("Download"), frame);
  button_upload_ = make_button(tr("Upload"), frame);
  for (auto* button : {button_download_, button_upload_}) {
    button->setEnabled(false);
    // In a QDialog an auto-default button can be pressed by Enter from another widget; switched
    // off, Enter in the list does not start a transfer.
    button->setAutoDefault(false);
    actions->addWidget(button);
  }
  download_button_tooltip_ = new CreateToolTip(button_download_, SELECT_TO_DOWNLOAD);
  upload_button_tooltip_ = new CreateToolTip(button_upload_, SELECT_TO_UPLOAD);
  connect(button_download_, &QPushButton::clicked, this, &ManageSuitesDialog::download);
  connect(button_upload_, &QPushButton::clicked, this, &ManageSuitesDialog::upload);
  transfer_progress_ = new TransferProgressBar(frame);
  actions->addSpacing(FRAME_PADDING);
  actions->addWidget(transfer_progress_, 1);
  actions->addStretch(0);
  select->addLayout(actions);

  QBoxLayout* information = nullptr;
  layout->addWidget(labelled_frame(tr("Suite Information"), frame, information), 1);
  auto* line = new QHBoxLayout;
  information_icon_label_ = new QLabel(frame);
  information_icon_label_->setObjectName("suiteInformationIcon");
  // The column is as wide as the widest icon, so the text does not shift when the severity changes
  // or the icon is cleared.
  information_icon_label_->setFixedWidth(
      std::max({error_icon_.width(), warning_icon_.width(), information_icon_.width()}));
  information_text_ = new MessageLabel(tr("Suite Information"), frame);
  information_text_->setObjectName("suiteInformation");
  information_text_->setWordWrap(true);
  information_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  information_text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  line->addWidget(information_icon_label_, 0, Qt::AlignTop);
  line->addSpacing(WIDGET_PADDING);
  line->addWidget(information_text_, 1);
  information->addLayout(line, 1);

  QBoxLayout* updates = nullptr;
  layout->addWidget(labelled_frame(tr("Updates"), frame, updates), 1);
  widget_delta_files_ = new ChangedFilesFrame(frame);
  updates->addWidget(widget_delta_files_);
  // The list itself is returned, not its frame, as the widget that gets the initial focus.
  return widget_suites_->tree();
}

// Close goes through BaseDialog::cancel. The stretch comes first in the row, so it pushes the
// button to the far end.
void ManageSuitesDialog::buttonbox(QBoxLayout& row) {
  button_close_ = make_button(tr("Close"), this);
  button_close_->setAutoDefault(false);
  connect(button_close_, &QPushButton::clicked, this, &BaseDialog::cancel);
  row.addStretch();
  row.addWidget(button_close_);
}

QString ManageSuitesDialog::suite_information() const {
  return information_text_->text();
}

void ManageSuitesDialog::busy() {
  setCursor(Qt::WaitCursor);
  button_upload_->setEnabled(false);
  button_download_->setEnabled(false);
  button_close_->setEnabled(false);
  // Clears the previous message and its icon, unless it was set as lasting: then the reload that
  // follows a success leaves it readable.
  if (!information_lasts_) set_suite_information({}, std::nullopt);
  set_busy_upload_download_button_tooltips();
}

// Upload and Download stay disabled here, because being idle does not tell whether the selected
// suite allows them; populate_deltas or enable_download decides that.
void ManageSuitesDialog::not_busy() {
  unsetCursor();
  button_close_->setEnabled(true);
  set_default_upload_download_button_tooltips();
}

void ManageSuitesDialog::set_suite_information(const std::string& message, std::optional<suites::Severity> severity) {
  // An ordinary message also ends the protection of a lasting one, so the next busy() clears it
  // again.
  information_lasts_ = false;
  information_text_->show_message(QString::fromStdString(message));
  information_severity_ = severity;
  if (!severity) {
    information_icon_label_->clear();
    // The accessible name goes together with the picture; otherwise a screen reader would still
    // report the old severity.
    information_icon_label_->setAccessibleName({});
    return;
  }
  switch (*severity) {
    case suites::Severity::ERROR:
      information_icon_label_->setPixmap(error_icon_);
      information_icon_label_->setAccessibleName(tr("Error"));
      break;
    case suites::Severity::WARN:
      information_icon_label_->setPixmap(warning_icon_);
      information_icon_label_->setAccessibleName(tr("Warning"));
      break;
    case suites::Severity::INFO:
      information_icon_label_->setPixmap(information_icon_);
      information_icon_label_->setAccessibleName(tr("Information"));
      break;
  }
}

void ManageSuitesDialog::set_lasting_suite_information(const std::string& message, suites::Severity severity) {
  // The order matters: set_suite_information resets the flag, so it can be raised only afterwards.
  set_suite_information(message, severity);
  information_lasts_ = true;
}

void ManageSuitesDialog::suite_list_loading(bool loading) {
  // The rows shown are about to be replaced: none of them may start a scan or a transfer.
  auto* list = widget_suites_->tree();
  if (loading) {
    // Read before the list is disabled, since disabling takes the focus away. A dialog not yet
    // visible, as in the load started by the constructor, has no focus to read and counts as if
    // the list had it.
    list_had_focus_ = list->hasFocus() || !isVisible();
    widget_suites_->setEnabled(false);
    return;
  }
  widget_suites_->setEnabled(true);
  // Disabled, the list lost the focus; it gets it back unless the tester has moved on.
  const QWidget* focused = focusWidget();
  // The list must be enabled again before this, as a disabled widget does not accept the focus.
  // Even if it was not focused when the load began, it takes the focus when no widget, the dialog
  // itself or a disabled button holds it, so the keyboard has somewhere to go.
  if (list_had_focus_ || !focused || focused == this || !focused->isEnabled()) list->setFocus();
}

void ManageSuitesDialog::populate_suites(const std::vector<suites::Suite>& suites) {
  // The refilled list has no selection, and on_suite_selected ignores reports during a load, so
  // the buttons are switched off here directly.
  set_buttons(false, false);
  widget_suites_->populate(suites);
}

void ManageSuitesDialog::populate_deltas(const std::optional<std::string>& suite_name, suites::SuiteState state,
                                         const suites::Folder& folder) {
  // The file list is refilled in both cases, so files of an earlier suite do not linger once
  // nothing is selected. Without a suite the information line is left alone, which keeps a lasting
  // message on show after a reload.
  widget_delta_files_->populate(folder);
  if (!suite_name) {
    set_buttons(false, false);
  } else {
    const suites::SuiteStateView view = suites::view_of(state);
    set_buttons(view.can_upload, view.can_download);
    set_suite_information(std::string(view.message), view.severity);
  }
  // Both tooltips are derived from the buttons' actual state, so they must be updated after
  // set_buttons.
  update_upload_button_tooltip(button_upload_->isEnabled());
  update_download_button_tooltip(button_download_->isEnabled());
}

// Upload comes first, then download; both are bool, so swapped arguments would compile unnoticed.
void ManageSuitesDialog::set_buttons(bool can_upload, bool can_download) {
  button_upload_->setEnabled(can_upload);
  button_download_->setEnabled(can_download);
}

void ManageSuitesDialog::enable_download() {
  button_download_->setEnabled(true);
}

// The bar receives shared ownership of a const progress object: it can read the counts but not
// change them.
void ManageSuitesDialog::transfer_started(std::shared_ptr<const suites::TransferProgress> progress) {
  transfer_progress_->show_transfer(std::move(progress));
}

void ManageSuitesDialog::transfer_ended(const suites::TransferProgress& progress) {
  transfer_progress_->end_transfer(progress);
}

void ManageSuitesDialog::on_suite_selected(const std::optional<std::string>& suite_name) {
  // The rows are about to be replaced; the refilled list reports its own selection.
  if (suite_manager_->loading()) return;
  // Choosing a suite is what ends a lasting success message.
  if (suite_name) information_lasts_ = false;
  suite_manager_->scan_suite(suite_name);
}

void ManageSuitesDialog::upload() {
  // The name is a copy taken before the dialog opens, so the existing versions, the suggestion and
  // the upload all refer to the same suite.
  const auto name = widget_suites_->get_current_suite();
  if (!name) return;
  UploadDialog dialog(this, suite_manager_->get_existing_version_names(*name),
                      suite_manager_->suggest_version_name(*name));
  dialog.run();
  // An empty version_name means the dialog was left without a choice, and nothing is uploaded.
  if (dialog.version_name) suite_manager_->upload_suite(*name, *dialog.version_name);
}

void ManageSuitesDialog::download() {
  const auto name = widget_suites_->get_current_suite();
  if (!name) return;
  // Without a local copy there are no changes to lose, so no question is asked and overwrite stays
  // true. With one, the tester may abandon the download or decide whether local changes are
  // overwritten.
  bool overwrite = true;
  // The disk decides, not the last load: a suite on disk is never replaced without the question.
  if (suite_manager_->exists_locally(*name)) {
    ExistingSuiteDialog dialog(this);
    dialog.run();
    if (!dialog.should_download()) return;
    overwrite = dialog.should_overwrite_local_changes();
  }
  suite_manager_->download_suite(*name, overwrite);
}

void ManageSuitesDialog::set_default_upload_download_button_tooltips() {
  download_button_tooltip_->set_text(SELECT_TO_DOWNLOAD);
  upload_button_tooltip_->set_text(SELECT_TO_UPLOAD);
}

void ManageSuitesDialog::set_busy_upload_download_button_tooltips() {
  download_button_tooltip_->set_text(
      tr("Cannot download while another download, upload or suite list update is in progress"));
  upload_button_tooltip_->set_text(
      tr("Cannot upload while another download, upload or suite list update is in progress"));
}

void ManageSuitesDialog::update_upload_button_tooltip(bool can_upload) {
  upload_button_tooltip_->set_text(can_upload ? tr("Upload selected local suite to remote suite server")
                                              : tr("Upload not currently possible.\nSee message below for details"));
}

void ManageSuitesDialog::update_download_button_tooltip(bool can_download) {
  download_button_tooltip_->set_text(can_download
                                         ? tr("Download selected local suite from remote suite server")
                                         : tr("Download not currently possible.\nSee message below for details"));
}

}  // namespace qor::ui
