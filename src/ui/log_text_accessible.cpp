/*
 * Answers a screen reader's questions about the log by turning its int offsets into places (line
 * and column) for the text area, and the area's places back into offsets. place_of() and
 * offset_of() are the two directions, and unit_at() finds the character, word or line around an
 * offset for the reading methods. Nothing is cached here: caret, selection and text are read from
 * the area at each call. The factory installed by the area's constructor is what makes Qt create
 * these objects.
 */
#include "ui/log_text_accessible.hpp"

#include "ui/log_view.hpp"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace qor::ui {
namespace {

QAccessibleInterface* make_accessible(const QString& class_name, QObject* object) {
  auto* area = qobject_cast<LogTextArea*>(object);
  // Qt asks with the names of the classes an object inherits; answering just to LogTextArea's own
  // name leaves the rest to other factories.
  if (!area || class_name != QLatin1String(LogTextArea::staticMetaObject.className())) return nullptr;
  return new LogTextAccessible(area);
}

QString css_colour(const QColor& colour) {
  return QStringLiteral("rgb(%1,%2,%3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

}  // namespace

int accessible_offset(std::uint64_t position) {
  // 3,000,000,000 becomes 2,147,483,647, where a plain cast would turn it negative.
  return static_cast<int>(std::min<std::uint64_t>(position, std::numeric_limits<int>::max()));
}

void install_log_text_accessible() {
  // The static's initialiser runs once, however many areas are made, so the factory is not
  // registered twice.
  static const bool installed = [] {
    QAccessible::installFactory(make_accessible);
    return true;
  }();
  (void)installed;
}

LogTextAccessible::LogTextAccessible(LogTextArea* area) : QAccessibleWidget(area, QAccessible::EditableText) {
}

LogTextArea& LogTextAccessible::area() const {
  // The constructor takes nothing but a LogTextArea, which makes the downcast hold.
  return *static_cast<LogTextArea*>(widget());
}

void* LogTextAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The text interface is a second base with an address of its own, so the pointer must be
  // adjusted before it becomes a void*.
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogTextAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.readOnly = true;
  state.multiLine = true;
  state.selectableText = true;
  state.focusable = true;
  return state;
}

QString LogTextAccessible::text(QAccessible::Text type) const {
  if (type == QAccessible::Value) return area().toPlainText();
  return QAccessibleWidget::text(type);
}

LogTextAccessible::Place LogTextAccessible::place_of(int offset) const {
  return area().lines().place_of(static_cast<std::uint64_t>(std::max(0, offset)));
}

int LogTextAccessible::offset_of(Place place) const {
  // start_of() needs a line to look up, and an empty log has none.
  if (area().lines().empty()) return 0;
  return accessible_offset(area().lines().start_of(place.line) + place.column);
}

void LogTextAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  if (selectionIndex != 0 || !area().has_selection()) return;
  // The caret lies before the anchor after a selection made backwards, hence the min and max.
  const int anchor = offset_of(area().anchor());
  const int caret = offset_of(area().caret());
  *startOffset = std::min(anchor, caret);
  *endOffset = std::max(anchor, caret);
}

int LogTextAccessible::selectionCount() const {
  return area().has_selection() ? 1 : 0;
}

void LogTextAccessible::addSelection(int startOffset, int endOffset) {
  // The area holds a single selection, so this one replaces it.
  setSelection(0, startOffset, endOffset);
}

void LogTextAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex == 0) area().select(area().caret(), area().caret());
}

void LogTextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex == 0) area().select(place_of(startOffset), place_of(endOffset));
}

int LogTextAccessible::cursorPosition() const {
  return offset_of(area().caret());
}

void LogTextAccessible::setCursorPosition(int position) {
  const Place place = place_of(position);
  area().select(place, place);
  area().ensure_visible(place);
}

QString LogTextAccessible::text(int startOffset, int endOffset) const {
  if (startOffset < 0 || endOffset <= startOffset) return {};
  // With lines "ab" and "cd", 1 to 4 gives "b", the line feed and "c".
  return area().text_between(place_of(startOffset), place_of(endOffset));
}

