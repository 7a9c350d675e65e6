#pragma once
// SIGINT and SIGTERM received as values, for a program that decides for itself how to end: on
// Linux and macOS the handler only writes the signal's number to one end of a socket pair, which
// an event loop can watch (read_descriptor) or a thread can wait on (wait_for). On Windows,
// Ctrl+C and Ctrl+Break of the console arrive as SIGINT; there is no descriptor to watch.

#include <chrono>
#include <memory>
#include <optional>

namespace qor {

class StopSignalReceiver {
 public:
  // Installs the handlers. Throws std::system_error when the socket pair cannot be made.
  StopSignalReceiver();
  // Puts the previous handlers back; a signal not yet taken is dropped.
  ~StopSignalReceiver();
  StopSignalReceiver(const StopSignalReceiver&) = delete;
  StopSignalReceiver& operator=(const StopSignalReceiver&) = delete;

  // The descriptor that becomes readable when a signal has come; -1 when there is none.
  int read_descriptor() const;
  // The next signal received, without waiting; none when there is none.
  std::optional<int> take();
  // The next signal received, waiting up to limit for one.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

}  // namespace qor
