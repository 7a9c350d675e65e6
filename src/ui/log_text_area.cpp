/*
 * Shows a growing log one row per line, without wrapping, and lets the user select and copy from
 * it. append_lines() stores and measures new lines, then refreshes the scroll ranges; painting and
 * hit testing lay out a line's text afresh when they need it. Keys and mouse turn into a Place
 * that move_caret() or select() stores in caret_ and anchor_, equal when nothing is selected, and
 * both report the change to assistive technology. The vertical scroll value is the index of the
 * top line, the horizontal one counts pixels.
 */
#include "ui/log_text_area.hpp"

#include "base/text.hpp"
#include "ui/log_text_accessible.hpp"
#include "ui/log_view.hpp"
#include "ui/qt_text.hpp"

#include <qdrawutil.h>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace qor::ui {
namespace {

using Place = LogTextArea::Place;

// Compares by line, then by column. Equal places are not before each other either way, which is
// how has_selection() knows an empty selection.
bool before(Place a, Place b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// How a key moves the caret.
enum class Move {
  nextLine,
  previousLine,
  nextChar,
  previousChar,
  lineStart,
  lineEnd,
  start,
  end,
  nextPage,
  previousPage
};

// One row of the key table: move drops the selection and select extends it, both to the same
// target.
struct KeyMove {
  QKeySequence::StandardKey move;
  QKeySequence::StandardKey select;
  Move where;
};

constexpr KeyMove KEY_MOVES[] = {
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Move::nextLine},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Move::previousLine},
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Move::nextChar},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Move::previousChar},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Move::lineStart},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Move::lineEnd},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Move::start},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Move::end},
    {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Move::nextPage},
    {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Move::previousPage},
};

}  // namespace

LogTextArea::LogTextArea(QWidget* parent) : QAbstractScrollArea(parent) {
  install_log_text_accessible();
  setObjectName("log");
  setAccessibleName(tr("Log output"));
  // The log is a record of what happened: it can be read, selected and copied, not edited.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // visible_lines() divides by the height measured here, so the scroll bars are updated after it.
  measure_font();
  setMinimumHeight(fontMetrics().lineSpacing() * 5 + 2 * frameWidth());
  update_scroll_bars();
}

LogTextArea::~LogTextArea() = default;

void LogTextArea::append_lines(const std::vector<std::pair<LogTag, std::string_view>>& lines) {
  if (lines.empty()) return;
  const bool tell = QAccessible::isActive();
  // Taken before the loop, as the insertion is reported at the old end of the text.
  const std::uint64_t inserted_at = lines_.text_length();
  for (const auto& [tag, line] : lines) {
    // LogLines counts units on the assumption of valid UTF-8; on anything else its positions would
    // drift from the text shown.
    if (text::is_valid_utf8(line)) {
      lines_.append(tag, line);
    } else {
      lines_.append(tag, text::utf8_sanitize(line));
    }
    note_width(lines_.size() - 1);
  }
  update_scroll_bars();
  viewport()->update();
  if (tell) {
    const auto first = static_cast<std::size_t>(lines_.size() - lines.size());
    const Place end{lines_.size() - 1, static_cast<std::size_t>(line_text(lines_.size() - 1).size())};
    QString text = text_between({first, 0}, end);
    // Joining puts a line feed before a new line once another precedes it: "ef" after "ab" and
    // "cd" is reported at position 5 as a line feed and "ef".
    if (first > 0) text.prepend('\n');
    QAccessibleTextInsertEvent event(this, accessible_offset(inserted_at), text);
    QAccessible::updateAccessibility(&event);
  }
}

LogTag LogTextArea::tag_of(int paragraph) const {
  if (paragraph < 0 || static_cast<std::size_t>(paragraph) >= lines_.size()) return LogTag::none;
  return lines_.tag(static_cast<std::size_t>(paragraph));
}

QString LogTextArea::line_text(std::size_t index) const {
  return qt_text(lines_.line(index));
}

