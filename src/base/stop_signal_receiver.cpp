#include "base/stop_signal_receiver.hpp"

#include <csignal>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#endif

namespace qor {

#if defined(_WIN32)

namespace {

// The console's control handler runs on a thread of its own, so a lock may be taken there.
struct ConsoleSignals {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<int> signals;
};

ConsoleSignals& console_signals() {
  static ConsoleSignals instance;
  return instance;
}

BOOL WINAPI on_console_control(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  auto& received = console_signals();
  {
    std::lock_guard lock(received.mutex);
    received.signals.push_back(SIGINT);
  }
  received.arrived.notify_all();
  return TRUE;
}

}  // namespace

struct StopSignalReceiver::Previous {};

StopSignalReceiver::StopSignalReceiver() {
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

StopSignalReceiver::~StopSignalReceiver() {
  SetConsoleCtrlHandler(on_console_control, FALSE);
  std::lock_guard lock(console_signals().mutex);
  console_signals().signals.clear();
}

int StopSignalReceiver::read_descriptor() const {
  return -1;
}

std::optional<int> StopSignalReceiver::take() {
  return wait_for(std::chrono::milliseconds(0));
}

std::optional<int> StopSignalReceiver::wait_for(std::chrono::milliseconds limit) {
  auto& received = console_signals();
  std::unique_lock lock(received.mutex);
  if (!received.arrived.wait_for(lock, limit, [&] { return !received.signals.empty(); })) return std::nullopt;
  const int signal = received.signals.front();
  received.signals.pop_front();
  return signal;
}

#else

namespace {

// One pair for the process, as handlers cannot carry a context: [0] is written, [1] is read.
int signal_pair[2] = {-1, -1};

extern "C" void write_stop_signal(int signal) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(signal_pair[0], &byte, 1);
  errno = saved_errno;
}

// Neither end goes to a child process, and neither the handler nor a reader ever blocks on it.
// (macOS has no SOCK_CLOEXEC or SOCK_NONBLOCK for socketpair.)
void prepare_signal_end(int descriptor) {
  ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

}  // namespace

struct StopSignalReceiver::Previous {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

StopSignalReceiver::StopSignalReceiver() : previous_(std::make_unique<Previous>()) {
  if (signal_pair[0] < 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pair) != 0)
      throw std::system_error(errno, std::generic_category(), "Cannot create the signal socket pair");
    prepare_signal_end(signal_pair[0]);
    prepare_signal_end(signal_pair[1]);
  }
  // Whatever an earlier receiver left unread is not for this one.
  while (take()) {
  }
  struct sigaction action {};
  action.sa_handler = write_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_->interrupt);
  sigaction(SIGTERM, &action, &previous_->terminate);
}

StopSignalReceiver::~StopSignalReceiver() {
  sigaction(SIGINT, &previous_->interrupt, nullptr);
  sigaction(SIGTERM, &previous_->terminate, nullptr);
}

int StopSignalReceiver::read_descriptor() const {
  return signal_pair[1];
}

std::optional<int> StopSignalReceiver::take() {
  unsigned char byte = 0;
  if (::read(signal_pair[1], &byte, 1) != 1) return std::nullopt;
  return byte;
}

std::optional<int> StopSignalReceiver::wait_for(std::chrono::milliseconds limit) {
  pollfd readable{signal_pair[1], POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
  return take();
}

#endif

}  // namespace qor
