/*
 * Checks the rules that tag a log line, then a live view that takes records from a queue, filters
 * and splits them, and writes the lines to its text area. The view works only while the event loop
 * turns, so a test queues its records, calls drain() and then looks at the text, the tags or the
 * scroll bars. Visibility and the debug switch count at the moment a record is taken, so a test
 * drains before it changes either.
 */
#include "ui/log_view.hpp"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace qor::ui {
namespace {

using namespace std::chrono_literals;

TEST(TagLine, TheLastMatchingRuleWins) {
  // Many rows are near misses of another row: "[WARNI]" alone is no warning without "WARNING:",
  // and the tool's output needs its date at the very start and a blank after the comma. "[ERROR]
  // Agent Stopped" fits two rules, and the one for the stopped agent wins.
  const struct {
    const char* line;
    LogTag tag;
  } cases[] = {
      {"2024-05-01 13:02:03,456 [INFO ] Tavelorn AI server connection made", LogTag::connectionMade},
      {"... [INFO ] Starting Tavelorn Functional drive on port 5400", LogTag::tVfStarted},
      {"... [WARNI] WARNING: disk almost full", LogTag::warning},
      {"... [WARNI] the disk is almost full", LogTag::none},
      {"... [INFO ] Error in script", LogTag::error},
      {"... [ERROR] something", LogTag::error},
      {"... [INFO ] [Errno 2] No such file", LogTag::error},
      {"... [INFO ] the last word is Errno", LogTag::none},
      {"... [ERROR] Agent Stopped", LogTag::agentStopped},
      {"... [INFO ] Agent Stopped", LogTag::agentStopped},
      {"... [DEBUG] Received from server \"Server ping 12\"", LogTag::ping},
      {"... [INFO ] executing on tavDrive StartSession", LogTag::endStartSession},
      {"... [INFO ] executing on tavDrive EndSession", LogTag::endStartSession},
      {"... [INFO ] executing on tavDrive MidSession", LogTag::none},
      {"05/01/2024, 13:02:03 Error: script failed", LogTag::tvfOutput},
      {"05/01/2024,   13:02:03\tdone", LogTag::tvfOutput},
      {"05/01/2024,13:02:03 no blank after the comma", LogTag::none},
      {" 05/01/2024, 13:02:03 not at the start", LogTag::none},
      {"warning in lower case", LogTag::none},
      {"", LogTag::none},
  };
  for (const auto& c : cases) EXPECT_EQ(tagLine(c.line), c.tag) << c.line;
}

struct LogViewFixture : ::testing::Test {
  std::shared_ptr<log::LogQueue> queue = std::make_shared<log::LogQueue>();
  std::atomic<bool> debug{false};
  // Declared last because it uses the queue and the switch, so it is also destroyed before them.
  // The function reads the switch anew at each call, which lets a test change it while the view
  // runs.
  LogView view{queue, [this] { return debug.load(); }, 2, 20ms};

