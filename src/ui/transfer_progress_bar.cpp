/*
 * Shows a transfer by polling a shared progress object on a timer. show_transfer stores the object
 * and starts the timer, refresh turns a snapshot into text and bar, and end_transfer undoes this.
 */
#include "ui/transfer_progress_bar.hpp"

#include <QHBoxLayout>
#include "ui/message_label.hpp"

#include <QProgressBar>

namespace qor::ui {

TransferProgressBar::TransferProgressBar(QWidget* parent)
    : QWidget(parent), bar_(new QProgressBar(this)), label_(new MessageLabel(tr("Transfer"), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_, 1);
  layout->addWidget(bar_);
  label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bar_->setAccessibleName(tr("Transfer progress"));
  bar_->setFixedWidth(240);
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &TransferProgressBar::refresh);
  hide();
}

void TransferProgressBar::show_transfer(std::shared_ptr<const suites::TransferProgress> progress) {
  progress_ = std::move(progress);
  // Filled before it is shown, so the previous transfer's text does not stay until the first tick.
  refresh();
  show();
  timer_.start();
}

void TransferProgressBar::end_transfer(const suites::TransferProgress& progress) {
  // Compared by address: a transfer that ends after another took its place must not hide the newer
  // one.
  if (progress_.get() != &progress) return;
  timer_.stop();
  progress_.reset();
  hide();
}

void TransferProgressBar::refresh() {
  if (!progress_) return;
  // Text and bar come from one snapshot, so they agree with each other.
  const auto snapshot = progress_->snapshot();
  label_->show_message(QString::fromStdString(suites::describe(snapshot)));
  if (snapshot.kind == suites::TransferProgress::Kind::upload || snapshot.total_files == 0) {
    // An upload reports no steps, and a download has nothing to count yet: the bar only moves.
    bar_->setRange(0, 0);
    return;
  }
  // Also ends the busy state of the range 0 to 0; 3 of 12 files reads "3 / 12".
  bar_->setRange(0, snapshot.total_files);
  bar_->setValue(snapshot.files_done);
  bar_->setFormat(QStringLiteral("%v / %m"));
}

}  // namespace qor::ui
