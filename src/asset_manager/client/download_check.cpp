/*
 * Keeps a running byte count and SHA-1 of a download and compares them with what the index entry
 * states, leaving out what it lacks. Nothing here locks, so digesting on another thread must have
 * finished before mismatch() or reset() is called.
 */
#include "asset_manager/client/download_check.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace qor::assets {
namespace {

// Reading back a partial file costs this much memory whatever its size.
constexpr std::uintmax_t BLOCK_BYTES = 1 << 20;

}  // namespace

DownloadCheck::DownloadCheck(const IndexEntry& entry) {
  if (entry.size >= 0) expected_size_ = entry.size;
  if (entry.checksum) expected_checksum_ = text::to_lower(*entry.checksum);
}

void DownloadCheck::reset() {
  received_ = 0;
  sha1_.reset();
}

void DownloadCheck::digest(const char* data, std::size_t size) {
  if (expected_checksum_) sha1_.update(data, size);
}

bool DownloadCheck::update_from(const beneath::Handle& file, std::uintmax_t bytes) {
  // Zero bytes give an empty block, skip the loop and succeed.
  std::vector<char> block(std::min<std::uintmax_t>(bytes, BLOCK_BYTES));
  try {
    while (bytes > 0) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(bytes, block.size()));
      const std::size_t got = beneath::read_some(file, block.data(), wanted);
      // The file ended early; the bytes still owed make the result false.
      if (got == 0) break;
      update(block.data(), got);
      bytes -= got;
    }
  } catch (const std::system_error&) {
    return false;
  }
  return bytes == 0;
}

std::optional<std::string> DownloadCheck::mismatch() {
  // Compared first, so a wrong size is reported without finishing the digest.
  if (expected_size_ && received_ != *expected_size_)
    return fmt::format("received {} bytes, the index names {}", received_, *expected_size_);
  if (!expected_checksum_) return std::nullopt;
  const std::string checksum = sha1_.hex_digest();
  if (checksum == *expected_checksum_) return std::nullopt;
  return fmt::format("its SHA-1 is {}, the index names {}", checksum, *expected_checksum_);
}

}  // namespace qor::assets
