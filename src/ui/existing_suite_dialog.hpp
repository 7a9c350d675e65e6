#pragma once
// Asks before a download over a suite that exists on the local disk: Download or Cancel, and
// whether the local changes are to be replaced.

#include "ui/base_dialog.hpp"

class QCheckBox;

namespace qor::ui {

class ExistingSuiteDialog final : public BaseDialog {
  Q_OBJECT

 public:
  explicit ExistingSuiteDialog(QWidget* parent, std::optional<QString> title = std::nullopt,
                               bool is_overwrite_local_changes = false);

  bool should_download() const { return is_download_; }
  bool should_overwrite_local_changes() const;

  QCheckBox* overwrite_check_box() const { return overwrite_; }

 protected:
  QWidget* body(QWidget* frame) override;
  void buttonbox(QBoxLayout& row) override;
  void apply() override { is_download_ = true; }

 private:
  const bool initially_overwrite_;
  QCheckBox* overwrite_ = nullptr;
  bool is_download_ = false;
};

}  // namespace qor::ui
