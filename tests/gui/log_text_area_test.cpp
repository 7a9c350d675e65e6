// The log's text area: what is drawn where, selection and copy, the horizontal extent, and the
// text as a screen reader reads it (checked against Qt's own plain-text editor).
#include "ui/log_text_area.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::ui {
namespace {

using Place = LogTextArea::Place;

const std::vector<std::string> LINES = {
    "2026-12-16 09:14:02,118 [INFO ] Performing CMD execute",
    "12/16/2026, 09:14:05 Running script Login.script",
    "2026-12-16 09:14:07,120 [WARNI] WARNING: caf\xC3\xA9 \xF0\x9F\x98\x80 not  found, twice.",
    "2026-12-16 09:14:08,774 [ERROR] Error in script line 12. Two sentences! And (three)",
    "   indented\tby blanks and a tab",
    "2026-12-16 09:14:10,250 [INFO ] Agent Stopped",
};

// Line feeds stand between the lines and not after the last, which is also how the area is
// expected to give its text.
QString joined(const std::vector<std::string>& lines) {
  QStringList all;
  for (const auto& line : lines) all << QString::fromStdString(line);
  return all.join('\n');
}

struct LogTextAreaFixture : ::testing::Test {
  LogTextArea area;

  LogTextAreaFixture() {
    area.resize(520, 200);
    area.show();
    // A fatal assertion cannot be used in a constructor, so a window that never appears is only
    // recorded as a failure here.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
  }
  // The views point into lines, which is often a temporary of the caller, so they are good only
  // for the length of this call.
  void append(const std::vector<std::string>& lines) {
    std::vector<std::pair<LogTag, std::string_view>> tagged;
    for (const auto& line : lines) tagged.emplace_back(tagLine(line), line);
    area.append_lines(tagged);
  }
  // The left edge of the caret at half the line's height, in viewport coordinates. Clicking there
  // lands on the boundary before the column. The place has to be scrolled into view for a mouse
  // event to reach it.
  QPoint point_of(Place place) {
    const QRect caret = area.rect_of(place);
    return {caret.x(), caret.center().y()};
  }
  void drag(Place from, Place to) {
    QTest::mousePress(area.viewport(), Qt::LeftButton, {}, point_of(from));
    QTest::mouseMove(area.viewport(), point_of(to));
    QTest::mouseRelease(area.viewport(), Qt::LeftButton, {}, point_of(to));
  }
  QString copied() {
    // Cleared first, so that a copy that does nothing gives an empty text and not the previous
    // one.
    QApplication::clipboard()->clear();
    QTest::keySequence(&area, QKeySequence::Copy);
    return QApplication::clipboard()->text();
  }
};

// The UTF-16 offset of a place in the joined lines: the oracle of what a selection holds.
qsizetype offset_of(Place place) {
  qsizetype offset = 0;
  for (std::size_t i = 0; i < place.line; ++i) offset += QString::fromStdString(LINES[i]).size() + 1;
  return offset + static_cast<qsizetype>(place.column);
}

TEST_F(LogTextAreaFixture, ADragSelectsFromPressToReleaseAndCopyTakesItWithLineFeeds) {
  append(LINES);
  const QString all = joined(LINES);
  const QString line2 = QString::fromStdString(LINES[2]);
  // Searched in the QString, since a position in the UTF-8 bytes would be one too high after the
  // accented letter.
  const auto emoji = static_cast<std::size_t>(line2.indexOf(QString::fromUtf8("\xF0\x9F\x98\x80")));
  // Columns are boundaries between characters: {0, 11} to {0, 23} takes the 12 characters
  // "09:14:02,118". The upward case has its end before its start.
  const struct {
    const char* what;
    Place from;
    Place to;
  } cases[] = {
      {"within a line", {0, 11}, {0, 23}},
      {"across lines", {0, 24}, {3, 10}},
      {"upwards", {3, 5}, {1, 3}},
      {"in the indented output of the tool", {1, 0}, {1, 10}},
      {"a character of two code units", {2, emoji}, {2, emoji + 2}},
      {"to the end of a line", {4, 3}, {4, 31}},
  };
  for (const auto& c : cases) {
    drag(c.from, c.to);
    const qsizetype from = offset_of(c.from);
    const qsizetype to = offset_of(c.to);
    // The smaller offset and the distance make the expected text the same whichever way the mouse
    // went.
    const QString expected = all.mid(std::min(from, to), std::abs(to - from));
    EXPECT_EQ(area.selected_text(), expected) << c.what;
    EXPECT_EQ(copied(), expected) << c.what;
  }
}

TEST_F(LogTextAreaFixture, TheKeyboardSelectsAndCopiesLinesAndAll) {
  append(LINES);
  area.setFocus();
  QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, point_of({1, 0}));
  QTest::keyClick(&area, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&area, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(copied(), QString::fromStdString(LINES[1] + "\n" + LINES[2]));

  QTest::keySequence(&area, QKeySequence::SelectAll);
  EXPECT_EQ(copied(), joined(LINES));
  EXPECT_EQ(area.toPlainText(), joined(LINES));
}

TEST_F(LogTextAreaFixture, ADoubleClickSelectsAWord) {
  append(LINES);
  // The word starts at column 21 and the click goes to column 24, inside it, so the selection has
  // to grow in both directions.
  const auto running = static_cast<std::size_t>(QString::fromStdString(LINES[1]).indexOf("Running"));
  QTest::mouseDClick(area.viewport(), Qt::LeftButton, {}, point_of({1, running + 3}));
  EXPECT_EQ(area.selected_text(), "Running");
}

TEST_F(LogTextAreaFixture, ASelectionStaysOnItsTextWhileLinesArrive) {
  append(LINES);
  drag({1, 0}, {1, 10});
  // Each line arrives in a call of its own, so the selection has to survive fifty separate
  // appends.
  for (int i = 0; i < 50; ++i) append({"2026-12-16 09:15:00,000 [INFO ] more " + std::to_string(i)});
  EXPECT_EQ(area.selected_text(), "12/16/2026");
}

TEST_F(LogTextAreaFixture, TaggedLinesAreDrawnInTheirColoursAndTheToolsOutputIndented) {
  append({"2026-12-16 09:14:02,301 [INFO ] Tavelorn AI server connection made",
          "12/16/2026, 09:14:05 Running script Login.script", "2026-12-16 09:14:08,774 [ERROR] Error in script",
          "2026-12-16 09:14:09,000 [INFO ] nothing special"});
  area.horizontalScrollBar()->setValue(0);
  // Widget coordinates are used below as image coordinates, which fits a device pixel ratio of 1.
  const QImage image = area.viewport()->grab().toImage();
  const auto row = [&](std::size_t line) { return area.rect_of({line, 0}).center().y(); };
  // Pixel column 1 is close to the left edge: a tagged line's background has to reach it, while an
  // untagged line shows the plain base colour there.
  EXPECT_EQ(image.pixelColor(1, row(0)), QColor("#90EE90"));
  EXPECT_EQ(image.pixelColor(1, row(2)), QColor("#FF0000"));
  EXPECT_EQ(image.pixelColor(1, row(3)), area.palette().color(QPalette::Base));

  // The tool's line: nothing left of the indent, its text in dark green after it.
  const int indent = LogTextArea::MARGIN + LogTextArea::TVF_OUTPUT_INDENT;
  const QRect line = area.rect_of({1, 0});
  bool green = false;
  for (int y = line.top(); y <= line.bottom(); ++y) {
    // One pixel of the exact green is enough, because smoothed edges of letters have blended
    // colours. The check left of the indent is fatal, so a wrong background is reported once and
    // not for each pixel.
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (x < indent) {
        ASSERT_EQ(pixel, area.palette().color(QPalette::Base)) << x << "," << y;
      }
      green = green || pixel == QColor("#006400");
    }
  }
  EXPECT_TRUE(green);
}

