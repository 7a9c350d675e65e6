#pragma once
// Hands work from any thread to the GUI thread of one widget, safely even while that widget is
// being destroyed: once the widget is gone, what is handed over is dropped.
//
//   auto post = std::make_shared<GuiThreadPost>(this);   // in the widget's constructor
//   post->disconnect();                                  // first thing in its destructor
//   post->call([this] { ... });                          // from any thread

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>

namespace qor::ui {

class GuiThreadPost {
 public:
  explicit GuiThreadPost(QObject* target) : target_(target) {}

  // Queues fn to run on target's thread; nothing when target has been disconnected.
  void call(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (target_) QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
  }
  // From the target's destructor: waits for a call in progress, then drops every later one.
  void disconnect() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* target_;
};

}  // namespace qor::ui
