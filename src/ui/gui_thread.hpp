#pragma once
// Hands work from any thread to the GUI thread of one widget, safely even while that widget is
// being destroyed: once the widget is gone, what is handed over is dropped.
//
//   post_ = GuiThreadPost::create(this);   // in the widget's constructor, on the GUI thread
//   post_->disconnect();                   // first thing in its destructor
//   post_->call([this] { ... });           // from any thread
//
// The functions wait in a queue of ours under our own mutex; Qt only carries a wake-up event
// whose contents we never read. So the hand-over of each function is ordered by a lock that
// ThreadSanitizer sees, rather than by Qt's event queue, which it cannot see into.
// A function run here must not delete the widget synchronously (deleteLater() is fine): it
// runs inside an event of the widget's child.

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qor::ui {

class GuiThreadPost {
 public:
  // On target's thread.
  static std::shared_ptr<GuiThreadPost> create(QObject* target);

  // Queues fn to run on target's thread, after every function queued before it; nothing once
  // target has been disconnected.
  void call(std::function<void()> fn);
  // From the target's destructor: waits for a call in progress, then drops every queued and later one.
  void disconnect();

 private:
  class Waker;
  GuiThreadPost() = default;
  // On target's thread: runs the queued functions one at a time, stopping at a disconnect.
  void run_queued();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  QObject* waker_ = nullptr;  // a child of the target; null once disconnected
};

}  // namespace qor::ui