QString LogTextArea::toPlainText() const {
  if (lines_.empty()) return {};
  return text_between({0, 0}, {lines_.size() - 1, utf16_length(lines_.line(lines_.size() - 1))});
}

QString LogTextArea::text_between(Place from, Place to) const {
  if (lines_.empty() || !before(from, to)) return {};
  to.line = std::min(to.line, lines_.size() - 1);
  QString text;
  text.reserve(static_cast<qsizetype>(lines_.start_of(to.line) - lines_.start_of(from.line) + to.column));
  for (std::size_t i = from.line; i <= to.line; ++i) {
    const QString line = line_text(i);
    // Columns past the end of a line are cut to its length, so a caller can pass a huge one to
    // mean the whole line.
    const qsizetype begin = i == from.line ? std::min<qsizetype>(line.size(), from.column) : 0;
    const qsizetype end = i == to.line ? std::min<qsizetype>(line.size(), to.column) : line.size();
    text += QStringView(line).mid(begin, end - begin);
    if (i != to.line) text += '\n';
  }
  return text;
}

// Takes the places as they are and does not scroll; a caller that wants the caret in view follows
// up with ensure_visible().
void LogTextArea::select(Place anchor, Place caret) {
  anchor_ = anchor;
  caret_ = caret;
  selection_changed();
  viewport()->update();
}

void LogTextArea::select_all() {
  if (lines_.empty()) return;
  const std::size_t last = lines_.size() - 1;
  select({0, 0}, {last, utf16_length(lines_.line(last))});
}

bool LogTextArea::has_selection() const {
  return before(anchor_, caret_) || before(caret_, anchor_);
}

QString LogTextArea::selected_text() const {
  return before(anchor_, caret_) ? text_between(anchor_, caret_) : text_between(caret_, anchor_);
}

void LogTextArea::copy() const {
  if (has_selection()) QGuiApplication::clipboard()->setText(selected_text());
}

void LogTextArea::to_selection_clipboard() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Checked so that a click without a drag leaves the selection clipboard as it was; some
  // platforms have no such clipboard at all.
  if (clipboard->supportsSelection() && has_selection()) clipboard->setText(selected_text(), QClipboard::Selection);
}

int LogTextArea::indent_of(std::size_t index) const {
  return lines_.tag(index) == LogTag::tvfOutput ? TVF_OUTPUT_INDENT : 0;
}

int LogTextArea::top_of(std::size_t index) const {
  const auto first = static_cast<long>(verticalScrollBar()->value());
  return MARGIN + static_cast<int>(static_cast<long>(index) - first) * line_height_;
}

int LogTextArea::text_left(std::size_t index) const {
  return MARGIN + indent_of(index) - horizontalScrollBar()->value();
}

// Makes exactly one layout line, which the callers read as lineAt(0). The tag's text format is
// part of the layout because it can change the width of the text.
void LogTextArea::lay_out(QTextLayout& layout, std::size_t index) const {
  const QString text = line_text(index);
  layout.setText(text);
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  const QTextCharFormat& format = style_of(lines_.tag(index)).text;
  if (!format.properties().isEmpty()) layout.setFormats({{0, static_cast<int>(text.size()), format}});
  layout.beginLayout();
  layout.createLine().setPosition(QPointF(0, 0));
  layout.endLayout();
}

qreal LogTextArea::width_of(std::string_view line) const {
  // Most lines are printable ASCII: their width is the sum of their characters' advances, which
  // keeps a burst of appends cheap. The others are laid out.
  qreal width = 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // One byte outside the range abandons the sum: control characters such as tabs have no fixed
    // advance, and UTF-8 bytes are not characters.
    if (byte < 0x20 || byte >= 0x80) {
      QTextLayout layout(qt_text(line), font());
      QTextOption option;
      option.setWrapMode(QTextOption::NoWrap);
      layout.setTextOption(option);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      return layout.lineAt(0).naturalTextWidth();
    }
    width += ascii_advances_[byte];
  }
  return width;
}

