/*
 * Shows a folder of changed files as a tree with one column. populate() empties the tree, lets
 * add_content() add the rows level by level by calling itself for each subfolder, and then fits
 * the column to the content. The three change pictures are loaded once, with the frame, and reused
 * for all rows.
 */
#include "ui/changed_files_frame.hpp"

#include "ui/data_files.hpp"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qor::ui {
namespace {

constexpr int VISIBLE_ROWS = 5;

}  // namespace

// load_image() throws DataFileError for a picture it cannot load, so a frame exists only with all
// three.
ChangedFilesFrame::ChangedFilesFrame(QWidget* master)
    : QFrame(master),
      tree_(new QTreeWidget(this)),
      added_image_(load_image("resources/file-added.png")),
      modified_image_(load_image("resources/file-modified.png")),
      deleted_image_(load_image("resources/file-deleted.png")) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree_);
  tree_->setAccessibleName(tr("Delta files"));
  tree_->setColumnCount(1);
  tree_->setHeaderLabels({tr("Delta files")});
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A row must fit the taller of text and picture: with a text height of 16 and a picture height
  // of 20 it counts 24, so five rows need 120 pixels besides header and border.
  const int row_height = std::max(fontMetrics().height(), added_image_.height()) + 4;
  tree_->setMinimumHeight(tree_->header()->sizeHint().height() + VISIBLE_ROWS * row_height + 2 * tree_->frameWidth());
}

// Null for an unknown kind, whose row then has no picture. Otherwise the pointer refers to a
// member and is valid as long as the frame.
const QPixmap* ChangedFilesFrame::image_for(const std::string& change_kind) const {
  if (change_kind == "added") return &added_image_;
  if (change_kind == "modified") return &modified_image_;
  if (change_kind == "deleted") return &deleted_image_;
  return nullptr;
}

void ChangedFilesFrame::add_content(const suites::Folder& folder, QTreeWidgetItem* parent) {
  // A null parent means the top level. Either way the new row belongs to the tree at once, which
  // setExpanded() below needs in order to have an effect.
  const auto new_row = [&] { return parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_); };
  for (const auto& [file_name, change_kind] : folder.get_files()) {
    auto* row = new_row();
    row->setText(0, QString::fromStdString(file_name));
    if (const auto* image = image_for(change_kind)) row->setIcon(0, *image);
  }
  for (const suites::Folder* subfolder : folder.get_folders()) {
    auto* row = new_row();
    row->setText(0, QString::fromStdString(subfolder->name));
    add_content(*subfolder, row);
    row->setExpanded(true);
  }
}

void ChangedFilesFrame::populate(const suites::Folder& folder) {
  // Deletes the old rows, so no pointer to one may be used after this.
  tree_->clear();
  add_content(folder, nullptr);
  // The column is as wide as its longest row, so long paths scroll sideways instead of being cut.
  tree_->header()->setMinimumSectionSize(0);
  const QAbstractItemView* view = tree_;  // QTreeView keeps its override out of reach
  tree_->header()->setMinimumSectionSize(view->sizeHintForColumn(0));
}

}  // namespace qor::ui
