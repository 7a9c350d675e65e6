#pragma once
// An observable text value. The window's persistent settings are kept as these: the shell owns
// them, the frames hold references, and entries, check boxes and rules that are bound to one
// hear of every change, whoever made it.

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;

namespace qor::ui {

class TextVariable final : public QObject {
  Q_OBJECT

 public:
  explicit TextVariable(QString value = {}, QObject* parent = nullptr);

  const QString& get() const { return value_; }
  std::string str() const { return value_.toStdString(); }
  // Notifies the listeners when the text differs from the current one.
  void set(const QString& value);
  void set(std::string_view value) { set(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))); }
  void set(const char* value) { set(std::string_view(value)); }

 signals:
  void changed(const QString& value);

 private:
  QString value_;
};

// Keeps an entry and a variable in step both ways: typing writes the variable, writing the
// variable changes the entry's text.
void bind(QLineEdit& entry, TextVariable& variable);
// A check box ticked exactly when the variable holds "1"; ticking writes "1" or "0".
void bind(QCheckBox& box, TextVariable& variable);

// A fixed, ordered set of named variables: the window's persistent settings.
class SettingsVariables {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  explicit SettingsVariables(const Entries& entries);
  SettingsVariables(const SettingsVariables&) = delete;
  SettingsVariables& operator=(const SettingsVariables&) = delete;

  // Throws std::out_of_range for a name that is not one of the set.
  TextVariable& operator[](std::string_view name);
  const TextVariable& operator[](std::string_view name) const;
  // Each name with its current text, in the order of construction.
  Entries entries() const;
  // Writes each entry's text into the variable of the same name; other names are ignored.
  void assign(const Entries& entries);

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TextVariable>>> variables_;
};

}  // namespace qor::ui
