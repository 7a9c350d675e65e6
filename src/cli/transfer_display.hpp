#pragma once
// The progress of a suite's transfer on standard error while it runs: on a terminal one line
// redrawn in place (a bar, files and bytes, the rate and the time left); elsewhere, as in a
// pipeline's log, a plain line every few seconds and one at the end.

#include "suites/transfer_progress.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace qor::cli {

using Elapsed = std::chrono::duration<double>;

// The terminal's line: "Downloading version-3 of Big.suite [#####-----] 3/5 files 52.4 MB/100.0 MB
// 21.3 MB/s 0:02 left", at most `width` characters: the bar (at most bar_width, 0 leaves it out)
// shrinks first, then the rate, the bytes, the bar, the time left go; the names are cut last.
std::string progress_line(const suites::TransferProgress::Snapshot& snapshot, Elapsed elapsed, std::size_t bar_width,
                          std::size_t width);

// "1:05", "12:00:03".
std::string clock_text(Elapsed duration);

class TransferDisplay {
 public:
  // Starts showing at once; `terminal` says whether `out` is one (then `width` tells its width
  // at each redraw).
  TransferDisplay(std::shared_ptr<const suites::TransferProgress> progress, std::ostream& out, bool terminal,
                  std::function<std::size_t()> width = {});
  ~TransferDisplay();
  TransferDisplay(const TransferDisplay&) = delete;
  TransferDisplay& operator=(const TransferDisplay&) = delete;

  // Shows the last state and ends the line; nothing more is written afterwards.
  void finish();

 private:
  void run();
  void show(bool last);

  const std::shared_ptr<const suites::TransferProgress> progress_;
  std::ostream& out_;
  const bool terminal_;
  const std::function<std::size_t()> width_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::string last_plain_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;
};

// Whether standard error is a terminal, and its width in characters (80 when unknown).
bool standard_error_is_terminal();
std::size_t standard_error_width();

}  // namespace qor::cli
