#pragma once
// The live log of the main frame ("Log output"): every 200 ms the log queue is drained and its
// records are appended to a text area, the lines that matter to a tester coloured by the tags of
// log_tags.hpp. A burst of records is written in slices, so that the window keeps answering
// while a hundred thousand lines go in.

#include "base/log_queue.hpp"
#include "ui/log_tags.hpp"
#include "ui/log_text_area.hpp"

#include <QGroupBox>
#include <QTextFormat>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qor::ui {

// The look of a tag: the background of its lines and the format of their text.
struct TagStyle {
  QTextBlockFormat block;
  QTextCharFormat text;
};
const TagStyle& style_of(LogTag tag);

class LogView final : public QGroupBox {
  Q_OBJECT

 public:
  // show_debug: whether debug records are shown, asked at each poll (the last Start's "Extra
  // debug messages"). The first poll comes log_check_period after construction.
  LogView(std::shared_ptr<log::LogQueue> queue, std::function<bool()> show_debug, int borderwidth = 2,
          std::chrono::milliseconds log_check_period = std::chrono::milliseconds(200), QWidget* parent = nullptr);

  // Drains the queue and writes what is shown; the next poll follows log_check_period after the
  // last line of this one has been written.
  void periodicLogWrite();
  // Appends the lines of one record (the record's text is trimmed, blank lines are skipped);
  // nothing when the view is not on screen.
  void writeToLog(std::string_view message);

  LogTextArea& text_area() { return *text_; }
  // True while records taken from the queue are still being written.
  bool writing() const { return !pending_.empty(); }

 signals:
  // All records taken from the queue so far have been written (or dropped).
  void caught_up();

 private:
  void write_pending();
  bool on_screen() const;
  void write_messages(std::deque<std::string>& messages, std::chrono::steady_clock::time_point deadline);

  std::shared_ptr<log::LogQueue> queue_;
  std::function<bool()> show_debug_;
  std::chrono::milliseconds period_;
  LogTextArea* text_;
  QTimer poll_timer_;
  QTimer slice_timer_;
  std::deque<std::string> pending_;
  // Bytes of the records taken from the queue since memory was last handed back.
  std::size_t taken_bytes_ = 0;
};

}  // namespace qor::ui
