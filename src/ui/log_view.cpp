#include "ui/log_view.hpp"

#include "base/free_memory.hpp"
#include "base/unicode_text.hpp"
#include "ui/spacing.hpp"

#include <QGridLayout>
#include <QScrollBar>

namespace qor::ui {
namespace {

// After a poll has taken this many bytes of records, their memory is handed back once they are
// written: a burst would otherwise leave its queue's worth resident for as long as the program runs.
constexpr std::size_t RELEASE_AFTER = 4 * 1024 * 1024;

// Longest stretch one slice of writing may hold the GUI thread (after a poll that took a burst
// from the queue, that taking comes on top).
constexpr auto SLICE = std::chrono::milliseconds(25);

bool is_blank(std::string_view line) {
  return text::unicode_strip(line).empty();
}

}  // namespace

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
    // The tool's output: dark green, its first line indented (see LogTextArea::indent_of).
    s[static_cast<int>(LogTag::tvfOutput)].text.setForeground(QColor("#006400"));
    return s;
  }();
  return styles[static_cast<int>(tag)];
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
  slice_timer_.setSingleShot(true);
  slice_timer_.setInterval(0);
  connect(&slice_timer_, &QTimer::timeout, this, &LogView::write_pending);
  poll_timer_.start(period_);
}

void LogView::periodicLogWrite() {
  const bool debug = show_debug_ && show_debug_();
  while (auto record = queue_->get_nowait()) {
    taken_bytes_ += sizeof(log::LogRecord) + record->line.capacity();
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
    // More than one slice's worth: let the window breathe, then go on. A timer, not a queued
    // call: the window's own timers and painting come in between.
    slice_timer_.start();
    return;
  }
  if (taken_bytes_ >= RELEASE_AFTER) {
    pending_.shrink_to_fit();
    release_free_memory();
    taken_bytes_ = 0;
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