// Keeps track of the widest line. The first measure leaves out the tag's text format and serves to
// compare; a line that beats the record is then laid out in its style for the real width. With
// measures of 300, 280 and 310, the second needs no styled layout.
void LogTextArea::note_width(std::size_t index) {
  const qreal measure = width_of(lines_.line(index)) + indent_of(index);
  if (measure <= longest_measure_) return;
  longest_measure_ = measure;
  QTextLayout layout;
  lay_out(layout, index);
  longest_width_ = static_cast<int>(std::ceil(layout.lineAt(0).naturalTextWidth())) + indent_of(index);
}

void LogTextArea::measure_font() {
  const QFontMetricsF metrics(font());
  for (std::size_t c = 0x20; c < ascii_advances_.size(); ++c)
    ascii_advances_[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
  // A laid-out sample gives the height that the text layout really uses for a row in this font.
  QTextLayout probe(QStringLiteral("X"), font());
  probe.beginLayout();
  const QTextLine line = probe.createLine();
  probe.endLayout();
  // Rounded up so that rows do not overlap, and at least 1 because it is a divisor.
  line_height_ = std::max(1, static_cast<int>(std::ceil(line.height())));
  // Below zero, so that even an empty line sets a record; the loop then measures the whole log
  // again, which takes time in a long one.
  longest_measure_ = -1;
  longest_width_ = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) note_width(i);
}

int LogTextArea::visible_lines() const {
  // Counts the rows that fit entirely: 105 pixels below the margin hold five rows of 20. One is
  // the least, so paging still moves in a tiny window.
  return std::max(1, (viewport()->height() - MARGIN) / line_height_);
}

void LogTextArea::update_scroll_bars() {
  const int visible = visible_lines();
  QScrollBar* vertical = verticalScrollBar();
  // The last value puts the final line at the bottom: 100 lines with 5 visible scroll up to 95.
  vertical->setRange(0, std::max(0, line_count() - visible));
  vertical->setPageStep(visible);
  vertical->setSingleStep(1);
  QScrollBar* horizontal = horizontalScrollBar();
  const int width = viewport()->width();
  horizontal->setRange(0, std::max(0, content_width() - width));
  horizontal->setPageStep(width);
  horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
}

void LogTextArea::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  const QPalette& colours = palette();
  painter.setPen(colours.color(QPalette::Text));
  // A selection dragged backwards has the caret first, and the row tests below need from to
  // precede to.
  const Place from = before(caret_, anchor_) ? caret_ : anchor_;
  const Place to = before(caret_, anchor_) ? anchor_ : caret_;
  const bool selection = has_selection();
  QTextCharFormat selected;
  selected.setBackground(colours.brush(QPalette::Highlight));
  selected.setForeground(colours.brush(QPalette::HighlightedText));
  for (auto i = static_cast<std::size_t>(verticalScrollBar()->value()); i < lines_.size(); ++i) {
    const int top = top_of(i);
    if (top > area.bottom()) break;
    const QBrush background = style_of(lines_.tag(i)).block.background();
    if (background.style() != Qt::NoBrush)
      painter.fillRect(QRect(0, top, viewport()->width(), line_height_), background);
    QTextLayout layout;
    lay_out(layout, i);
    QList<QTextLayout::FormatRange> ranges;
    if (selection && from.line <= i && i <= to.line) {
      const auto begin = static_cast<int>(i == from.line ? from.column : 0);
      const auto end = static_cast<int>(i == to.line ? to.column : layout.text().size());
      ranges.append({begin, end - begin, selected});
    }
    const int left = text_left(i);
    layout.draw(&painter, QPointF(left, top), ranges);
    // The tool's output stands out in raised relief, from its indent to the right edge.
    if (lines_.tag(i) == LogTag::tvfOutput)
      qDrawShadePanel(&painter, QRect(left, top, viewport()->width() - left, line_height_), colours, false, 1);
    // A selection that goes on to the next line shows its line feed as a blank's width.
    if (selection && from.line <= i && i < to.line) {
      const qreal x = left + layout.lineAt(0).naturalTextWidth();
      painter.fillRect(QRectF(x, top, fontMetrics().horizontalAdvance(' '), line_height_), selected.background());
    }
  }
  if (hasFocus() && !lines_.empty()) painter.fillRect(rect_of(caret_), colours.text());
}

