/*
 * Builds a small form for a version name and lets it be accepted only while the name has no
 * problem. Each change of the entry's text runs on_version_changed, which shows the problem and
 * switches the Upload button; validate then reads only the button's state, and apply copies the
 * text into the public result.
 */
#include "ui/upload_dialog.hpp"

#include "suites/version_name.hpp"
#include "ui/constrained_entry.hpp"
#include "ui/message_label.hpp"
#include "ui/qt_text.hpp"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace qor::ui {

UploadDialog::UploadDialog(QWidget* parent, const std::vector<std::string>& existing_version_names,
                           std::string suggested_version_name, std::optional<QString> title)
    : BaseDialog(parent, std::move(title)),
      existing_version_names_(existing_version_names),
      suggested_version_name_(std::move(suggested_version_name)) {
  // Has to come first, since the entry, label and button used below are null until body and
  // buttonbox have made them. Called from this constructor, it reaches this class's overrides,
  // which a call from the base's constructor would not.
  build();
  version_entry_->setText(QString::fromStdString(suggested_version_name_));
  // An empty suggestion leaves the entry's text unchanged and emits no signal, so the name is
  // judged here explicitly.
  on_version_changed();
  // The dialog keeps to its size hint, so it follows the error line as that changes and cannot be
  // resized by hand.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget* UploadDialog::body(QWidget* frame) {
  auto* grid = new QGridLayout;
  // Needs the frame to carry a box layout already; with another kind the cast gives null.
  qobject_cast<QBoxLayout*>(frame->layout())->addLayout(grid);
  auto* heading = new QLabel(tr("Upload Local Suite"), frame);
  grid->addWidget(heading, 0, 0, 1, 2, Qt::AlignLeft);
  auto* label = new QLabel(tr("Version:"), frame);
  version_entry_ = new ConstrainedEntry(static_cast<int>(suites::MAX_VERSION_NAME_LENGTH),
                                        qt_text(suites::VERSION_NAME_FORBIDDEN), frame);
  version_entry_->setMinimumWidth(version_entry_->fontMetrics().averageCharWidth() * 40);
  label->setBuddy(version_entry_);
  grid->addWidget(label, 1, 0);
  grid->addWidget(version_entry_, 1, 1);
  error_label_ = new MessageLabel(tr("Version name problem"), frame);
  error_label_->setObjectName("versionError");
  // Text that looks like markup is shown as it stands.
  error_label_->setTextFormat(Qt::PlainText);
  error_label_->setStyleSheet(QStringLiteral("color: #b00020;"));
  grid->addWidget(error_label_, 2, 0, 1, 2);
  // The slot also uses upload_button_, so the entry's text must not change before buttonbox has
  // run.
  connect(version_entry_, &QLineEdit::textChanged, this, &UploadDialog::on_version_changed);
  return version_entry_;
}

void UploadDialog::buttonbox(QBoxLayout& row) {
  auto* cancel_button = make_button(tr("Cancel"), this);
  upload_button_ = make_button(tr("Upload"), this);
  // Keeps Cancel from becoming the default button when it gets the focus, so Return stays with
  // Upload.
  cancel_button->setAutoDefault(false);
  upload_button_->setDefault(true);
  upload_button_->setEnabled(false);
  connect(cancel_button, &QPushButton::clicked, this, &BaseDialog::cancel);
  connect(upload_button_, &QPushButton::clicked, this, &BaseDialog::ok);
  row.addStretch();
  row.addWidget(cancel_button);
  row.addWidget(upload_button_);
}

QString UploadDialog::error_text() const {
  return error_label_->text();
}

void UploadDialog::on_version_changed() {
  // An empty result means that the name is accepted.
  const auto problem = suites::version_name_problem(version_entry_->text().toStdString(), existing_version_names_);
  error_label_->show_message(problem ? qt_text(*problem) : QString());
  upload_button_->setEnabled(!problem);
}

bool UploadDialog::validate() {
  // Return while Upload is disabled does nothing.
  return upload_button_->isEnabled();
}

void UploadDialog::apply() {
  version_name = version_entry_->text().toStdString();
}

}  // namespace qor::ui
