/*
 * Passes stop signals from the receiver to a callback through Qt's event loop; without a
 * descriptor no notifier is made and the callback never runs.
 */
#include "app/stop_signals.hpp"

#include <QSocketNotifier>

namespace qor::app {

GuiStopSignals::GuiStopSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  if (receiver_.read_descriptor() < 0) return;
  notifier_ = new QSocketNotifier(receiver_.read_descriptor(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &GuiStopSignals::received);
}

void GuiStopSignals::received() {
  // One activation may stand for several signals, so the receiver is emptied.
  while (const auto signal = receiver_.take()) {
    if (on_signal_) on_signal_(*signal);
  }
}

}  // namespace qor::app
