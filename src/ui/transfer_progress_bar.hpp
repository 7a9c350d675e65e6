#pragma once
// A bar and a line of text showing how far the running download or upload has got; hidden while
// nothing is transferred. It reads the transfer's progress every 100 ms.

#include "suites/transfer_progress.hpp"
#include "ui/message_label.hpp"

#include <QTimer>
#include <QWidget>

#include <memory>

class QProgressBar;

namespace qor::ui {

class TransferProgressBar final : public QWidget {
  Q_OBJECT

 public:
  explicit TransferProgressBar(QWidget* parent);

  // Shows this transfer (in place of any other).
  void show_transfer(std::shared_ptr<const suites::TransferProgress> progress);
  // Hides the bar when it shows this transfer.
  void end_transfer(const suites::TransferProgress& progress);

  QProgressBar* bar() const { return bar_; }
  MessageLabel* label() const { return label_; }

 private:
  void refresh();

  QProgressBar* bar_;
  MessageLabel* label_;
  QTimer timer_;
  std::shared_ptr<const suites::TransferProgress> progress_;
};

}  // namespace qor::ui