void LogTextArea::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  update_scroll_bars();
}

void LogTextArea::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The stored row height and widths belong to the old font and must be replaced before the
    // scroll ranges are worked out again.
    measure_font();
    update_scroll_bars();
    viewport()->update();
  }
}

Place LogTextArea::place_at(QPoint point) const {
  if (lines_.empty()) return {};
  // floor() matters above the margin: 5 pixels above it with rows of 20 gives -0.25 and so the
  // line before the top one, where integer division would give 0. A drag past the upper edge
  // scrolls up this way.
  const long offset = static_cast<long>(std::floor(static_cast<double>(point.y() - MARGIN) / line_height_));
  const long line = std::clamp(verticalScrollBar()->value() + offset, 0L, static_cast<long>(lines_.size()) - 1);
  const auto index = static_cast<std::size_t>(line);
  QTextLayout layout;
  lay_out(layout, index);
  const int column = layout.lineAt(0).xToCursor(point.x() - text_left(index));
  return {index, static_cast<std::size_t>(std::max(0, column))};
}

// The one-pixel-wide box of the caret in viewport coordinates. It lies outside the viewport for a
// place scrolled out of view, and ensure_visible() relies on that.
QRect LogTextArea::rect_of(Place place) const {
  if (lines_.empty()) return QRect(MARGIN, MARGIN, 1, line_height_);
  const std::size_t line = std::min(place.line, lines_.size() - 1);
  QTextLayout layout;
  lay_out(layout, line);
  const qreal x = layout.lineAt(0).cursorToX(static_cast<int>(place.column));
  return QRect(text_left(line) + static_cast<int>(x), top_of(line), 1, line_height_);
}

void LogTextArea::ensure_visible(Place place) {
  QScrollBar* vertical = verticalScrollBar();
  const auto line = static_cast<int>(place.line);
  if (line < vertical->value()) vertical->setValue(line);
  if (line >= vertical->value() + visible_lines()) vertical->setValue(line - visible_lines() + 1);
  QScrollBar* horizontal = horizontalScrollBar();
  const int x = rect_of(place).x();
  const int width = viewport()->width();
  // Goes a quarter of the width beyond the edge, so that the next few caret steps need no
  // scrolling.
  if (x < MARGIN) horizontal->setValue(horizontal->value() + x - MARGIN - width / 4);
  if (x > width - MARGIN) horizontal->setValue(horizontal->value() + x - width + MARGIN + width / 4);
}

// Extending leaves anchor_ where the selection began; otherwise both ends meet at the caret and
// the selection is gone.
void LogTextArea::move_caret(Place place, bool extend) {
  caret_ = place;
  if (!extend) anchor_ = place;
  ensure_visible(caret_);
  selection_changed();
  viewport()->update();
}

