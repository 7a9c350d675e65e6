#pragma once
// The text area of the log view: every line is kept (LogLines), only the lines in sight are laid
// out and drawn. It reads like a read-only plain-text editor: tagged lines in their colours, the
// test tool's output indented, a caret and a selection by mouse and keyboard, copy, scroll bars
// over all lines and the longest line, and the text for screen readers (log_text_accessible.hpp).

#include "ui/log_lines.hpp"
#include "ui/log_tags.hpp"

#include <QAbstractScrollArea>
#include <QString>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

class QTextLayout;

namespace qor::ui {

class LogTextArea final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  using Place = LogLines::Place;

  static constexpr int TVF_OUTPUT_INDENT = 50;
  // Space between the frame and the text, as a plain-text editor leaves.
  static constexpr int MARGIN = 4;

  explicit LogTextArea(QWidget* parent = nullptr);
  ~LogTextArea() override;

  // Appends each line of lines with its tag.
  void append_lines(const std::vector<std::pair<LogTag, std::string_view>>& lines);
  // The tag of line number paragraph (0 is the first).
  LogTag tag_of(int paragraph) const;
  // The number of lines.
  int line_count() const { return static_cast<int>(lines_.size()); }
  const LogLines& lines() const { return lines_; }

  // The lines joined by line feeds.
  QString toPlainText() const;
  // The text between two places, lines joined by line feeds.
  QString text_between(Place from, Place to) const;

  // The selection runs from the anchor to the caret; it is empty when both are at one place.
  Place anchor() const { return anchor_; }
  Place caret() const { return caret_; }
  void select(Place anchor, Place caret);
  void select_all();
  bool has_selection() const;
  QString selected_text() const;
  // The selection to the clipboard.
  void copy() const;

  // Places and positions in the viewport's coordinates.
  Place place_at(QPoint point) const;
  QRect rect_of(Place place) const;
  // Scrolls as little as needed to show a place.
  void ensure_visible(Place place);
  // Width of the widest line with its indent and the margins: what the horizontal scroll bar
  // lets the tester see.
  int content_width() const { return longest_width_ + 2 * MARGIN; }
  int line_height() const { return line_height_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString line_text(std::size_t index) const;
  int indent_of(std::size_t index) const;
  int top_of(std::size_t index) const;
  int text_left(std::size_t index) const;
  void lay_out(QTextLayout& layout, std::size_t index) const;
  qreal width_of(std::string_view line) const;
  void measure_font();
  void note_width(std::size_t index);
  void update_scroll_bars();
  int visible_lines() const;
  void move_caret(Place place, bool extend);
  bool move_by_key(QKeyEvent* event);
  void selection_changed();
  void to_selection_clipboard() const;

  LogLines lines_;
  Place anchor_;
  Place caret_;
  bool dragging_ = false;
  int line_height_ = 1;
  std::array<qreal, 128> ascii_advances_{};
  // The widest line's measure and its exact width with indent.
  qreal longest_measure_ = -1;
  int longest_width_ = 0;
};

}  // namespace qor::ui
