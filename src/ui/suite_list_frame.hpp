#pragma once
// The list of suites: one row per suite with its state picture, state, local version and the
// latest remote version's name, creation time and author. At most one row is selected; every
// change of the selection (also to none) is reported with the selected suite's name.

#include "suites/suite_records.hpp"

#include <QFrame>
#include <QPixmap>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTreeWidget;

namespace qor::ui {

class SuiteListFrame final : public QFrame {
  Q_OBJECT

 public:
  using SelectionCallback = std::function<void(const std::optional<std::string>& suite_name)>;

  SuiteListFrame(SelectionCallback suite_selected_callback, QWidget* master);

  // Replaces every row by one row per suite, in the given order.
  void populate(const std::vector<suites::Suite>& suites);
  // The selected row's suite name, or none.
  std::optional<std::string> get_current_suite() const;

  QTreeWidget* tree() const { return tree_; }

 private:
  const QPixmap& image_for(suites::Suite::State state) const;

  SelectionCallback suite_selected_callback_;
  QTreeWidget* tree_;
  QPixmap missing_image_;
  QPixmap out_of_date_image_;
  QPixmap up_to_date_image_;
};

}  // namespace qor::ui
