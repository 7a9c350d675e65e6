/*
 * Fills a fixed-size prompt with a warning picture, a check box and two buttons, and leaves
 * opening and closing to the base class, whose cancel() and ok() the buttons call.
 */
#include "ui/existing_suite_dialog.hpp"

#include "ui/data_files.hpp"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace qor::ui {

ExistingSuiteDialog::ExistingSuiteDialog(QWidget* parent, std::optional<QString> title, bool is_overwrite_local_changes)
    : BaseDialog(parent, std::move(title)), initially_overwrite_(is_overwrite_local_changes) {
  // Called from here because a virtual call made in the base constructor would not reach this
  // class's body() and buttonbox().
  build();
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

bool ExistingSuiteDialog::should_overwrite_local_changes() const {
  // Reads the live check box, so the answer does not depend on which button was pressed;
  // overwrite_ is null until body() has run.
  return overwrite_->isChecked();
}

QWidget* ExistingSuiteDialog::body(QWidget* frame) {
  auto* grid = new QGridLayout;
  qobject_cast<QBoxLayout*>(frame->layout())->addLayout(grid);
  grid->addWidget(new QLabel(tr("Existing Suite"), frame), 0, 0, 1, 2, Qt::AlignLeft);
  auto* picture = new QLabel(frame);
  picture->setPixmap(load_image("resources/exclamation-triangle-solid.png"));
  grid->addWidget(picture, 1, 0, Qt::AlignTop);
  grid->addWidget(
      new QLabel(tr("The Suite already exists on your local disk.\nChoose to keep or replace local changes."), frame),
      1, 1);
  overwrite_ = new QCheckBox(tr("Overwrite local changes"), frame);
  overwrite_->setChecked(initially_overwrite_);
  grid->addWidget(overwrite_, 2, 1, Qt::AlignLeft);
  return nullptr;
}

void ExistingSuiteDialog::buttonbox(QBoxLayout& row) {
  auto* cancel_button = make_button(tr("Cancel"), this);
  auto* download_button = make_button(tr("Download"), this);
  // Auto-default would let Cancel take over the Enter key while it has the focus.
  cancel_button->setAutoDefault(false);
  download_button->setDefault(true);
  connect(cancel_button, &QPushButton::clicked, this, &BaseDialog::cancel);
  connect(download_button, &QPushButton::clicked, this, &BaseDialog::ok);
  row.addStretch();
  row.addWidget(cancel_button);
  row.addWidget(download_button);
}

}  // namespace qor::ui
