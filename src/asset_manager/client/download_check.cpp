#include "asset_manager/client/download_check.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace qor::assets {

DownloadCheck::DownloadCheck(const IndexEntry& entry) {
  if (entry.size >= 0) expected_size_ = entry.size;
  if (entry.checksum) expected_checksum_ = text::to_lower(*entry.checksum);
}

void DownloadCheck::reset() {
  received_ = 0;
  sha1_.reset();
}

void DownloadCheck::update(const char* data, std::size_t size) {
  received_ += static_cast<std::int64_t>(size);
  if (expected_checksum_) sha1_.update(data, size);
}

std::optional<std::string> DownloadCheck::mismatch() {
  if (expected_size_ && received_ != *expected_size_)
    return fmt::format("received {} bytes, the index names {}", received_, *expected_size_);
  if (!expected_checksum_) return std::nullopt;
  const std::string checksum = sha1_.hex_digest();
  if (checksum == *expected_checksum_) return std::nullopt;
  return fmt::format("its SHA-1 is {}, the index names {}", checksum, *expected_checksum_);
}

}  // namespace qor::assets
