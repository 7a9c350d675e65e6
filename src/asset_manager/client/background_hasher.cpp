#include "asset_manager/client/background_hasher.hpp"

namespace qor::assets {
namespace {

// What may wait to be hashed: a few of curl's receive blocks per transfer.
constexpr std::size_t MAX_QUEUED_BYTES = std::size_t{32} << 20;
// A piece this small is hashed faster than it is copied and handed over to the other thread.
constexpr std::size_t INLINE_BYTES = std::size_t{64} << 10;

}  // namespace

BackgroundHasher::BackgroundHasher() : thread_([this] { run(); }) {
}

BackgroundHasher::~BackgroundHasher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BackgroundHasher::feed(DownloadCheck& check, const char* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  if (size <= INLINE_BYTES && !pending_.contains(&check)) {
    lock.unlock();  // nothing of this check waits, so its order is kept
    check.digest(data, size);
    return;
  }
  settled_.wait(lock, [&] { return queued_bytes_ < MAX_QUEUED_BYTES; });
  queue_.push_back({&check, std::string(data, size)});
  queued_bytes_ += size;
  ++pending_[&check];
  lock.unlock();
  wake_.notify_one();
}

void BackgroundHasher::drain(const DownloadCheck& check) {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return !pending_.contains(&check); });
}

void BackgroundHasher::drain() {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return pending_.empty(); });
}

void BackgroundHasher::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    item.check->digest(item.bytes.data(), item.bytes.size());
    lock.lock();
    queued_bytes_ -= item.bytes.size();
    if (const auto left = pending_.find(item.check); --left->second == 0) pending_.erase(left);
    settled_.notify_all();
  }
}

}  // namespace qor::assets
