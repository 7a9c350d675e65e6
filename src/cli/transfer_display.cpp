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

}  // namespace

std::string clock_text(Elapsed duration) {
  const auto seconds = static_cast<long long>(std::max(0.0, std::round(duration.count())));
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string progress_line(const suites::TransferProgress::Snapshot& s, Elapsed elapsed, std::size_t bar_width,
                          std::size_t width) {
  std::string line;
  if (s.kind == suites::TransferProgress::Kind::upload) {
    line = fmt::format("Uploading {} as {}  {}", s.suite_name, s.version_name, clock_text(elapsed));
  } else if (s.version_name.empty()) {
    line = fmt::format("Preparing the download of {}", s.suite_name);
  } else {
    line = fmt::format("Downloading {} of {}", s.version_name, s.suite_name);
    if (s.helper_suites > 0)
      line += fmt::format(" and {} helper suite{}", s.helper_suites, s.helper_suites == 1 ? "" : "s");
    const std::uintmax_t received = std::min(s.bytes_received, s.total_bytes);
    const double fraction = s.total_bytes > 0   ? static_cast<double>(received) / static_cast<double>(s.total_bytes)
                            : s.total_files > 0 ? static_cast<double>(s.files_done) / s.total_files
                                                : 0.0;
    if (bar_width > 0) line += " " + bar(fraction, bar_width);
    line += fmt::format(" {}/{} files {}/{}", s.files_done, s.total_files, suites::byte_count_text(received),
                        suites::byte_count_text(s.total_bytes));
    const double rate = elapsed.count() > 0 ? static_cast<double>(s.bytes_received) / elapsed.count() : 0.0;
    if (rate > 0) {
      line += fmt::format(" {}/s", suites::byte_count_text(static_cast<std::uintmax_t>(rate)));
      if (s.total_bytes > received)
        line += fmt::format(" {} left", clock_text(Elapsed(static_cast<double>(s.total_bytes - received) / rate)));
    }
  }
  if (text::utf8_length(line) > width) line = std::string(text::utf8_prefix(line, width));
  return line;
}

TransferDisplay::TransferDisplay(std::shared_ptr<const suites::TransferProgress> progress, std::ostream& out,
                                 bool terminal, std::size_t width)
    : progress_(std::move(progress)), out_(out), terminal_(terminal), width_(std::max<std::size_t>(width, 20)) {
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
    // The cursor goes back to the line's start and the rest of the old line is erased.
    const std::size_t bar_width = width_ >= 100 ? 30 : width_ >= 70 ? 20 : 0;
    out_ << '\r' << progress_line(snapshot, elapsed, bar_width, width_ - 1) << "\x1b[K";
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
