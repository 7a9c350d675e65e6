#pragma once
// A one-line entry that refuses any edit whose result would be longer than max_length
// characters or hold one of invalid_chars. Text the program sets is not checked.

#include <QLineEdit>
#include <QString>

namespace qor::ui {

class ConstrainedEntry final : public QLineEdit {
  Q_OBJECT

 public:
  ConstrainedEntry(int max_length, QString invalid_chars = {}, QWidget* parent = nullptr);

  const int max_length;
  const QString invalid_chars;

  // Whether an edit that would leave this text is allowed.
  bool accepts(const QString& proposed) const;
};

}  // namespace qor::ui
