#pragma once
// The tree of a suite's changed files: at each level first the files, sorted by name, each with
// the picture of its change, then the folders, sorted by name and shown open.

#include "suites/suite_records.hpp"

#include <QFrame>
#include <QPixmap>

class QTreeWidget;
class QTreeWidgetItem;

namespace qor::ui {

class ChangedFilesFrame final : public QFrame {
  Q_OBJECT

 public:
  explicit ChangedFilesFrame(QWidget* master);

  // Replaces the tree's content by the folder's (the folder itself is not shown).
  void populate(const suites::Folder& folder);

  QTreeWidget* tree() const { return tree_; }

 private:
  void add_content(const suites::Folder& folder, QTreeWidgetItem* parent);
  const QPixmap* image_for(const std::string& change_kind) const;

  QTreeWidget* tree_;
  QPixmap added_image_;
  QPixmap modified_image_;
  QPixmap deleted_image_;
};

}  // namespace qor::ui
