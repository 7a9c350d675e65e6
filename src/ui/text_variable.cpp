/*
 * Holds observable texts and ties widgets to them. A widget's change goes through set, which emits
 * changed, which in turn writes to the bound widgets; the loop ends because set ignores an equal
 * text and the widgets are written only when they differ. The named settings are a plain list of
 * such variables, searched from the front.
 */
#include "ui/text_variable.hpp"

#include <QCheckBox>
#include <QLineEdit>

#include <stdexcept>

namespace qor::ui {

TextVariable::TextVariable(QString value, QObject* parent) : QObject(parent), value_(std::move(value)) {
}

void TextVariable::set(const QString& value) {
  if (value == value_) return;
  value_ = value;
  emit changed(value_);
}

void bind(QLineEdit& entry, TextVariable& variable) {
  entry.setText(variable.get());
  // textEdited fires for typing but not for setText, so a text written by the variable does not
  // come back here.
  QObject::connect(&entry, &QLineEdit::textEdited, &variable, [&variable](const QString& text) { variable.set(text); });
  QObject::connect(&variable, &TextVariable::changed, &entry, [&entry](const QString& text) {
    // setText moves the cursor to the end, so an equal text is skipped to leave the cursor alone
    // while someone types.
    if (entry.text() != text) entry.setText(text);
  });
}

void bind(QCheckBox& box, TextVariable& variable) {
  box.setChecked(variable.get() == "1");
  QObject::connect(&box, &QCheckBox::toggled, &variable,
                   [&variable](bool checked) { variable.set(QStringLiteral("%1").arg(checked ? 1 : 0)); });
  QObject::connect(&variable, &TextVariable::changed, &box, [&box](const QString& text) {
    if (box.isChecked() != (text == "1")) box.setChecked(text == "1");
  });
}

SettingsVariables::SettingsVariables(const Entries& entries) {
  for (const auto& [name, value] : entries) {
    // Each variable is its own heap object, so references captured by bind stay valid when the
    // vector moves its elements.
    variables_.emplace_back(name, std::make_unique<TextVariable>(QString::fromStdString(value)));
  }
}

TextVariable& SettingsVariables::operator[](std::string_view name) {
  // Shares the const look-up; const can be cast away because this overload runs on a non-const
  // object only.
  return const_cast<TextVariable&>(static_cast<const SettingsVariables&>(*this)[name]);
}

const TextVariable& SettingsVariables::operator[](std::string_view name) const {
  for (const auto& [key, variable] : variables_) {
    if (key == name) return *variable;
  }
  throw std::out_of_range("not a setting of the window: " + std::string(name));
}

SettingsVariables::Entries SettingsVariables::entries() const {
  Entries result;
  result.reserve(variables_.size());
  for (const auto& [key, variable] : variables_) result.emplace_back(key, variable->str());
  return result;
}

void SettingsVariables::assign(const Entries& entries) {
  for (const auto& [name, value] : entries) {
    for (auto& [key, variable] : variables_) {
      // Listeners hear of each value at once, while later entries still hold their old text.
      if (key == name) variable->set(value);
    }
  }
}

}  // namespace qor::ui
