#include "app/stop_signals.hpp"

#include <QSocketNotifier>

#include <csignal>
#include <stdexcept>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qor::app {

#if defined(_WIN32)

// Windows has no SIGTERM to speak of; closing the window is the way to end the program.
struct GuiStopSignals::Previous {};
GuiStopSignals::GuiStopSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
}
GuiStopSignals::~GuiStopSignals() = default;
void GuiStopSignals::received() {
}

#else

namespace {

// One pair for the process: handlers cannot carry a context.
int signal_pipe[2] = {-1, -1};

extern "C" void write_signal(int signal) {
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(signal_pipe[0], &byte, 1);
}

}  // namespace

struct GuiStopSignals::Previous {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

GuiStopSignals::GuiStopSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)), previous_(std::make_unique<Previous>()) {
  if (signal_pipe[0] < 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
      throw std::runtime_error("Cannot create the signal socket pair");
    ::fcntl(signal_pipe[0], F_SETFL, O_NONBLOCK);
  }
  notifier_ = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &GuiStopSignals::received);
  struct sigaction action {};
  action.sa_handler = write_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_->interrupt);
  sigaction(SIGTERM, &action, &previous_->terminate);
}

GuiStopSignals::~GuiStopSignals() {
  sigaction(SIGINT, &previous_->interrupt, nullptr);
  sigaction(SIGTERM, &previous_->terminate, nullptr);
}

void GuiStopSignals::received() {
  unsigned char byte = 0;
  if (::read(signal_pipe[1], &byte, 1) != 1) return;
  if (on_signal_) on_signal_(byte);
}

#endif

}  // namespace qor::app
