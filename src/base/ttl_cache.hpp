#pragma once
// A cache of limited size whose entries live a limited time. Look-ups and insertions take the
// cache's own lock; the work that fills a missing entry runs outside it, so two simultaneous
// misses may both do it. When full, expired entries go first, then the oldest.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>

namespace qor {

struct CacheSettings {
  std::size_t max_size = 1024;
  double ttl_seconds = 300;
  bool disabled = false;
};

template <class Key, class Value>
class TtlCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TtlCache(CacheSettings settings, Clock clock = std::chrono::steady_clock::now)
      : settings_(settings), clock_(std::move(clock)) {}

  std::optional<Value> get(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    if (found->second.expires <= clock_()) {
      erase(found);
      return std::nullopt;
    }
    return found->second.value;
  }

  void put(const Key& key, Value value) {
    if (settings_.disabled || settings_.max_size == 0) return;
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (const auto found = entries_.find(key); found != entries_.end()) erase(found);
    if (entries_.size() >= settings_.max_size) evict(now);
    order_.push_back(key);
    const auto lifetime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(settings_.ttl_seconds));
    entries_.emplace(key, Entry{std::move(value), now + lifetime, std::prev(order_.end())});
  }

  // The cached value, else make() (outside the lock), cached and returned. What make() throws
  // is not cached.
  template <class Make>
  Value get_or_make(const Key& key, Make make) {
    if (auto cached = get(key)) return std::move(*cached);
    Value value = make();
    put(key, value);
    return value;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Value value;
    std::chrono::steady_clock::time_point expires;
    typename std::list<Key>::iterator position;
  };
  using Entries = std::map<Key, Entry>;

  void erase(typename Entries::iterator entry) {
    order_.erase(entry->second.position);
    entries_.erase(entry);
  }

  void evict(std::chrono::steady_clock::time_point now) {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      const auto next = std::next(entry);
      if (entry->second.expires <= now) erase(entry);
      entry = next;
    }
    while (entries_.size() >= settings_.max_size && !order_.empty()) erase(entries_.find(order_.front()));
  }

  CacheSettings settings_;
  Clock clock_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::list<Key> order_;  // insertion order, oldest first
};

}  // namespace qor
