#pragma once
// What a screen reader gets from a widget: its accessible texts, as the platform's accessibility
// bridge reads them. (The offscreen platform has no bridge, so the events sent on a change cannot
// be observed here; the texts can.)

#include <QAccessible>
#include <QObject>
#include <QString>

namespace qor::gui_test {

inline QString accessible_text(QObject* object, QAccessible::Text kind) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
  return face ? face->text(kind) : QString();
}

}  // namespace qor::gui_test