bool LogTextArea::move_by_key(QKeyEvent* event) {
  const auto found = std::find_if(std::begin(KEY_MOVES), std::end(KEY_MOVES),
                                  [&](const KeyMove& k) { return event->matches(k.move) || event->matches(k.select); });
  if (found == std::end(KEY_MOVES) || lines_.empty()) return false;
  const bool extend = event->matches(found->select);
  const std::size_t last = lines_.size() - 1;
  const QString text = line_text(caret_.line);
  const auto length = static_cast<std::size_t>(text.size());
  // Goes straight up or down by pixels, since columns do not line up across indents and
  // proportional fonts. The x is taken from the caret each time, so a short line on the way pulls
  // it in for good.
  const auto same_x_on = [&](long line) {
    const auto index = static_cast<std::size_t>(std::clamp(line, 0L, static_cast<long>(last)));
    QPoint point = rect_of(caret_).topLeft();
    point.setY(top_of(index));
    return place_at(point);
  };
  const long line = static_cast<long>(caret_.line);
  Place to = caret_;
  switch (found->where) {
    case Move::nextLine: to = same_x_on(line + 1); break;
    case Move::previousLine: to = same_x_on(line - 1); break;
    case Move::nextPage: to = same_x_on(line + visible_lines()); break;
    case Move::previousPage: to = same_x_on(line - visible_lines()); break;
    case Move::lineStart: to.column = 0; break;
    case Move::lineEnd: to.column = length; break;
    case Move::start: to = {0, 0}; break;
    case Move::end: to = {last, utf16_length(lines_.line(last))}; break;
    case Move::nextChar:
      if (caret_.column < length) {
        // A surrogate pair is one character in two units, and a caret between them would let a
        // selection cut it in half.
        const bool pair = text[caret_.column].isHighSurrogate() && caret_.column + 1 < length;
        to.column += pair ? 2 : 1;
      } else if (caret_.line < last) {
        to = {caret_.line + 1, 0};
      }
      break;
    case Move::previousChar:
      if (caret_.column > 0) {
        const bool pair = caret_.column >= 2 && text[caret_.column - 1].isLowSurrogate();
        to.column -= pair ? 2 : 1;
      } else if (caret_.line > 0) {
        to = {caret_.line - 1, utf16_length(lines_.line(caret_.line - 1))};
      }
      break;
  }
  move_caret(to, extend);
  return true;
}

void LogTextArea::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    select_all();
  } else if (!move_by_key(event)) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

void LogTextArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  dragging_ = true;
  move_caret(place_at(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LogTextArea::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
  move_caret(place_at(event->position().toPoint()), true);
}

void LogTextArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return QAbstractScrollArea::mouseReleaseEvent(event);
  dragging_ = false;
  // Offered once the drag has ended rather than on each move, which would copy the text again and
  // again.
  to_selection_clipboard();
}

void LogTextArea::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || lines_.empty()) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  // The word under the pointer, as an editor selects it.
  const Place at = place_at(event->position().toPoint());
  const QString text = line_text(at.line);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(static_cast<qsizetype>(at.column));
  // In "disk full", column 6 goes back to 5 and on to 9. A column already on a boundary stays, so
  // column 4 selects the blank.
  const qsizetype start = words.isAtBoundary() ? words.position() : std::max<qsizetype>(0, words.toPreviousBoundary());
  words.setPosition(start);
  const qsizetype end = words.toNextBoundary();
  select({at.line, static_cast<std::size_t>(start)}, {at.line, static_cast<std::size_t>(end < 0 ? text.size() : end)});
  to_selection_clipboard();
}

void LogTextArea::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy_action = menu.addAction(tr("&Copy"), this, &LogTextArea::copy);
  // The shortcut is there to be seen in the menu; keyPressEvent() handles the key.
  copy_action->setShortcut(QKeySequence::Copy);
  copy_action->setEnabled(has_selection());
  menu.addSeparator();
  menu.addAction(tr("Select All"), this, &LogTextArea::select_all)->setShortcut(QKeySequence::SelectAll);
  menu.exec(event->globalPos());
}

void LogTextArea::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void LogTextArea::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void LogTextArea::selection_changed() {
  // Working out positions can mean counting through a block, so it is skipped while no assistive
  // technology listens.
  if (!QAccessible::isActive()) return;
  const int caret = accessible_offset(lines_.start_of(caret_.line) + caret_.column);
  if (has_selection()) {
    const int anchor = accessible_offset(lines_.start_of(anchor_.line) + anchor_.column);
    QAccessibleTextSelectionEvent event(this, std::min(anchor, caret), std::max(anchor, caret));
    event.setCursorPosition(caret);
    QAccessible::updateAccessibility(&event);
  }
  QAccessibleTextCursorEvent event(this, caret);
  QAccessible::updateAccessibility(&event);
}

}  // namespace qor::ui
