#include "ui/log_view.hpp"

#include "base/unicode_text.hpp"
#include "config/constants.hpp"
#include "ui/spacing.hpp"

#include <qdrawutil.h>
#include <QGridLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <vector>

namespace qor::ui {
namespace {

// Longest stretch one slice of writing may hold the GUI thread.
constexpr auto SLICE = std::chrono::milliseconds(40);

struct TagStyle {
  QTextBlockFormat block;
  QTextCharFormat text;
};

const TagStyle& style_of(LogTag tag) {
  static const auto styles = [] {
    std::array<TagStyle, 9> s{};
    const auto background = [&](LogTag t, const char* colour) {
      s[static_cast<int>(t)].block.setBackground(QColor(colour));
    };
    background(LogTag::connectionMade, "#90EE90");   // lightgreen
    background(LogTag::tVfStarted, "#ADD8E6");       // lightblue
    background(LogTag::warning, "#FFFF00");          // yellow
    background(LogTag::error, "#FF0000");            // red
    background(LogTag::agentStopped, "#00FFFF");     // cyan
    background(LogTag::endStartSession, "#ADD8E6");  // lightblue
    background(LogTag::ping, "#FFC0CB");             // pink
    // The tool's output: dark green, its first line indented (see LogTextArea::paintEvent).
    s[static_cast<int>(LogTag::tvfOutput)].text.setForeground(QColor("#006400"));
    return s;
  }();
  return styles[static_cast<int>(tag)];
}

bool is_blank(std::string_view line) {
  return text::unicode_strip(line).empty();
}

}  // namespace

LogTextArea::LogTextArea(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("log");
  setAccessibleName(tr("Log output"));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // Every line is kept; an undo history of them would double the memory for nothing.
  setUndoRedoEnabled(false);
  setReadOnly(config::LOG_WIN_DISABLED == "disabled");
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setMinimumHeight(fontMetrics().lineSpacing() * 5 + 2 * frameWidth());
}

void LogTextArea::append_lines(const std::vector<std::pair<LogTag, std::string_view>>& lines) {
  if (lines.empty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (const auto& [tag, line] : lines) {
    const TagStyle& style = style_of(tag);
    if (empty_) {
      cursor.setBlockFormat(style.block);
      cursor.setBlockCharFormat(style.text);
      empty_ = false;
    } else {
      cursor.insertBlock(style.block, style.text);
    }
    cursor.insertText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())), style.text);
    cursor.block().setUserState(static_cast<int>(tag));
  }
  cursor.endEditBlock();
}

LogTag LogTextArea::tag_of(int paragraph) const {
  const QTextBlock block = document()->findBlockByNumber(paragraph);
  const int state = block.isValid() ? block.userState() : -1;
  return state > 0 ? static_cast<LogTag>(state) : LogTag::none;
}

void LogTextArea::paintEvent(QPaintEvent* event) {
  // The plain-text layout knows no indents: the first line of the tool's output is moved right
  // before the visible paragraphs are drawn (a new layout of the paragraph starts at the margin
  // again, so this is repeated at every paint). Its raised relief is drawn over the paragraph.
  const int bottom = viewport()->height();
  const qreal indent = document()->documentMargin() + TVF_OUTPUT_INDENT;
  std::vector<QRect> raised;
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF area = blockBoundingGeometry(block).translated(contentOffset());
    if (area.top() > bottom) break;
    if (block.userState() != static_cast<int>(LogTag::tvfOutput)) continue;
    QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0) continue;
    QTextLine first = layout->lineAt(0);
    if (first.position().x() < indent) first.setPosition(QPointF(indent, first.position().y()));
    raised.push_back(QRectF(QPointF(indent, area.top()), QPointF(viewport()->width(), area.bottom())).toRect());
  }
  QPlainTextEdit::paintEvent(event);
  QPainter painter(viewport());
  for (const QRect& area : raised) qDrawShadePanel(&painter, area, palette(), false, 1);
}

LogView::LogView(std::shared_ptr<log::LogQueue> queue, std::function<bool()> show_debug,
                 [[maybe_unused]] int borderwidth, std::chrono::milliseconds log_check_period, QWidget* parent)
    : QGroupBox(tr("Log output"), parent),
      queue_(std::move(queue)),
      show_debug_(std::move(show_debug)),
      period_(log_check_period),
      text_(new LogTextArea(this)) {
  // The flat border of the main frame's other labelled frames.
  setFlat(true);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(padding_frame());
  grid->addWidget(text_, 0, 0);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(0, 1);
  poll_timer_.setSingleShot(true);
  connect(&poll_timer_, &QTimer::timeout, this, &LogView::periodicLogWrite);
  poll_timer_.start(period_);
}

void LogView::periodicLogWrite() {
  const bool debug = show_debug_ && show_debug_();
  while (auto record = queue_->get_nowait()) {
    if (debug || record->levelno >= 20) pending_.push_back(std::move(record->line));
  }
  write_pending();
}

bool LogView::on_screen() const {
  return isVisible() && !window()->isMinimized();
}

void LogView::write_pending() {
  write_messages(pending_, std::chrono::steady_clock::now() + SLICE);
  if (!pending_.empty()) {
    // More than one slice's worth: let the window breathe, then go on.
    QTimer::singleShot(0, this, &LogView::write_pending);
    return;
  }
  emit caught_up();
  poll_timer_.start(period_);
}

void LogView::writeToLog(std::string_view message) {
  std::deque<std::string> one{std::string(message)};
  write_messages(one, std::chrono::steady_clock::time_point::max());
}

void LogView::write_messages(std::deque<std::string>& messages, std::chrono::steady_clock::time_point deadline) {
  if (!on_screen()) {
    messages.clear();
    return;
  }
  QScrollBar* bar = text_->verticalScrollBar();
  const bool at_end = bar->value() >= bar->maximum();
  // Chunks of records go in one edit each; the clock is read between chunks.
  constexpr std::size_t CHUNK = 512;
  std::vector<std::pair<LogTag, std::string_view>> lines;
  std::vector<std::string> chunk;
  while (!messages.empty()) {
    lines.clear();
    chunk.clear();
    while (!messages.empty() && chunk.size() < CHUNK) {
      chunk.push_back(std::move(messages.front()));
      messages.pop_front();
    }
    for (const std::string& message : chunk) {
      std::string_view rest = text::unicode_strip(message);
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!is_blank(line)) lines.emplace_back(tagLine(line), line);
      }
    }
    text_->append_lines(lines);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (at_end) bar->setValue(bar->maximum());
}

}  // namespace qor::ui