  LogViewFixture() {
    view.resize(600, 300);
    view.show();
  }
  // The level alone decides whether a record is filtered as debug; the text is not consulted. 10
  // is debug, and the default 20 is always shown.
  void put(std::string line, int level = 20) { queue->put({level, std::move(line)}); }
  // Waits until the view has written everything queued.
  void drain() {
    // A signal counts only if the queue is empty at that moment, so one sent while more records
    // wait does not end the wait.
    bool done = false;
    auto connection = QObject::connect(&view, &LogView::caught_up, [&] { done = queue->empty(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    QObject::disconnect(connection);
  }
  // An empty area gives a list with one empty text, not an empty list.
  QStringList lines() { return view.text_area().toPlainText().split('\n'); }
  QScrollBar& bar() { return *view.text_area().verticalScrollBar(); }
};

TEST_F(LogViewFixture, RecordsAreTrimmedSplitAndTaggedLineByLineWithoutBlankLines) {
  // Blanks are trimmed from the ends of the whole record, not of each line: "  last line  " keeps
  // its two leading blanks and loses the trailing ones. The lines of blanks in between vanish.
  put("  2024-05-01 13:02:03,456 [ERROR] Script failed\n05/01/2024, 13:02:03 Error: x\n\n   \n  last line  \n\n");
  put("\n \n");
  put("2024-05-01 13:02:04,000 [INFO ] Agent Stopped");
  drain();
  EXPECT_EQ(lines(), (QStringList{"2024-05-01 13:02:03,456 [ERROR] Script failed", "05/01/2024, 13:02:03 Error: x",
                                  "  last line", "2024-05-01 13:02:04,000 [INFO ] Agent Stopped"}));
  auto& text = view.text_area();
  EXPECT_EQ(text.tag_of(0), LogTag::error);
  EXPECT_EQ(text.tag_of(1), LogTag::tvfOutput);
  EXPECT_EQ(text.tag_of(2), LogTag::none);
  EXPECT_EQ(text.tag_of(3), LogTag::agentStopped);
}

TEST_F(LogViewFixture, TheFrameHasTheFlatBorderAndToolOutputIsRaised) {
  EXPECT_TRUE(view.isFlat()) << "the flat border of the main frame's other labelled frames";
  put("2024-05-01 13:02:03,456 [INFO ] tool output follows\n05/01/2024, 13:02:03 Step one");
  drain();
  auto& text = view.text_area();
  ASSERT_EQ(text.tag_of(1), LogTag::tvfOutput);
  const QImage picture = text.viewport()->grab().toImage();
  const QRgb dark = text.palette().color(QPalette::Dark).rgb();
  // The rows of the tool's line: those holding its dark green letters.
  int text_top = picture.height();
  int text_bottom = -1;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (picture.pixel(x, y) == QColor("#006400").rgb()) {
        text_top = std::min(text_top, y);
        text_bottom = std::max(text_bottom, y);
      }
    }
  }
  ASSERT_LE(text_top, text_bottom);
  // Right of the letters, a raised panel has its shadow along the bottom only; the plain first
  // line has none.
  const int x = picture.width() - 20;
  std::vector<int> shadow_rows;
  for (int y = 0; y < picture.height(); ++y) {
    if (picture.pixel(x, y) == dark) shadow_rows.push_back(y);
  }
  // A single dark row excludes a border along the top as well as a shadow under the first line. It
  // has to lie below the letters, by no more than one line's height.
  ASSERT_EQ(shadow_rows.size(), 1u);
  EXPECT_GT(shadow_rows[0], text_bottom);
  EXPECT_LE(shadow_rows[0], text_bottom + text.fontMetrics().height());
}

TEST_F(LogViewFixture, DebugRecordsShowOnlyWhileDebugIsAskedFor) {
  put("first debug", 10);
  put("first info", 20);
  // Without this wait, the first debug record could still be queued when the switch goes on and
  // would then be shown. Records filtered out are dropped for good: switching debug on later does
  // not bring them back.
  drain();
  debug = true;
  put("second debug", 10);
  drain();
  debug = false;
  put("third debug", 10);
  put("a warning", 30);
  drain();
  EXPECT_EQ(lines(), (QStringList{"first info", "second debug", "a warning"}));
}

TEST_F(LogViewFixture, RecordsTakenWhileTheViewIsHiddenAreDropped) {
  view.hide();
  put("while hidden");
  ASSERT_TRUE(QTest::qWaitFor([&] { return queue->empty(); }, 5000));
  // An empty queue only tells that the record was taken. The pause lets the view finish with it
  // before it is shown again.
  QTest::qWait(50);
  view.show();
  put("after showing");
  drain();
  EXPECT_EQ(lines(), (QStringList{"after showing"}));
}

TEST_F(LogViewFixture, FollowsTheEndOnlyWhenAlreadyThere) {
  for (int i = 0; i < 200; ++i) put("line " + std::to_string(i));
  drain();
  // Without a scroll range, the next check would compare 0 with 0 and prove nothing.
  ASSERT_GT(bar().maximum(), 0);
  EXPECT_EQ(bar().value(), bar().maximum());

  for (int i = 0; i < 50; ++i) put("more " + std::to_string(i));
  drain();
  EXPECT_EQ(bar().value(), bar().maximum()) << "at the end, the view follows";

  bar().setValue(10);
  view.text_area().horizontalScrollBar()->setValue(0);
  // The 300 extra letters make the lines wider than the view, so the horizontal bar could move and
  // has to stay at 0.
  for (int i = 0; i < 50; ++i) put("even more " + std::to_string(i) + std::string(300, 'x'));
  drain();
  EXPECT_EQ(bar().value(), 10) << "scrolled up, the view stays";
  EXPECT_EQ(view.text_area().horizontalScrollBar()->value(), 0);
  // 200 + 50 + 50: lines are added even while the view does not follow them.
  EXPECT_EQ(view.text_area().line_count(), 300);
}

TEST_F(LogViewFixture, FollowingResumesOnceTheTesterIsBackAtTheEnd) {
  for (int i = 0; i < 200; ++i) put("line " + std::to_string(i));
  drain();
  bar().setValue(0);
  for (int i = 0; i < 20; ++i) put("unseen " + std::to_string(i));
  drain();
  EXPECT_EQ(bar().value(), 0);

  auto& text = view.text_area();
  text.setFocus();
  // Ctrl+End moves the caret to the end of the text, and the view scrolls with it; that alone has
  // to be enough to resume following.
  QTest::keyClick(&text, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar().value(), bar().maximum());
  for (int i = 0; i < 20; ++i) put("followed " + std::to_string(i));
  drain();
  EXPECT_EQ(bar().value(), bar().maximum());
  ASSERT_EQ(text.line_count(), 240);
  // 200 + 20 + 20 lines make 240, so the last has index 239. Its rectangle is relative to the
  // viewport, so these bounds mean that it is visible.
  const QRect last = text.rect_of({239, 0});
  EXPECT_GE(last.top(), 0);
  EXPECT_LE(last.bottom(), text.viewport()->height()) << "the last line is in sight";
}

// Records of every level in turn, enough to fill several blocks of the line store: what the
// filter lets through keeps its own tag, in order.
TEST_F(LogViewFixture, ShownLinesKeepTheirOwnTagsAmongFilteredRecords) {
  std::vector<std::pair<QString, LogTag>> shown;
  for (int i = 0; i < 3000; ++i) {
    // The levels 10, 20 and 40 take turns, so every third record is filtered out and 2000 of the
    // 3000 remain.
    const int level = i % 3 == 0 ? 10 : i % 3 == 1 ? 20 : 40;
    const char* message = level == 10   ? "[DEBUG] WARNING in a debug record"
                          : level == 20 ? "[INFO ] fine"
                                        : "[ERROR] Error";
    const std::string line =
        "2026-12-16 09:14:02,118 " + std::string(message) + std::string(60, '.') + std::to_string(i);
    // The expected tag comes from tagLine itself, so this test finds tags that slipped to another
    // line, not wrong rules.
    if (level >= 20) shown.emplace_back(QString::fromStdString(line), tagLine(line));
    put(line, level);
  }
  drain();
  const QStringList all = lines();
  ASSERT_EQ(all.size(), static_cast<qsizetype>(shown.size()));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ASSERT_EQ(all[static_cast<qsizetype>(i)], shown[i].first) << i;
    ASSERT_EQ(view.text_area().tag_of(static_cast<int>(i)), shown[i].second) << i;
  }
}

TEST_F(LogViewFixture, ABurstIsWrittenWholeAndInOrder) {
  constexpr int COUNT = 20000;
  // The event loop does not turn during these calls, so the records pile up before drain() lets
  // the view write them.
  for (int i = 0; i < COUNT; ++i) put("burst " + std::to_string(i));
  drain();
  const QStringList all = lines();
  ASSERT_EQ(all.size(), COUNT);
  // With the count already right, a sample of every 997th line is enough to find a gap or a swap
  // of blocks. The last line, 19999, is not in the sample and is checked on its own.
  for (int i = 0; i < COUNT; i += 997) EXPECT_EQ(all[i], QString("burst %1").arg(i));
  EXPECT_EQ(all.back(), QString("burst %1").arg(COUNT - 1));
}

}  // namespace
}  // namespace qor::ui
