#pragma once
// Asks for the name of the version to upload: suggested at first, and following the version
// name rules (suites/version_name.hpp), the last two of which the entry enforces as one types.

#include "ui/base_dialog.hpp"
#include "ui/message_label.hpp"

#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace qor::ui {

class ConstrainedEntry;

class UploadDialog final : public BaseDialog {
  Q_OBJECT

 public:
  UploadDialog(QWidget* parent, const std::vector<std::string>& existing_version_names,
               std::string suggested_version_name, std::optional<QString> title = std::nullopt);

  // The accepted name once the tester pressed Upload; none otherwise.
  std::optional<std::string> version_name;

  ConstrainedEntry* version_entry() const { return version_entry_; }
  QPushButton* upload_button() const { return upload_button_; }
  QString error_text() const;

 protected:
  QWidget* body(QWidget* frame) override;
  void buttonbox(QBoxLayout& row) override;
  bool validate() override;
  void apply() override;

 private:
  void on_version_changed();

  const std::vector<std::string> existing_version_names_;
  const std::string suggested_version_name_;
  ConstrainedEntry* version_entry_ = nullptr;
  MessageLabel* error_label_ = nullptr;
  QPushButton* upload_button_ = nullptr;
};

}  // namespace qor::ui
