#include "ui/gui_thread.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace qor::ui {

// Receives the wake-ups. Qt deletes it with the target, and with it any wake-up still pending.
class GuiThreadPost::Waker final : public QObject {
 public:
  Waker(QObject* target, std::shared_ptr<GuiThreadPost> post) : QObject(target), post_(std::move(post)) {}

 protected:
  // The event itself is Qt's to read and free; the work is in the queue.
  void customEvent(QEvent*) override { post_->run_queued(); }

 private:
  std::shared_ptr<GuiThreadPost> post_;
};

namespace {
const QEvent::Type WAKE_UP = static_cast<QEvent::Type>(QEvent::registerEventType());
}

std::shared_ptr<GuiThreadPost> GuiThreadPost::create(QObject* target) {
  std::shared_ptr<GuiThreadPost> post(new GuiThreadPost);
  post->waker_ = new Waker(target, post);
  return post;
}

void GuiThreadPost::call(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (!waker_) return;
  queue_.push_back(std::move(fn));
  // One wake-up per batch: the queue was empty, so none is on its way. Posted under the lock so
  // the event is made before the GUI thread can take the lock and run the queue.
  if (queue_.size() == 1) QCoreApplication::postEvent(waker_, new QEvent(WAKE_UP));
}

void GuiThreadPost::disconnect() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    waker_ = nullptr;
    dropped.swap(queue_);
  }
  // Their captures are destroyed here, outside the lock: a destructor may call call() again.
}

void GuiThreadPost::run_queued() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (!waker_ || queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

}  // namespace qor::ui
