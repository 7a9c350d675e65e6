/*
 * Runs a modal dialog from building to closing. run() builds the widgets through the virtual
 * body() and buttonbox(), then blocks in exec() until ok() or cancel() ends it. Other ways of
 * closing arrive in done(), which sends them to the same two methods, so validation is not
 * bypassed; closing_ marks that one of them has already decided.
 */
#include "ui/base_dialog.hpp"

#include "ui/dialogs.hpp"
#include "ui/spacing.hpp"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QPushButton>

namespace qor::ui {

QPushButton* make_button(const QString& text, QWidget* parent, int width_chars) {
  auto* button = new QPushButton(text, parent);
  const int width = button->fontMetrics().averageCharWidth() * width_chars + 2 * WIDGET_PADDING;
  // The size hint wins when it is larger, so a long label is not cut off.
  button->setMinimumWidth(std::max(width, button->sizeHint().width()));
  return button;
}

BaseDialog::BaseDialog(QWidget* parent, std::optional<QString> title) : QDialog(parent) {
  if (title) setWindowTitle(*title);
  setModal(true);
}

void BaseDialog::build() {
  // A later call keeps the existing widgets. The work is not done in the constructor, where the
  // virtual calls would not reach a subclass.
  if (built_) return;
  built_ = true;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QWidget(this);
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(padding_frame());
  initial_focus_ = body(frame);
  layout->addWidget(frame, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(5, 5, 5, 5);
  row->setSpacing(10);
  buttonbox(*row);
  layout->addLayout(row);
  if (!initial_focus_) initial_focus_ = this;
}

QWidget* BaseDialog::body(QWidget*) {
  return nullptr;
}

void BaseDialog::buttonbox(QBoxLayout& row) {
  auto* ok_button = make_button(tr("OK"), this);
  auto* cancel_button = make_button(tr("Cancel"), this);
  ok_button->setDefault(true);
  connect(ok_button, &QPushButton::clicked, this, &BaseDialog::ok);
  connect(cancel_button, &QPushButton::clicked, this, &BaseDialog::cancel);
  row.addStretch();
  row.addWidget(ok_button);
  row.addWidget(cancel_button);
  row.addStretch();
}

bool BaseDialog::run() {
  // The program is ending: the dialog is not shown, as if cancelled at once.
  if (dialogs::dialogs_closed()) return false;
  build();
  if (auto* owner = parentWidget()) move(owner->mapToGlobal(QPoint(50, 50)));
  // Queued, so that the focus is set once exec() processes events. The lambda holds a QPointer,
  // which turns null if the widget is deleted before then.
  if (initial_focus_)
    QMetaObject::invokeMethod(
        initial_focus_,
        [w = initial_focus_] {
          if (w) w->setFocus();
        },
        Qt::QueuedConnection);
  return exec() == QDialog::Accepted;
}

void BaseDialog::ok() {
  if (!validate()) {
    if (initial_focus_) initial_focus_->setFocus();
    return;
  }
  // No events are let in between: a job's poll or a click must not run in the middle of OK.
  hide();
  // Under run(), exec() cannot return before this call has finished, so the caller finds the
  // applied values in place.
  apply();
  setResult(QDialog::Accepted);
  // Set before closing, so that a done() arriving from here on goes straight to QDialog instead of
  // starting ok() or cancel() again.
  closing_ = true;
  QDialog::done(QDialog::Accepted);
  if (auto* owner = parentWidget()) owner->setFocus();
}

void BaseDialog::cancel() {
  closing_ = true;
  QDialog::done(QDialog::Rejected);
  if (auto* owner = parentWidget()) owner->setFocus();
}

void BaseDialog::done(int result) {
  // Return (QDialog's accept) goes through ok(); Escape and the window's close control through cancel().
  if (closing_) return QDialog::done(result);
  if (result == QDialog::Accepted) {
    ok();
  } else {
    cancel();
  }
}

}  // namespace qor::ui
