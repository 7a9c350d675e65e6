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
#include <unordered_map>

namespace qor::assets {

class BackgroundHasher {
 public:
  BackgroundHasher();
  // Hashes what is queued, then ends its thread.
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // Feeds the bytes to the check's digest, in the order they are given for that check. A small
  // piece of a check with nothing waiting is hashed at once (handing it over would cost more);
  // the others are copied and hashed on the hashing thread. Waits while much is queued, so
  // memory stays bounded when hashing falls behind the network.
  void feed(DownloadCheck& check, const char* data, std::size_t size);
  // Returns once everything fed so far for the check has gone through it: before the check is
  // read, reset or destroyed. The other checks' bytes are not waited for.
  void drain(const DownloadCheck& check);
  // The same for every check.
  void drain();

 private:
  struct Item {
    DownloadCheck* check;
    std::string bytes;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;     // work queued, or stopping
  std::condition_variable settled_;  // an item was hashed
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  // Items queued or being hashed, by check; a check with none is absent.
  std::unordered_map<const DownloadCheck*, std::size_t> pending_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace qor::assets
