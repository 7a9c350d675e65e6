#pragma once
// Feeds downloaded bytes to their checks on a thread of its own, so that the event loop that
// receives them only writes them: hashing large files no longer holds up the other transfers,
// and a second core does the hashing.

#include "asset_manager/client/download_check.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace qor::assets {

class BackgroundHasher {
 public:
  BackgroundHasher();
  // Hashes what is queued, then ends its thread.
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // Copies the bytes and feeds them to the check's digest on the hashing thread, in the order
  // they are given. Waits while much is queued, so memory stays bounded when hashing falls
  // behind the network.
  void feed(DownloadCheck& check, const char* data, std::size_t size);
  // Returns once everything fed so far has gone through its check: before a check is read,
  // reset or destroyed.
  void drain();

 private:
  struct Item {
    DownloadCheck* check;
    std::string bytes;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;     // work queued, or stopping
  std::condition_variable settled_;  // the queue went down
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace qor::assets
