#pragma once
// SIGINT and SIGTERM, turned into a call on the GUI thread: the handler only writes a byte to a
// socket pair, and a notifier on the event loop reads it and calls back.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qor::app {

class GuiStopSignals final : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; on_signal runs on the thread that owns this object, from its event loop.
  explicit GuiStopSignals(std::function<void(int signal)> on_signal, QObject* parent = nullptr);
  // Puts the previous handlers back.
  ~GuiStopSignals() override;
  GuiStopSignals(const GuiStopSignals&) = delete;
  GuiStopSignals& operator=(const GuiStopSignals&) = delete;

 private:
  void received();

  std::function<void(int)> on_signal_;
  QSocketNotifier* notifier_ = nullptr;
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

}  // namespace qor::app