TEST(LogTextArea, TheHorizontalScrollBarReachesTheEndOfTheLongestLine) {
  const std::string tool_line = "12/16/2026, 09:14:05 " + std::string(60, 'w');
  // longest is the index of the line that needs the most width, which is not always the one with
  // the most characters. The second tool line has two more blanks, but they keep it from being
  // tagged as tool output; the first gets the indent and is wider.
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::size_t longest;
  } cases[] = {
      {"a plain line", {"short", std::string(150, 'm'), "also short"}, 1},
      {"the tool's output, with its indent", {tool_line, "  " + tool_line, "x"}, 0},
      {"non-ASCII text",
       {"caf\xC3\xA9 " + std::string(40, 'a'), std::string(30, 'a') + " \xF0\x9F\x98\x80 caf\xC3\xA9 \xE2\x82\xAC"},
       0},
      {"a long line before shorter ones", {std::string(200, 'i') + "!", "a", "b"}, 0},
  };
  for (const auto& c : cases) {
    LogTextArea area;
    area.resize(300, 150);
    area.show();
    std::vector<std::pair<LogTag, std::string_view>> tagged;
    for (const auto& line : c.lines) tagged.emplace_back(tagLine(line), line);
    area.append_lines(tagged);
    const QString longest = QString::fromStdString(c.lines[c.longest]);
    const int indent = tagLine(c.lines[c.longest]) == LogTag::tvfOutput ? LogTextArea::TVF_OUTPUT_INDENT : 0;
    // The extent is the text's width plus the indent, if the line has one, and a margin on either
    // side. Two pixels are allowed for rounding.
    EXPECT_NEAR(area.content_width(), area.fontMetrics().horizontalAdvance(longest) + indent + 2 * LogTextArea::MARGIN,
                2)
        << c.what;
    // Scrolled to the right end, the end of the longest line is at the right edge.
    QScrollBar& bar = *area.horizontalScrollBar();
    bar.setValue(bar.maximum());
    // The place after the last character. At the far right of the scroll range it has to be inside
    // the viewport, yet no further from the edge than the margin and three pixels, so the range is
    // neither too short nor too long.
    const int end = area.rect_of({c.longest, static_cast<std::size_t>(longest.size())}).x();
    const int right = area.viewport()->width();
    EXPECT_LE(end, right) << c.what;
    EXPECT_GE(end, right - LogTextArea::MARGIN - 3) << c.what;
  }
}

