#include "cli/transfer_display.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstdio>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>

namespace qor::cli {
namespace {

using namespace std::chrono_literals;

// A terminal line is redrawn this often; a plain line written at most this often.
constexpr auto TERMINAL_REFRESH = 200ms;
constexpr auto PLAIN_INTERVAL = 5s;

std::string bar(double fraction, std::size_t width) {
  const auto full = static_cast<std::size_t>(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(width));
  return "[" + std::string(full, '#') + std::string(width - full, '-') + "]";
}

// A bar narrower than this says too little to be worth its room.
constexpr std::size_t MIN_BAR = 10;
// A suite name cut shorter than this no longer says which suite it is.
constexpr std::size_t MIN_HEAD = 16;

// What the line says, each part without its leading space; an empty figure is not shown.
struct LineParts {
  std::string head;  // what is transferred
  double fraction = 0;
  bool has_bar = false;
  std::string files, bytes, rate, left;
};

// The parts a narrower terminal keeps, best first: the bar shrinks before anything goes, then the
// figures least worth their room are left out.
struct Layout {
  bool bar, files, bytes, rate, left;
};
constexpr Layout LAYOUTS[] = {
    {true, true, true, true, true},    {true, true, true, false, true},    {true, true, false, false, true},
    {false, true, false, false, true}, {false, true, false, false, false},
};

std::string cut(std::string_view text, std::size_t width) {
  if (text::utf8_length(text) <= width) return std::string(text);
  if (width <= 3) return std::string(text::utf8_prefix(text, width));
  return std::string(text::utf8_prefix(text, width - 3)) + "...";
}

std::string figures_of(const LineParts& parts, const Layout& layout) {
  std::string figures;
  const auto add = [&](bool wanted, const std::string& figure) {
    if (wanted && !figure.empty()) figures += " " + figure;
  };
  add(layout.files, parts.files);
  add(layout.bytes, parts.bytes);
  add(layout.rate, parts.rate);
  add(layout.left, parts.left);
  return figures;
}

// The first layout that fits `width`; failing all, the files alone after a shortened head, and
// at the last the head cut to the width.
std::string fitted_line(const LineParts& parts, std::size_t preferred_bar, std::size_t width) {
  const std::size_t head = text::utf8_length(parts.head);
  for (const Layout& layout : LAYOUTS) {
    const std::string figures = figures_of(parts, layout);
    const std::size_t used = head + text::utf8_length(figures);
    if (!(layout.bar && parts.has_bar && preferred_bar > 0)) {
      if (used <= width) return parts.head + figures;
      continue;
    }
    const std::size_t room = width > used + 3 ? width - used - 3 : 0;  // " [" and "]"
    const std::size_t bar_width = std::min(preferred_bar, room);
    if (bar_width >= std::min(MIN_BAR, preferred_bar))
      return parts.head + " " + bar(parts.fraction, bar_width) + figures;
  }
  const std::string files = parts.files.empty() ? std::string() : " " + parts.files;
  if (!files.empty() && width >= MIN_HEAD + files.size()) return cut(parts.head, width - files.size()) + files;
  return cut(parts.head, width);
}

}  // namespace

std::string clock_text(Elapsed duration) {
  const auto seconds = static_cast<long long>(std::max(0.0, std::round(duration.count())));
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string progress_line(const suites::TransferProgress::Snapshot& s, Elapsed elapsed, std::size_t bar_width,
                          std::size_t width) {
  LineParts parts;
  if (s.kind == suites::TransferProgress::Kind::upload) {
    parts.head = fmt::format("Uploading {} as {}", s.suite_name, s.version_name);
    parts.left = clock_text(elapsed);  // the time so far: an upload's size is not known ahead
  } else if (s.version_name.empty()) {
    parts.head = fmt::format("Preparing the download of {}", s.suite_name);
  } else {
    parts.head = fmt::format("Downloading {} of {}", s.version_name, s.suite_name);
    if (s.helper_suites > 0)
      parts.head += fmt::format(" and {} helper suite{}", s.helper_suites, s.helper_suites == 1 ? "" : "s");
    const std::uintmax_t received = std::min(s.bytes_received, s.total_bytes);
    parts.fraction = s.total_bytes > 0   ? static_cast<double>(received) / static_cast<double>(s.total_bytes)
                     : s.total_files > 0 ? static_cast<double>(s.files_done) / s.total_files
                                         : 0.0;
    parts.has_bar = true;
    parts.files = fmt::format("{}/{} files", s.files_done, s.total_files);
    parts.bytes = fmt::format("{}/{}", suites::byte_count_text(received), suites::byte_count_text(s.total_bytes));
    const double rate = elapsed.count() > 0 ? static_cast<double>(s.bytes_received) / elapsed.count() : 0.0;
    if (rate > 0) {
      parts.rate = fmt::format("{}/s", suites::byte_count_text(static_cast<std::uintmax_t>(rate)));
      if (s.total_bytes > received)
        parts.left = fmt::format("{} left", clock_text(Elapsed(static_cast<double>(s.total_bytes - received) / rate)));
    }
  }
  return fitted_line(parts, bar_width, width);
}

TransferDisplay::TransferDisplay(std::shared_ptr<const suites::TransferProgress> progress, std::ostream& out,
                                 bool terminal, std::function<std::size_t()> width)
    : progress_(std::move(progress)), out_(out), terminal_(terminal), width_(std::move(width)) {
  thread_ = std::thread([this] { run(); });
}

TransferDisplay::~TransferDisplay() {
  finish();
}

void TransferDisplay::finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  wake_.notify_all();
  thread_.join();
  show(true);
}

void TransferDisplay::run() {
  std::unique_lock lock(mutex_);
  auto next_plain = std::chrono::steady_clock::now();
  while (!finished_) {
    if (terminal_) {
      show(false);
    } else if (std::chrono::steady_clock::now() >= next_plain) {
      show(false);
      next_plain = std::chrono::steady_clock::now() + PLAIN_INTERVAL;
    }
    wake_.wait_for(lock, TERMINAL_REFRESH, [this] { return finished_; });
  }
}

void TransferDisplay::show(bool last) {
  const Elapsed elapsed = std::chrono::steady_clock::now() - started_;
  const auto snapshot = progress_->snapshot();
  if (terminal_) {
    // The cursor goes back to the line's start and the rest of the old line is erased. The width
    // is asked each time, as the terminal may have been resized; the last column stays free, as
    // a character there wraps the line on some terminals and '\r' would no longer reach its start.
    const std::size_t width = std::max<std::size_t>(width_ ? width_() : 80, 2);
    out_ << '\r' << progress_line(snapshot, elapsed, width >= 100 ? 30 : 20, width - 1) << "\x1b[K";
    if (last) out_ << '\n';
    out_.flush();
    return;
  }
  // Without the rate and time left, so that a line is written only when something moved.
  auto line = progress_line(snapshot, Elapsed(0), 0, 1000);
  if (line == last_plain_ && !last) return;
  if (line != last_plain_) out_ << line << '\n' << std::flush;
  last_plain_ = std::move(line);
}

#ifdef _WIN32
bool standard_error_is_terminal() {
  return ::_isatty(::_fileno(stderr)) != 0;
}

std::size_t standard_error_width() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const auto width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<std::size_t>(width);
  }
  return 80;
}
#else
bool standard_error_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

std::size_t standard_error_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}
#endif

}  // namespace qor::cli
