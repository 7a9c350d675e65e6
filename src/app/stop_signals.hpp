#pragma once
// SIGINT and SIGTERM, turned into a call on the GUI thread: a notifier on the event loop watches
// the receiver's descriptor and calls back (nothing on Windows, which has none to watch).

#include "base/stop_signal_receiver.hpp"

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace qor::app {

class GuiStopSignals final : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; on_signal runs on the thread that owns this object, from its event loop.
  explicit GuiStopSignals(std::function<void(int signal)> on_signal, QObject* parent = nullptr);

 private:
  void received();

  std::function<void(int)> on_signal_;
  StopSignalReceiver receiver_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qor::app
