/*
 * Shows suites as rows of a single-selection tree and reports the selected suite's name, or none,
 * through one callback. Both a click and a refill that drops a selection end in that callback.
 * Each row carries its suite's name as hidden data, which get_current_suite reads back, so no
 * separate list of suites has to be kept in step with the rows.
 */
#include "ui/suite_list_frame.hpp"

#include "ui/data_files.hpp"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qor::ui {
namespace {

// Holds the name as its original bytes, so the name handed back equals suite.name exactly, even
// where converting to QString for display would alter it.
constexpr int NAME_ROLE = Qt::UserRole;
// The list shows this many rows before it scrolls.
constexpr int VISIBLE_ROWS = 10;

QString text_of(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

SuiteListFrame::SuiteListFrame(SelectionCallback suite_selected_callback, QWidget* master)
    : QFrame(master),
      suite_selected_callback_(std::move(suite_selected_callback)),
      tree_(new QTreeWidget(this)),
      missing_image_(load_image("resources/suite-missing.png")),
      out_of_date_image_(load_image("resources/suite-out-of-date.png")),
      up_to_date_image_(load_image("resources/suite-up-to-date.png")) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree_);
  tree_->setAccessibleName(tr("Suites"));
  tree_->setColumnCount(6);
  tree_->setHeaderLabels({tr("Suite"), tr("State"), tr("Local Version"), tr("Remote Version"),
                          tr("Remote Version Created At"), tr("Remote Version Author")});
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tree_->header()->setStretchLastSection(true);
  tree_->setRootIsDecorated(false);
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setColumnWidth(0, 300);
  tree_->setColumnWidth(1, 140);
  tree_->setColumnWidth(2, 130);
  tree_->setColumnWidth(3, 130);
  tree_->setColumnWidth(4, 220);
  // A row is as high as the taller of text and icon, plus 4: with a 16 pixel font and a 12 pixel
  // icon that is 20, so ten rows take 200 besides the header and the frame.
  const int row_height = std::max(fontMetrics().height(), missing_image_.height()) + 4;
  tree_->setFixedHeight(tree_->header()->sizeHint().height() + VISIBLE_ROWS * row_height + 2 * tree_->frameWidth());
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { suite_selected_callback_(get_current_suite()); });
}

// Both missing states leave the switch and share one icon; the text in the State column tells them
// apart.
const QPixmap& SuiteListFrame::image_for(suites::Suite::State state) const {
  switch (state) {
    case suites::Suite::OUT_OF_DATE: return out_of_date_image_;
    case suites::Suite::UP_TO_DATE: return up_to_date_image_;
    case suites::Suite::MISSING_FROM_LOCAL:
    case suites::Suite::MISSING_FROM_REMOTE: break;
  }
  return missing_image_;
}

void SuiteListFrame::populate(const std::vector<suites::Suite>& suites) {
  // Must be read before clear(), which removes the selection.
  const bool had_selection = !tree_->selectedItems().isEmpty();
  {
    // One report of the change to no selection, not one per removed row.
    const QSignalBlocker quiet(tree_);
    tree_->clear();
    for (const auto& suite : suites) {
      auto* item = new QTreeWidgetItem(tree_);
      item->setText(0, text_of(suite.name));
      item->setIcon(0, image_for(suite.state()));
      item->setText(1, text_of(suite.state_text()));
      item->setText(2, text_of(suite.local_version_name()));
      item->setText(3, text_of(suite.remote_version_name()));
      item->setText(4, text_of(suite.remote_version_created_at()));
      item->setText(5, text_of(suite.remote_version_author()));
      item->setData(0, NAME_ROLE, QByteArray::fromStdString(suite.name));
    }
  }
  // Runs after the blocker's scope, once the new rows are in place. If nothing was selected
  // before, nothing has changed and no report is made.
  if (had_selection) suite_selected_callback_(std::nullopt);
}

std::optional<std::string> SuiteListFrame::get_current_suite() const {
  const auto selected = tree_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return selected.front()->data(0, NAME_ROLE).toByteArray().toStdString();
}

}  // namespace qor::ui
