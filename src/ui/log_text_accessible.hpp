#pragma once
// The log's text area as assistive technology sees it: a multi-line read-only text whose
// characters, words and lines a screen reader reads as it reads a plain-text editor's, and
// whose caret and selection are the area's own.

#include "ui/log_text_area.hpp"

#include <QAccessibleWidget>

#include <cstdint>

namespace qor::ui {

class LogTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit LogTextAccessible(LogTextArea* area);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text type) const override;

  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

 private:
  using Place = LogTextArea::Place;

  LogTextArea& area() const;
  Place place_of(int offset) const;
  int offset_of(Place place) const;
  // The unit of text of the given kind that holds offset, as [start, end).
  std::pair<int, int> unit_at(int offset, QAccessible::TextBoundaryType type) const;
};

// A position of the joined text as the accessibility interface counts (an int; a log longer than
// that is read up to there).
int accessible_offset(std::uint64_t position);

// Makes Qt's accessibility ask LogTextAccessible for every LogTextArea (once per process).
void install_log_text_accessible();

}  // namespace qor::ui
