#pragma once
// Whether a downloaded file is the one its index entry names: the same size and SHA-1. Fed with
// the bytes as they arrive, so that checking costs no second read of the file; a download that
// goes on from a partial file feeds the part it already holds first.

#include "asset_manager/common/file_checksum.hpp"
#include "asset_manager/common/index_entry.hpp"
#include "base/beneath.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qor::assets {

class DownloadCheck {
 public:
  // Checks what the entry states: its size unless negative, its checksum when it has one.
  explicit DownloadCheck(const IndexEntry& entry);

  // Starts again from nothing (a new attempt of the download).
  void reset();
  // count() and digest() together.
  void update(const char* data, std::size_t size) {
    count(size);
    digest(data, size);
  }
  // The two halves of update(), for a caller that hashes on another thread: counting is what
  // overrun() needs at once, the digest only what mismatch() needs at the end.
  void count(std::size_t size) { received_ += static_cast<std::int64_t>(size); }
  void digest(const char* data, std::size_t size);
  // Feeds the first `bytes` of an opened file (a partial download to go on from), a block at a
  // time; false, having fed what it could, when the file cannot be read that far.
  bool update_from(const beneath::Handle& file, std::uintmax_t bytes);
  // More bytes than the entry's size have arrived: the file cannot be the right one.
  bool overrun() const { return expected_size_ && received_ > *expected_size_; }
  // None when the bytes fed are the entry's file, else why not ("received 12 bytes, the index
  // names 10"; "its SHA-1 is ..., the index names ..."). Ends the digest: reset() before the
  // next bytes.
  std::optional<std::string> mismatch();

 private:
  std::optional<std::int64_t> expected_size_;
  std::optional<std::string> expected_checksum_;  // lower case
  std::int64_t received_ = 0;
  Sha1 sha1_;
};

}  // namespace qor::assets
