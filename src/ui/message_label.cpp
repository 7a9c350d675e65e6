#include "ui/message_label.hpp"

#include <QAccessible>

namespace qor::ui {

MessageLabel::MessageLabel(const QString& caption, QWidget* parent) : QLabel(parent) {
  setAccessibleDescription(caption);
  // Messages carry what servers answered: shown as they are, never laid out as links or markup.
  setTextFormat(Qt::PlainText);
}

void MessageLabel::show_message(const QString& message) {
  if (message == text()) return;
  setText(message);
  // Without an accessible name of its own, the label's name is its text.
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

}  // namespace qor::ui