int LogTextAccessible::characterCount() const {
  return accessible_offset(area().lines().text_length());
}

std::pair<int, int> LogTextAccessible::unit_at(int offset, QAccessible::TextBoundaryType type) const {
  const int count = characterCount();
  offset = std::clamp(offset, 0, count);
  if (type == QAccessible::NoBoundary || area().lines().empty()) return {0, count};
  const Place place = place_of(offset);
  // The huge column is cut to the line's length by text_between().
  const QString text = area().text_between({place.line, 0}, {place.line, std::numeric_limits<std::size_t>::max()});
  const int line_start = offset - static_cast<int>(place.column);
  if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary)
    return {line_start, line_start + static_cast<int>(text.size())};
  // The line feed at the end of a line is a character of its own.
  if (type == QAccessible::CharBoundary && static_cast<qsizetype>(place.column) == text.size())
    return {offset, std::min(offset + 1, count)};
  // Characters, words and sentences never reach beyond their line: they are found in a document
  // of the one line by the rules of Qt's own text widgets.
  QTextDocument line(text);
  QTextCursor cursor(&line);
  cursor.setPosition(static_cast<int>(place.column));
  // The boundaries count from the start of the one-line document, so line_start is added back.
  const auto [start, end] = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
  return {line_start + start, line_start + end};
}

QString LogTextAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                        int* endOffset) const {
  std::tie(*startOffset, *endOffset) = unit_at(offset, boundaryType);
  return text(*startOffset, *endOffset);
}

// Before and after are the units at the ends of the unit at offset, the way Qt's text widgets
// answer (after a line is that line again there, and so it is here).
QString LogTextAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                            int* endOffset) const {
  // The offset just before a unit lies in the one ahead of it; for a line that is the line feed
  // ending the previous line. The first unit has none ahead and is given again.
  const int start = unit_at(offset, boundaryType).first;
  return textAtOffset(start > 0 ? start - 1 : offset, boundaryType, startOffset, endOffset);
}

QString LogTextAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                           int* endOffset) const {
  return textAtOffset(unit_at(offset, boundaryType).second, boundaryType, startOffset, endOffset);
}

QRect LogTextAccessible::characterRect(int offset) const {
  const Place place = place_of(offset);
  QRect rect = area().rect_of(place);
  const QRect next = area().rect_of({place.line, place.column + 1});
  // The character reaches up to the next caret position: x of 10 and 18 make it 8 pixels wide. At
  // a line's end, or where text runs right to left, the one-pixel width stays.
  if (next.x() > rect.x()) rect.setRight(next.x() - 1);
  return QRect(area().viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int LogTextAccessible::offsetAtPoint(const QPoint& point) const {
  const QPoint local = area().viewport()->mapFromGlobal(point);
  // place_at() would give the nearest line for a point outside, so that case is ruled out first.
  if (!area().viewport()->rect().contains(local)) return -1;
  return offset_of(area().place_at(local));
}

void LogTextAccessible::scrollToSubstring(int startIndex, int endIndex) {
  // The start comes last so that it stays in view when the two do not fit together.
  area().ensure_visible(place_of(endIndex));
  area().ensure_visible(place_of(startIndex));
}

QString LogTextAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // A tag styles its whole line, so the attributes hold for the range of that line.
  std::tie(*startOffset, *endOffset) = unit_at(offset, QAccessible::LineBoundary);
  if (area().lines().empty()) return {};
  const QFont font = area().font();
  QString attributes = QStringLiteral("font-family:\"%1\";font-size:%2pt;").arg(font.family()).arg(font.pointSize());
  const TagStyle& style = style_of(area().lines().tag(place_of(offset).line));
  if (style.block.hasProperty(QTextFormat::BackgroundBrush))
    attributes += QStringLiteral("background-color:%1;").arg(css_colour(style.block.background().color()));
  if (style.text.hasProperty(QTextFormat::ForegroundBrush))
    attributes += QStringLiteral("color:%1;").arg(css_colour(style.text.foreground().color()));
  return attributes;
}

}  // namespace qor::ui