TEST_F(LogTextAreaFixture, HasANameAndTakesTheFocusForKeyboardUsers) {
  EXPECT_EQ(area.accessibleName(), "Log output");
  // Tested as a bit, since policies that also accept clicks include the one for the Tab key.
  EXPECT_NE(area.focusPolicy() & Qt::TabFocus, 0);
}

// Qt's plain-text editor holding the same text is how a screen reader read the log before.
struct ScreenReaderFixture : LogTextAreaFixture {
  // Asked for the unit before the first, the editor warns that it cannot go there; that is its
  // answer, not news.
  static void quiet(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!message.startsWith("QTextCursor::setPosition")) previous(type, context, message);
  }
  // Qt takes a plain function as message handler, with no object attached, so the handler to pass
  // on to has to be static. One fixture at a time may use it.
  static inline QtMessageHandler previous = nullptr;
  ScreenReaderFixture() { previous = qInstallMessageHandler(quiet); }
  // Restores the handler that was in place, so the filter does not stay on for later tests.
  ~ScreenReaderFixture() override { qInstallMessageHandler(previous); }

  QPlainTextEdit editor;
  QAccessibleTextInterface* ours = nullptr;
  QAccessibleTextInterface* theirs = nullptr;

  void hold(const std::vector<std::string>& lines) {
    append(lines);
    // With wrapping on, the editor would report the pieces of a wrapped line as lines, while the
    // area has one line for each log line.
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    editor.setPlainText(joined(lines));
    editor.resize(520, 200);
    // Both interfaces belong to Qt and are tied to their widgets; they are not deleted here.
    ours = QAccessible::queryAccessibleInterface(&area)->textInterface();
    theirs = QAccessible::queryAccessibleInterface(&editor)->textInterface();
    ASSERT_TRUE(ours && theirs);
  }
};

TEST_F(ScreenReaderFixture, CharactersWordsAndLinesAreReadAsInAPlainTextEditor) {
  hold(LINES);
  QAccessibleInterface* area_interface = QAccessible::queryAccessibleInterface(&area);
  EXPECT_EQ(area_interface->role(), QAccessible::queryAccessibleInterface(&editor)->role());
  EXPECT_EQ(area_interface->text(QAccessible::Name), "Log output");
  EXPECT_EQ(area_interface->text(QAccessible::Value), joined(LINES));
  EXPECT_TRUE(area_interface->state().readOnly);
  EXPECT_TRUE(area_interface->state().multiLine);
  // Checked first because both texts are walked with the same offsets below.
  ASSERT_EQ(ours->characterCount(), theirs->characterCount());

  const struct {
    const char* name;
    QAccessible::TextBoundaryType type;
  } boundaries[] = {{"character", QAccessible::CharBoundary},      {"word", QAccessible::WordBoundary},
                    {"sentence", QAccessible::SentenceBoundary},   {"line", QAccessible::LineBoundary},
                    {"paragraph", QAccessible::ParagraphBoundary}, {"whole text", QAccessible::NoBoundary}};
  using Read = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
  // Pointers to members let one loop compare the three ways of reading with each of the six
  // boundaries, 18 comparisons for each offset.
  const struct {
    const char* name;
    Read read;
  } reads[] = {{"at", &QAccessibleTextInterface::textAtOffset},
               {"before", &QAccessibleTextInterface::textBeforeOffset},
               {"after", &QAccessibleTextInterface::textAfterOffset}};
  for (const auto& boundary : boundaries) {
    for (const auto& read : reads) {
      // The end is included: the position after the last character is a valid place for the caret.
      for (int offset = 0; offset <= ours->characterCount(); ++offset) {
        // Preset to -1, so that a start or end left unset by only one of the two shows as a
        // difference.
        int start = -1, end = -1, expected_start = -1, expected_end = -1;
        const QString text = (ours->*read.read)(offset, boundary.type, &start, &end);
        const QString expected = (theirs->*read.read)(offset, boundary.type, &expected_start, &expected_end);
        ASSERT_EQ(text, expected) << boundary.name << " " << read.name << " " << offset;
        ASSERT_EQ(start, expected_start) << boundary.name << " " << read.name << " " << offset;
        ASSERT_EQ(end, expected_end) << boundary.name << " " << read.name << " " << offset;
      }
    }
  }
  for (const auto& [from, to] : {std::pair{0, 5}, {10, 80}, {50, 200}, {0, ours->characterCount()}})
    EXPECT_EQ(ours->text(from, to), theirs->text(from, to)) << from << ".." << to;
}

TEST_F(ScreenReaderFixture, ALongLogIsReadLineByLineAcrossItsWholeLength) {
  std::vector<std::string> lines;
  // Eight of the lines, 7, 507 and so on to 3507, hold characters outside ASCII, so an offset
  // counted in bytes would drift away from the right one further down.
  for (int i = 0; i < 4000; ++i) {
    lines.push_back("2026-12-16 09:14:02,118 [INFO ] record " + std::to_string(i) +
                    (i % 500 == 7 ? " caf\xC3\xA9 \xF0\x9F\x98\x80" : ""));
  }
  hold(lines);
  ASSERT_EQ(ours->characterCount(), theirs->characterCount());
  // Samples about every 23rd line, at changing columns, since reading at each offset would take
  // far longer.
  for (int offset = 0; offset < ours->characterCount(); offset += 997) {
    int start = -1, end = -1, expected_start = -1, expected_end = -1;
    EXPECT_EQ(ours->textAtOffset(offset, QAccessible::LineBoundary, &start, &end),
              theirs->textAtOffset(offset, QAccessible::LineBoundary, &expected_start, &expected_end));
    EXPECT_EQ(start, expected_start);
    EXPECT_EQ(end, expected_end);
  }
}

TEST_F(ScreenReaderFixture, TheCaretAndTheSelectionAreTheAreas) {
  hold(LINES);
  const int from = static_cast<int>(offset_of({1, 12}));
  const int to = static_cast<int>(offset_of({3, 4}));
  ours->setSelection(0, from, to);
  EXPECT_EQ(area.selected_text(), joined(LINES).mid(from, to - from));
  ASSERT_EQ(ours->selectionCount(), 1);
  int start = -1, end = -1;
  ours->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(from, to));

  // The caret moves as the keys move it, a character of two code units at once.
  const QString line2 = QString::fromStdString(LINES[2]);
  const int emoji = static_cast<int>(offset_of({2, 0}) + line2.indexOf(QString::fromUtf8("\xF0\x9F\x98\x80")));
  // Placing the caret also drops the selection, so the key presses below start from a plain caret.
  ours->setCursorPosition(emoji);
  EXPECT_EQ(ours->selectionCount(), 0);
  area.setFocus();
  QTest::keyClick(&area, Qt::Key_Right);
  EXPECT_EQ(ours->cursorPosition(), emoji + 2);
  // Going back over the emoji with Shift held has to select both of its units, not half a
  // character.
  QTest::keyClick(&area, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(ours->cursorPosition(), emoji);
  EXPECT_EQ(area.selected_text(), QString::fromUtf8("\xF0\x9F\x98\x80"));
  QTest::keyClick(&area, Qt::Key_Down);
  EXPECT_EQ(area.caret().line, 3u);
}

}  // namespace
}  // namespace qor::ui
